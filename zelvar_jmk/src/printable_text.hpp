// Text from the robot made safe to print: a log line must stay one line, and the robot's text must not drive the
// terminal (colours, cursor moves, clearing the screen) or forge further log lines.
#pragma once

#include <string>
#include <string_view>

namespace zelvar {
namespace jmk_impl {

// The text with its control characters escaped: tab, line feed and carriage return as \t, \n, \r, the other
// ASCII controls and DEL as \xHH, the C1 controls (U+0080 to U+009F) as \u00HH, and bytes that are not part of
// a valid UTF-8 sequence as \xHH. Everything else (other languages included) stays as it is.
std::string PrintableText(std::string_view text);

}  // namespace jmk_impl
}  // namespace zelvar
