// Carries the robot API's real-time motion commands: one persistent sample whose joint or Cartesian part the API
// replaces together with the sequence number, written synchronously on the real-time participant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace jmk_impl {

// Takes no lock: one thread at a time sets and publishes (the robot API's motion calls).
class MotionCommandsPub
{
public:
  MotionCommandsPub() = default;
  MotionCommandsPub(const MotionCommandsPub&) = delete;
  MotionCommandsPub& operator=(const MotionCommandsPub&) = delete;
  virtual ~MotionCommandsPub() = default;

  // Creates the writer on the motion-commands topic of the robot with this serial suffix. Always OK.
  QorSt Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix);

  // Replace one part of the sample and its sequence number; the other part keeps its contents.
  void SetJointCommands(const jmk_msgs::msg::JointCommands& commands, uint64_t sequence);
  void SetCartesianCommands(const jmk_msgs::msg::CartesianCommands& commands, uint64_t sequence);
  // As SetJointCommands, without the copy: commands changes places with the joint part, so the caller gets the
  // previous part back (its lists keep their storage for the next command, nothing is allocated).
  void SwapJointCommands(jmk_msgs::msg::JointCommands& commands, uint64_t sequence);

  // Writes the sample. Fault when the writer refuses it or when Init never ran (a lite client).
  QorSt Publish();

  // Back to a default sample (sequence number 0, both parts default).
  void Clear();

private:
  std::shared_ptr<zelvar::middleware2::FastDDSPublisher<jmk_msgs::msg::MotionCommandsPubSubType>> publisher_;
  jmk_msgs::msg::MotionCommands sample_;
};

}  // namespace jmk_impl
}  // namespace zelvar
