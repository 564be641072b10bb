// Relative sleeps that survive signals: the DDS layer pauses after every participant and endpoint it creates, so
// that discovery has settled before the first sample is written.
#pragma once

#include <cstdint>

namespace zelvar::middleware2 {

// Pause after each participant, writer or reader: 100 ms.
inline constexpr std::int64_t kEndpointPauseNs = 100'000'000;

// Sleeps for `nanoseconds` on the monotonic clock; an interrupting signal does not shorten the sleep.
void PauseNanoseconds(std::int64_t nanoseconds);

// The 100 ms pause that follows every participant, writer and reader.
inline void PauseAfterEndpoint() { PauseNanoseconds(kEndpointPauseNs); }

}  // namespace zelvar::middleware2
