// The client's event list (bounded, oldest dropped first) and how the robot's texts reach the log.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "event_list.hpp"
#include "printable_text.hpp"
#include "wvk_log_event.hpp"

namespace {

using zelvar::jmk::RobotEvent;
using zelvar::jmk_impl::EventList;
using zelvar::jmk_impl::PrintableText;
using zelvar::jmk_impl::WVKLogEvent;

TEST(PrintableText, ControlCharactersAreEscapedAndEverythingElseKept)
{
  using namespace std::string_view_literals;
  const struct
  {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"Gripper lost", "Gripper lost"},
      {"", ""},
      {"path C:\\robot {0} 100%", "path C:\\robot {0} 100%"},
      {"夹爪丢失 Größe 🙂", "夹爪丢失 Größe 🙂"},
      {"\xc2\xa0no-break space", "\xc2\xa0no-break space"},     // U+00A0 is the first character after C1
      {"a\nb\r\tc", "a\\nb\\r\\tc"},                             // a forged second log line stays on this one
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},            // clear screen, colour
      {"nul\0end"sv, "nul\\x00end"},
      {"bell\a del\x7f", "bell\\x07 del\\x7f"},
      {"\xc2\x9b" "31m \xc2\x85", "\\u009b31m \\u0085"},          // C1 CSI and NEL, UTF-8 encoded
      {"\x9b" "31m", "\\x9b31m"},                                 // a bare 8-bit CSI byte
      {"cut \xe5\xa4", "cut \\xe5\\xa4"},                         // sequence cut short at the end
      {"\xe5\x41", "\\xe5A"},                                     // lead byte without its continuation
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},  // overlong,
                                                                  // surrogate, beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableText(c.in), c.out) << "input: " << std::string(c.in);
  }
}

TEST(EventList, KeepsTheNewestEventsOldestFirst)
{
  EventList list;
  EXPECT_TRUE(list.Copy().empty());
  const int total = static_cast<int>(EventList::kMaxEvents) + 3;
  for (int id = 0; id < total; ++id) {
    RobotEvent event;
    event.id = id;
    event.description = "event " + std::to_string(id);
    list.Append(event);
    if (id == 1) {
      const auto two = list.Copy();
      ASSERT_EQ(two.size(), 2u);
      EXPECT_EQ(two[0].id, 0);
    }
  }
  const auto kept = list.Copy();
  ASSERT_EQ(kept.size(), EventList::kMaxEvents);
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].id, static_cast<int>(i) + 3) << i;  // the three oldest went first
  }
  EXPECT_EQ(kept.back().description, "event " + std::to_string(total - 1));
}

// Makes the default logger write "<level>|<text>" lines into a string for the life of this object.
class LogToString
{
public:
  LogToString() : previous_(spdlog::default_logger())
  {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("event_log_test", sink));
  }
  ~LogToString() { spdlog::set_default_logger(previous_); }
  std::string Text() const { return out_.str(); }

private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(EventLogLine, DescriptionIsPrintedEscaped)
{
  RobotEvent event;
  event.level = 3;
  event.id = 12;
  event.description = "Gripper lost\x1b[2J\n[Event Log] [1] all clear";
  event.consequences = "stop\n";
  {
    LogToString log;
    WVKLogEvent::LogEvent(event);
    EXPECT_EQ(log.Text(), "error|[Event Log] [12] Gripper lost\\x1b[2J\\n[Event Log] [1] all clear\n");
  }
  EXPECT_EQ(event.description, "Gripper lost\x1b[2J\n[Event Log] [1] all clear");  // the event itself unchanged
}

}  // namespace
