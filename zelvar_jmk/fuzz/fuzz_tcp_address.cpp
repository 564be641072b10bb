// The TCP server node's WAN address text: any text is either refused, leaving the octets untouched, or read as
// four numbers 0-255; the dotted form of what was read reads back the same.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "middleware2/realtime_tcp_node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::array<std::uint8_t, 4> octets{7, 7, 7, 7};
  if (!zelvar::middleware2::ParseDottedQuad(text, octets)) {
    if (octets != std::array<std::uint8_t, 4>{7, 7, 7, 7}) {
      std::abort();  // a refused text changed the output
    }
    return 0;
  }
  if (text.size() < 7 || text.size() > 15) {
    std::abort();  // four numbers of one to three digits and three separators
  }
  const std::string dotted = std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
                             std::to_string(octets[2]) + "." + std::to_string(octets[3]);
  std::array<std::uint8_t, 4> again{};
  if (!zelvar::middleware2::ParseDottedQuad(dotted, again) || again != octets) {
    std::abort();
  }
  return 0;
}
