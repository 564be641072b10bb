// Network-interface whitelists as users write them: entries are split at newlines (empty entries included). Every
// entry maps to itself or to addresses, in order, so the result never has fewer entries than the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "middleware2/interface_whitelist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<std::string> whitelist(1);
  for (size_t i = 0; i < size && whitelist.size() < 64; ++i) {
    if (data[i] == '\n') {
      whitelist.emplace_back();
    } else {
      whitelist.back().push_back(static_cast<char>(data[i]));
    }
  }
  const std::vector<std::string> expanded = zelvar::middleware2::ExpandInterfaceWhitelist(whitelist);
  if (expanded.size() < whitelist.size()) {
    std::abort();
  }
  return 0;
}
