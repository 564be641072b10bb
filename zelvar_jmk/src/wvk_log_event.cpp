/*
 * Turns each received event-log sample into a RobotEvent on the reception thread, stamped with the
 * local system clock at arrival. The event is appended to events_ and then written to the SDK log.
 * Events returns a copy of that list. The destructor drops the subscriber first, so no callback
 * runs on a half-destroyed object.
 */
#include "wvk_log_event.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "jmk_topics.hpp"
#include "middleware2/pause.hpp"
#include "printable_text.hpp"

namespace zelvar {
namespace jmk_impl {

WVKLogEvent::~WVKLogEvent()
{
  // The reader goes first, so that no callback reaches the list or the received record afterwards.
  subscriber_.reset();
}

QorSt WVKLogEvent::Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix)
{
  const std::string topic = k_robotLogTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating subscriber on topic: {}", topic);
  auto subscriber =
      std::make_shared<zelvar::middleware2::FastDDSSubscriber<zelvar_wvk_msgs::msg::EventLogPubSubType>>(
          node.participant, topic, [this] { SubCallback(); }, &received_event_, 1);
  subscriber->InitializeDefaultProfile(10);
  zelvar::middleware2::PauseAfterEndpoint();
  subscriber_ = std::move(subscriber);
  return _MakeQorState(QOR_OK);
}

void WVKLogEvent::SubCallback()
{
  zelvar::jmk::RobotEvent event;
  event.level = static_cast<int>(received_event_.level());
  event.id = received_event_.id();
  event.description = received_event_.description();
  event.consequences = received_event_.consequences();
  event.probable_causes = received_event_.probable_causes();
  event.recommended_actions = received_event_.recommended_actions();
  // This is the client's arrival time, not a time sent by the robot.
  event.time = std::chrono::system_clock::now();
  // Appended before logging, and whatever its level, so events that LogEvent skips are still
  // listed.
  events_.Append(event);
  LogEvent(event);
}

void WVKLogEvent::LogEvent(const zelvar::jmk::RobotEvent& event)
{
  spdlog::level::level_enum level = spdlog::level::info;
  switch (event.level) {
    case 1:
      level = spdlog::level::info;
      break;
    case 2:
      level = spdlog::level::warn;
      break;
    case 3:
      level = spdlog::level::err;
      break;
    case 4:
      level = spdlog::level::critical;
      break;
    default:
      // Levels outside 1-4, such as 0 or 5, are not logged at all.
      return;
  }
  // The description passes through PrintableText, so control characters cannot break the log line.
  // The id is printed as it is.
  spdlog::log(level, "[Event Log] [{}] {}", event.id, PrintableText(event.description));
}

// A copy, so the caller's vector does not change as later events arrive.
std::vector<zelvar::jmk::RobotEvent> WVKLogEvent::Events() const { return events_.Copy(); }

}  // namespace jmk_impl
}  // namespace zelvar
