// Semantic component of the robot-states broadcaster: claims the hardware plug-in's robot-states state interface,
// whose value carries the address of the plug-in's copy of the SDK record, and copies that record into a
// zelvar_msgs/RobotStates message.
#pragma once

#include <array>
#include <string>

#include "geometry_msgs/msg/accel.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/wrench.hpp"
#include "semantic_components/semantic_component_interface.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"

namespace semantic_components
{

class ZelvarRobotStates : public SemanticComponentInterface<zelvar_msgs::msg::RobotStates>
{
public:
  // name: the robot's serial number as configured; the interface claimed is name + "/zelvar_robot_states".
  explicit ZelvarRobotStates(const std::string & name);
  virtual ~ZelvarRobotStates() = default;

  // Sets the frame ids of the stamped parts (the message's own header keeps none).
  void init_robot_states_message(zelvar_msgs::msg::RobotStates & message);

  // Fills the message from the record behind the interface; the stamps of the eight stamped parts take the
  // message's header.stamp. False, with the message untouched, when the interface is missing or carries no
  // address.
  bool get_values_as_message(zelvar_msgs::msg::RobotStates & message);

  // The SDK's pose layout [x, y, z, qw, qx, qy, qz] as a pose (quaternion scalar last).
  static geometry_msgs::msg::Pose toPoseMsg(const std::array<double, zelvar::jmk::kPoseSize> & pose);
  // [vx, vy, vz, wx, wy, wz] as an accel message (linear, angular).
  static geometry_msgs::msg::Accel toAccelMsg(const std::array<double, zelvar::jmk::kCartDoF> & velocity);
  // [fx, fy, fz, mx, my, mz] as a wrench.
  static geometry_msgs::msg::Wrench toWrenchMsg(const std::array<double, zelvar::jmk::kCartDoF> & wrench);

private:
  // The record read in the latest successful fill; owned and refreshed by the hardware plug-in.
  const zelvar::jmk::RobotStates * robot_states_ = nullptr;
  std::string interface_name_;
};

}  // namespace semantic_components
