// The simulated robot's model: what a serial number's model prefix implies (joint counts, joint limits) and the
// state that the real-time states and data stream carry.
#pragma once

#include <array>
#include <map>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelvar_sim/wire.hpp"

namespace zelvar_sim {

// Topic suffix of a serial number: every '-' becomes '_'.
std::string TopicSuffix(const std::string& serial);

// The model prefix of a serial number: the text before its first '-' or '_' (the whole text without either).
std::string ModelPrefix(const std::string& serial);

// System and safety-board states the simulated robot moves between (values of the robot protocol).
namespace state {
constexpr uint16_t kSystemStoppedExternalAuto = 4;
constexpr uint16_t kSystemWorkingExternalAuto = 5;
constexpr uint16_t kSystemFaultAuto = 14;
constexpr int16_t kSafetyNormal = 12;
constexpr int16_t kSafetyCat1Stop = 72;
constexpr std::size_t kEstopInput = 7;  // safety input that is set while the E-stop is pressed
constexpr uint16_t kModeIdle = 1;
}  // namespace state

struct ModelSpec {
  std::string name;      // one of the ten model names
  std::size_t dof_m = 0; // arm joints
  std::size_t dof_e = 0; // external axes
  // Joint limits, dof_e + dof_m entries each, external axes first.
  std::vector<float> position_lower;
  std::vector<float> position_upper;
  std::vector<float> velocity_limit;
  std::vector<float> torque_limit;

  std::size_t dof() const { return dof_e + dof_m; }
};

// The model of a serial number with the given number of external axes (0 to 6). Empty for an unknown prefix.
std::optional<ModelSpec> ModelFromSerial(const std::string& serial, std::size_t external_axes = 0);

// Everything the simulated robot reports. The two wire records are sent as they stand (the data stream's
// server_time is stamped per sample); the rest answers remote procedures.
struct RobotModel {
  ModelSpec shape;
  jmk_msgs::msg::RealtimeStates rt;
  zelvar_wvk_msgs::msg::AllBasicStreamData stream;
  std::string info_text = "Zelvar simulated robot";
  bool info_flag = true;
  std::array<int32_t, 18> digital_outputs{};  // last levels set through the digital-output procedure

  // Tables behind the query procedures.
  struct DeviceParam {  // a device parameter as the robot reports it: one of the three lists is filled
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
  };
  struct Device {
    bool enabled = false;
    bool connected = true;
    std::vector<std::pair<std::string, DeviceParam>> params;  // in reporting order
  };
  std::map<std::string, jmk_msgs::msg::ToolParams> tools;  // "Flange" always present
  std::string current_tool = "Flange";
  std::map<std::string, Device> devices;
  std::map<std::string, std::array<float, 7>> work_coords;
  std::vector<std::string> plans;
  std::vector<std::string> global_variables;
  // Data-kit answers: primitive states, plan information (8 texts), manipulability (8 floats).
  std::vector<std::string> primitive_states;
  std::vector<std::string> plan_info{"", "", "", "", "", "", "0", "0"};
  std::vector<float> manipulability{0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};

  // Operational ("Ready": safety NORMAL, STOPPED_EXTERNAL_AUTO) or "Not enabled" (CAT_1_STOP, E-stop released).
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // Emergency stop pressed: safety input set, CAT_1_STOP ("E-Stop not released"), the arm in IDLE. Released: the
  // input clears and the robot stays "Not enabled" until it is enabled again.
  void SetEmergencyStop(bool pressed);
  // A fault state ("Minor fault occurred") or back to stopped.
  void SetFault(bool fault);
  bool Fault() const;
  // Resizes every joint sequence of the data stream (a stream whose joint count differs from the model's).
  void SetJointCount(std::size_t n);
  std::size_t JointCount() const { return stream.joint().link_position().size(); }
};

// A model at rest in IDLE with joints at the middle of their ranges, enabled or not.
RobotModel MakeRobotModel(const ModelSpec& shape, bool enabled);

}  // namespace zelvar_sim
