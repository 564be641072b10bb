/*
 * Tests the string formatter and the console logger: how _Format fills "{}" placeholders, the
 * shape of the timestamp prefix, the full layout of warn and error lines, and that lines written
 * from several threads stay whole. Each logging test wraps its calls in gtest's stdout capture and
 * reads back exactly what the logger printed. The shared kStamp regex is reused in the later tests
 * to check the prefix of each line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/base/log.hpp"

namespace {

using zelvar::base::fmt::_Format;
namespace helper = zelvar::base::log::helper;

// Placeholders are filled left to right, one argument each. A "{}" with no argument left becomes
// empty, and arguments with no "{}" left are dropped. Floating values print with six decimals, so
// 0.5 gives "0.500000" and -2e-6 gives "-0.000002".
TEST(Format, PlaceholdersAndArguments)
{
  EXPECT_EQ("no placeholders", _Format("no placeholders"));
  EXPECT_EQ("x  y", _Format("x {} y"));                       // placeholder without argument vanishes
  EXPECT_EQ("a 7 b  c", _Format("a {} b {} c", 7));          // the second one too
  EXPECT_EQ("1 2", _Format("{} {}", 1u, 2u));
  EXPECT_EQ("1", _Format("{}", 1u, 2u));                      // surplus argument dropped
  EXPECT_EQ("-5", _Format("{}", -5));
  EXPECT_EQ("-0.000002", _Format("{}", -2e-6));
  EXPECT_EQ("0.500000 ms", _Format("{} ms", 0.5));
  EXPECT_EQ("[name] text", _Format("[{}] {}", std::string("name"), "text"));
  EXPECT_EQ("{ } {x} {", _Format("{ } {x} {", 1));            // no escapes, no format specifications
  EXPECT_EQ("4294967295", _Format("{}", 4294967295u));
}

// Matches "[YYYY-MM-DD HH:MM:SS.mmm] ".
const std::regex kStamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");

TEST(ConsoleLog, TimeStampHasZeroPaddedMilliseconds)
{
  // Repeated over successive clock readings so that millisecond values below 100 get checked too.
  // The regex needs exactly three digits, so "7" printed instead of "007" fails.
  for (int i = 0; i < 50; ++i) {
    const std::string stamp = helper::_CurrentTimeStamp();
    ASSERT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
  }
}

TEST(ConsoleLog, LineFormatOfBothLevels)
{
  // Each level with the colour escape and the word its line should contain.
  const struct {
    bool warn;
    std::string colour;
    std::string word;
  } levels[] = {{true, "\x1b[1;33m", "warning"}, {false, "\x1b[1;31m", "error"}};
  for (const auto& level : levels) {
    testing::internal::CaptureStdout();
    if (level.warn) {
      zelvar::base::log::warn("value {} and {}", 3, std::string("text"));
    } else {
      zelvar::base::log::error("value {} and {}", 3, std::string("text"));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The line must end with the bracketed colour, word and reset, then the formatted message and
    // a newline. Everything before that tail must be exactly one timestamp.
    const std::string tail = "[" + level.colour + level.word + "\x1b[0m] value 3 and text\n";
    // Keeps the substr calls below from starting before the beginning of the output if it is
    // shorter than expected.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_TRUE(std::regex_match(out.substr(0, out.size() - tail.size()), kStamp)) << out;
  }
}

// Four threads each write 50 lines, so 200 complete lines are expected. If writes interleave, some
// line fails the regex or the count comes out different.
TEST(ConsoleLog, ConcurrentLinesStayWhole)
{
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        zelvar::base::log::warn("thread {} line {}", t, i);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[\x1b\[1;33mwarning\x1b\[0m\] thread \d line \d+)");
  std::size_t start = 0;
  int count = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    // Output that does not end in a newline ends the test here, instead of leaving a partial line
    // unchecked.
    ASSERT_NE(std::string::npos, end);
    EXPECT_TRUE(std::regex_match(out.substr(start, end - start), line)) << out.substr(start, end - start);
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(200, count);
}

}  // namespace
