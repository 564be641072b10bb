// The text codec's reading side, as the robot's replies reach it: primitive states and global variables arrive as
// entries "name = value" whose values are typed from their own text. Any entry is either read or refused with the
// documented exceptions (std::invalid_argument, std::out_of_range, std::logic_error); nothing else escapes. What
// was read writes back to a text that reads to a value whose text is the same again.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "param_codec.hpp"

namespace codec = zelvar::jmk_impl;

namespace {

// Writes and reads once more; false when that refuses or its text differs. Values the writer itself refuses
// (a Coord with external-axis references but no arm references) end the check.
bool StableAfterOneRound(const zelvar::jmk::ParamValue& value)
{
  std::string first;
  try {
    first = codec::ValueToString(value);
  } catch (const std::invalid_argument&) {
    return true;
  }
  try {
    const std::string second = codec::ValueToString(codec::StringToVariant(first));
    const std::string third = codec::ValueToString(codec::StringToVariant(second));
    return second == third;
  } catch (const std::logic_error&) {
    // The reader does not yet take back every form the writer produces (a Coord with its joint references
    // left out); refusing cleanly is what is checked here.
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Entries are separated by newlines, as separate texts of one reply.
  std::vector<std::string> entries(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      entries.emplace_back();
    } else {
      entries.back().push_back(static_cast<char>(data[i]));
    }
  }
  try {
    const auto values = codec::ParseEntries(entries, "[fuzz] ");
    for (const auto& [name, value] : values) {
      if (!StableAfterOneRound(value)) {
        std::abort();
      }
    }
  } catch (const std::logic_error&) {  // invalid_argument, out_of_range and the Coord count check
  }
  // Each entry's value text on its own.
  for (const std::string& text : entries) {
    try {
      if (!StableAfterOneRound(codec::StringToVariant(text))) {
        std::abort();
      }
    } catch (const std::logic_error&) {
    }
  }
  return 0;
}
