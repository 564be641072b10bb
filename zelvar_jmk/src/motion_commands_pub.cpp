/*
 * Publishes real-time motion commands. Init creates the writer on the robot's motion-commands
 * topic, the Set and Swap calls replace one part of the single stored sample together with its
 * sequence number, Publish writes that sample, and Clear resets it.
 */
#include "motion_commands_pub.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "middleware2/pause.hpp"
#include "jmk_topics.hpp"

namespace zelvar {
namespace jmk_impl {

QorSt MotionCommandsPub::Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix)
{
  const std::string topic = kMotionCmdsTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating publisher on topic: {}", topic);
  auto publisher = std::make_shared<zelvar::middleware2::FastDDSPublisher<jmk_msgs::msg::MotionCommandsPubSubType>>(
      node.participant, topic);
  publisher->InitializeRealtimeSocketProfile(true);
  zelvar::middleware2::PauseAfterEndpoint();
  publisher_ = std::move(publisher);
  return _MakeQorState(QOR_OK);
}

void MotionCommandsPub::SetJointCommands(const jmk_msgs::msg::JointCommands& commands, uint64_t sequence)
{
  sample_.sequence_num(sequence);
  sample_.joint_commands(commands);
}

void MotionCommandsPub::SwapJointCommands(jmk_msgs::msg::JointCommands& commands, uint64_t sequence)
{
  sample_.sequence_num(sequence);
  // Swaps through the sample's accessor, so the caller's lists and the stored joint part exchange
  // storage instead of being copied.
  std::swap(sample_.joint_commands(), commands);
}

void MotionCommandsPub::SetCartesianCommands(const jmk_msgs::msg::CartesianCommands& commands, uint64_t sequence)
{
  sample_.sequence_num(sequence);
  sample_.cartesian_commands(commands);
}

QorSt MotionCommandsPub::Publish()
{
  // Without Init there is no writer (a lite client): a failed publish, not a crash.
  if (!publisher_ || publisher_->writer() == nullptr || !publisher_->writer()->write(&sample_)) {
    spdlog::error("[zelvar::jmk::Robot] Failed to publish motion commands message");
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

void MotionCommandsPub::Clear()
{
  sample_ = jmk_msgs::msg::MotionCommands();
}

}  // namespace jmk_impl
}  // namespace zelvar
