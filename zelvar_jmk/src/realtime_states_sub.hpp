// Receives the robot's real-time states, keeps the latest sample for the robot API and counts the samples as the
// connection monitor's sign of life. It also counts restarts of the robot: a robot program that starts again
// writes its states with a new writer (and numbers them from 1), however short the pause in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <fastdds/rtps/common/Guid.h>
#include <fastdds/rtps/common/SequenceNumber.h>

#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "brief_mutex.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "qor_types.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace jmk_impl {

class RealtimeStatesSub
{
public:
  RealtimeStatesSub() = default;
  RealtimeStatesSub(const RealtimeStatesSub&) = delete;
  RealtimeStatesSub& operator=(const RealtimeStatesSub&) = delete;
  virtual ~RealtimeStatesSub();

  // Subscribes to the real-time states topic of the robot with this serial suffix. Always OK; a DDS entity that
  // cannot be created is an exception.
  QorSt Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix);

  // Timeliness-failure counter of the latest sample.
  uint64_t TimelinessFailures() const;
  // Gripper states of the latest sample, widened to double.
  zelvar::jmk::GripperStates GripperStates() const;
  // Whether a program runs on the robot, from the latest sample. Read without the lock.
  bool ProgramRunning() const;
  // Control mode of the latest sample, unchanged (no range check). Read without the lock.
  qor::ExtCtrlMode CurrExtCtrlMode() const;
  // Number of samples received so far; read without the lock.
  uint64_t ReceiveCount() const { return receive_count_.load(); }
  // Restarts of the robot seen so far: samples from another writer than the sample before, or numbered by the
  // same writer at or below the sample before (a writer made anew under the same identity). A sample lost on the
  // way or the robot's silence counts nothing. Read without the lock.
  uint64_t RestartCount() const { return restart_count_.load(); }

private:
  using Listener = zelvar::middleware2::FastDDSListener<jmk_msgs::msg::RealtimeStatesPubSubType>;

  void SubCallback();

  jmk_msgs::msg::RealtimeStates received_;  // filled by the reception thread only
  jmk_msgs::msg::RealtimeStates latest_;    // guarded by mutex_
  std::shared_ptr<zelvar::middleware2::FastDDSSubscriber<jmk_msgs::msg::RealtimeStatesPubSubType>> subscriber_;
  mutable BriefMutex mutex_;
  // Control mode (bits 0-15) and whether a program runs (bit 16) of the latest sample, in one word.
  std::atomic<uint32_t> mode_word_{0};
  std::atomic<uint64_t> receive_count_{0};
  // The subscriber's listener, set before its reader exists: the writer and number of the sample just taken.
  const Listener* listener_ = nullptr;
  // Writer and sequence number of the last sample (reception thread only); unknown before the first.
  eprosima::fastrtps::rtps::GUID_t last_writer_;
  eprosima::fastrtps::rtps::SequenceNumber_t last_sequence_;
  std::atomic<uint64_t> restart_count_{0};
};

}  // namespace jmk_impl
}  // namespace zelvar
