#include "wvk_log_event.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "middleware2/pause.hpp"
#include "jmk_topics.hpp"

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
  event.time = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.push_back(event);
  }
  LogEvent(event);
}

void WVKLogEvent::LogEvent(const zelvar::jmk::RobotEvent& event)
{
  switch (event.level) {
    case 1:
      spdlog::info("[Event Log] [{}] {}", event.id, event.description);
      break;
    case 2:
      spdlog::warn("[Event Log] [{}] {}", event.id, event.description);
      break;
    case 3:
      spdlog::error("[Event Log] [{}] {}", event.id, event.description);
      break;
    case 4:
      spdlog::critical("[Event Log] [{}] {}", event.id, event.description);
      break;
    default:
      break;
  }
}

std::vector<zelvar::jmk::RobotEvent> WVKLogEvent::Events() const
{
  std::lock_guard<std::mutex> lock(events_mutex_);
  return events_;
}

}  // namespace jmk_impl
}  // namespace zelvar
