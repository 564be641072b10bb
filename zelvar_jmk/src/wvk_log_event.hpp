// Receives the robot's event log: every event becomes a RobotEvent stamped with the client's arrival time, is
// appended to the list (the newest EventList::kMaxEvents are kept, the oldest go first) and written to the SDK log
// at the level its event level selects, its description with control characters escaped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "event_list.hpp"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"

namespace zelvar {
namespace jmk_impl {

class WVKLogEvent
{
public:
  WVKLogEvent() = default;
  WVKLogEvent(const WVKLogEvent&) = delete;
  WVKLogEvent& operator=(const WVKLogEvent&) = delete;
  virtual ~WVKLogEvent();

  // Subscribes to the event log of the robot with this serial suffix. Always OK.
  QorSt Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix);

  // The events received since Init, at most the newest EventList::kMaxEvents, oldest first, each whole and with
  // its texts as the robot sent them.
  std::vector<zelvar::jmk::RobotEvent> Events() const;

  // Writes one event to the SDK log: levels 1 to 4 at info, warning, error, critical; other levels not at all.
  // The description is printed with its control characters escaped (PrintableText).
  static void LogEvent(const zelvar::jmk::RobotEvent& event);

private:
  void SubCallback();

  zelvar_wvk_msgs::msg::EventLog received_event_;  // filled by the reception thread only
  std::shared_ptr<zelvar::middleware2::FastDDSSubscriber<zelvar_wvk_msgs::msg::EventLogPubSubType>> subscriber_;
  EventList events_;
};

}  // namespace jmk_impl
}  // namespace zelvar
