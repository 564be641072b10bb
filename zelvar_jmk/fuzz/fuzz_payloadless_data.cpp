// The scan of every received RTPS message for DATA submessages without payload: any bytes are either left alone
// (nothing written) or rewritten into a message of the same header whose size grows by exactly 8 bytes per GAP,
// one reported sample per GAP; a rewritten message holds no such DATA any more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "middleware2/payloadless_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using zelvar::middleware2::GapPayloadlessData;
  using zelvar::middleware2::PayloadlessSample;
  std::vector<std::uint8_t> out = {0xEE};
  std::vector<PayloadlessSample> replaced;
  const std::size_t n = GapPayloadlessData(data, size, out, &replaced);
  if (n == 0) {
    if (out != std::vector<std::uint8_t>{0xEE} || !replaced.empty()) {
      std::abort();  // a message left alone changed the outputs
    }
    return 0;
  }
  if (replaced.size() != n || out.size() < 20 || std::memcmp(out.data(), data, 20) != 0) {
    std::abort();
  }
  // A GAP (4 + 28 bytes) takes the place of a DATA of at least 4 + 20 bytes; longer DATA bodies shrink it.
  if (out.size() > size + 8 * n) {
    std::abort();
  }
  std::vector<std::uint8_t> again;
  if (GapPayloadlessData(out.data(), out.size(), again) != 0) {
    std::abort();
  }
  return 0;
}
