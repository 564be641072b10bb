// Private implementation of zelvar::jmk::Robot: the shared client connection, the robot model and information,
// and the command sequence number. Tool, Device, Gripper and the extensions reach the client through it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jmk_client.hpp"
#include "jmk_msgs/msg/CartesianCommands.h"
#include "jmk_msgs/msg/JointCommands.h"
#include "param_codec.hpp"
#include "robot_rules.hpp"
#include "zelvar/jmk/robot.hpp"

namespace zelvar {
namespace jmk {

class Robot::Impl
{
public:
  using RobotModel = zelvar::jmk_impl::RobotModel;

  Impl(const std::string& serial_number, const std::vector<std::string>& network_interface_whitelist, bool verbose,
       bool lite);
  virtual ~Impl();

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Fetches the robot information and completes it from the model; throws when it is missing or invalid.
  void InitRobotInfo(const RobotModel& model, const std::string& serial_number, RobotInfo& info);

  // Status as every command checks it, from the latest data-stream sample.
  OperationalStatus operational_status() const;
  bool operational() const;
  // Whether the arm rests, from a freshly fetched RobotStates.
  bool stopped() const;
  // Raw control mode of the latest real-time states sample.
  int wire_mode() const;

  void SwitchMode(Mode mode);
  // The stop's part of a switch to IDLE: the request, sent whatever the states show, and the robot's states showing
  // IDLE afterwards, within one call's time-out; throws std::runtime_error otherwise. Returns whether the states
  // showed another mode meanwhile (the arm may have moved).
  bool SwitchToIdleConfirmed(const char* method);
  // Up to 700 ms for the arm to come to rest.
  void WaitForArmToRest();
  void Brake(bool engage);
  void RunAutoRecovery();
  void StreamJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                           const std::vector<double>& accelerations);
  void SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                         const std::vector<double>& max_vel, const std::vector<double>& max_acc);

  // Motion commands: operational status, then the control mode, then (streaming only) the timeliness warning.
  // method is the bracketed prefix "[zelvar::jmk::Robot::<name>] ".
  void CheckMotionPreconditions(const char* method, Mode accepted_a, Mode accepted_b, bool streaming) const;
  // Numbers the command held in joint_cmd / cart_cmd with the next sequence number and publishes it. The joint
  // command changes places with the publisher's joint part: joint_cmd holds the previous command afterwards.
  void PublishJointCommand();
  void PublishCartesianCommand();
  // Resets the reusable command records to their defaults, keeping the storage of their lists.
  void ResetJointCommand();
  void ResetCartesianCommand();

  // Settings, plans, primitives and global variables (robot_settings.cpp, robot_plans.cpp).
  void SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q);
  void SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                              double ref_positions_tracking);
  void SetForceControlFrame(CoordType root_coord, const std::array<double, kPoseSize>& T_in_root);
  void ExecutePlan(const std::string& name, bool exec_flag, bool wait_for_start);
  void PausePlan(bool pause);
  void ExecutePrimitive(const std::string& name, const std::map<std::string, ParamValue>& input_params,
                        bool wait_for_start);
  std::map<std::string, ParamValue> primitive_states() const;
  std::map<std::string, ParamValue> global_variables() const;
  void SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars);
  // Text form of parameter values (param_codec.hpp).
  static std::string ValueToString(const ParamValue& value) { return zelvar::jmk_impl::ValueToString(value); }
  static ParamValue StringToVariant(const std::string& text) { return zelvar::jmk_impl::StringToVariant(text); }

  std::array<std::string, zelvar::jmk_impl::kRobotModelCount> model_names;
  std::shared_ptr<zelvar::jmk_impl::JMKClient> client;
  uint64_t sequence_num = 0;  // 0 after construction and every mode switch; incremented before each command
  RobotModel model = zelvar::jmk_impl::kModelUnknown;
  RobotInfo info;
  bool verbose = false;
  bool lite = false;

  // Command records reused from call to call, so that an accepted command allocates nothing once warm.
  jmk_msgs::msg::JointCommands joint_cmd;
  jmk_msgs::msg::CartesianCommands cart_cmd;
};

}  // namespace jmk
}  // namespace zelvar
