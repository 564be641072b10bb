// Receives the robot's basic data stream, keeps the latest sample, answers the system-status queries and converts
// the latest sample into the API's RobotStates, with the external wrenches rotated into the world frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brief_mutex.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "qor_types.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"

namespace zelvar {
namespace jmk_impl {

class WVKDataStream
{
public:
  WVKDataStream() = default;
  WVKDataStream(const WVKDataStream&) = delete;
  WVKDataStream& operator=(const WVKDataStream&) = delete;
  virtual ~WVKDataStream();

  // Subscribes to the data stream of the robot with this serial suffix. Always OK.
  QorSt Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix);

  // Queries on the latest sample (a default sample before the first one arrives). The status queries (system and
  // safety-board state, safety and digital inputs) read one word that each sample stores whole: no lock, no wait.
  qor::SystemState GetSystemState() const;
  qor::SafetyBoardState SafetyBoardState() const;
  std::array<bool, 8> SafetyInputs() const;
  std::array<bool, zelvar::jmk::kIOPorts> GetDigitalInput() const;
  // System state, safety-board state and safety inputs of one sample, under one lock.
  void GetSafetyStatus(qor::SystemState& system_state, qor::SafetyBoardState& board_state,
                       std::array<bool, 8>& safety_inputs) const;
  std::vector<float> GetMultiContactForces() const;
  std::vector<float> GetMultiContactPos() const;

  // The latest sample as RobotStates, all of one sample, with its world-frame wrenches.
  zelvar::jmk::RobotStates GetRobotStates();
  // The same into a caller's record, reusing its storage (no allocation once its vectors have their sizes). The
  // caller's record is the working record of the call: the sample is converted straight into it.
  void GetRobotStates(zelvar::jmk::RobotStates& out) const;
  // The same, unless a sample is being stored or read by another thread that moment: then false, out unchanged.
  // Never waits and makes no system call.
  bool TryGetRobotStates(zelvar::jmk::RobotStates& out) const;

  // Fills both world-frame wrenches of states from its TCP orientation and TCP-frame wrenches. A zero quaternion
  // counts as no rotation; any other is normalised first.
  static void SetExtWrenchInWorld(zelvar::jmk::RobotStates& states);

  // Steps of GetRobotStates before the rotation: time stamp, joint vectors (resized to the sample's lengths) and
  // Cartesian arrays, widened to double.
  static void ConvertSample(const zelvar_wvk_msgs::msg::AllBasicStreamData& sample, zelvar::jmk::RobotStates& states);

private:
  void SubCallback();
  // The status of a sample in one word: system state (bits 0-15), safety-board state (16-31), safety inputs
  // (32-39), digital inputs (40-57).
  static uint64_t PackStatus(const zelvar_wvk_msgs::msg::AllBasicStreamData& sample);

  zelvar_wvk_msgs::msg::AllBasicStreamData received_sample_;  // filled by the reception thread only
  zelvar_wvk_msgs::msg::AllBasicStreamData latest_sample_;    // guarded by sample_mutex_
  std::shared_ptr<zelvar::middleware2::FastDDSSubscriber<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>>
      subscriber_;
  mutable BriefMutex sample_mutex_;  // held for one sample copy or one read
  std::atomic<uint64_t> status_{0};  // PackStatus of the latest sample (of the default sample before the first)
  // Working record of GetRobotStates, reused for its storage; callers take turns on it under states_mutex_.
  std::mutex states_mutex_;
  zelvar::jmk::RobotStates robot_states_;
};

}  // namespace jmk_impl
}  // namespace zelvar
