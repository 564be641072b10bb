// Throttling of one plug-in instance's messages: each instance and each message keeps its own last time, so that
// two arms in one controller manager never silence each other (a throttle macro keeps one time per call site).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zelvar_hardware
{

template<std::size_t N>
class LogThrottle
{
public:
  // True (and the time is taken) when at least period_ns passed since message id was last let through; the first
  // time always.
  bool due(std::size_t id, int64_t now_ns, int64_t period_ns)
  {
    int64_t & last = last_[id];
    if (last != kNever && now_ns - last < period_ns) {
      return false;
    }
    last = now_ns;
    return true;
  }

private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
  std::array<int64_t, N> last_ = filled();
  static constexpr std::array<int64_t, N> filled()
  {
    std::array<int64_t, N> a{};
    for (auto & v : a) {
      v = kNever;
    }
    return a;
  }
};

}  // namespace zelvar_hardware
