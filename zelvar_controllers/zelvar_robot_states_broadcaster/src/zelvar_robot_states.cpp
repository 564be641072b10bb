/*
 * Reads the robot's state record through one state interface and copies it into a RobotStates
 * message. The interface's double value carries the record's address, not a number.
 * init_robot_states_message sets the frame ids once, when the message buffer is set up.
 * get_values_as_message runs each cycle after the interfaces are assigned: it finds the interface
 * by its full name and follows the address. It then copies the message's own header stamp into
 * every sub-header, so the caller must set that stamp first. Last, it copies the joint arrays and
 * converts the Cartesian arrays into geometry messages.
 */
#include "zelvar_robot_states_broadcaster/zelvar_robot_states.hpp"

#include <cstdint>
#include <cstring>

#include "rclcpp/logging.hpp"

namespace semantic_components
{

namespace
{

const char kWorldFrameId[] = "world";
const char kFlangeFrameId[] = "flange";

static_assert(sizeof(double) == sizeof(std::uintptr_t), "the record's address travels in the 64 bits of a double");

// The interface value is not a number: its bits are the bits of the record's address. Copied bit for bit (no
// conversion, no type punning); an all-zero value is no address at all.
const zelvar::jmk::RobotStates * record_address(double value)
{
  std::uintptr_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return reinterpret_cast<const zelvar::jmk::RobotStates *>(bits);
}

}  // namespace

ZelvarRobotStates::ZelvarRobotStates(const std::string & name)
: SemanticComponentInterface(name, 1), interface_name_("zelvar_robot_states")
{
  // Only one interface name is registered; for the name "R1" it is "R1/zelvar_robot_states", the
  // same string get_values_as_message looks for.
  interface_names_.emplace_back(name_ + "/" + interface_name_);
}

void ZelvarRobotStates::init_robot_states_message(zelvar_msgs::msg::RobotStates & message)
{
  // The raw sensor wrench and the two tcp-frame wrenches are labelled with a per-robot flange
  // frame, so "R1" gives "R1_flange"; every other part is in "world". Stamps are left for each
  // cycle.
  const std::string flange_frame = name_ + "_" + kFlangeFrameId;
  message.tcp_pose.header.frame_id = kWorldFrameId;
  message.tcp_vel.header.frame_id = kWorldFrameId;
  message.flange_pose.header.frame_id = kWorldFrameId;
  message.ft_sensor_raw.header.frame_id = flange_frame;
  message.ext_wrench_in_tcp.header.frame_id = flange_frame;
  message.ext_wrench_in_world.header.frame_id = kWorldFrameId;
  message.ext_wrench_in_tcp_raw.header.frame_id = flange_frame;
  message.ext_wrench_in_world_raw.header.frame_id = kWorldFrameId;
}

bool ZelvarRobotStates::get_values_as_message(zelvar_msgs::msg::RobotStates & message)
{
  const std::string full_name = name_ + "/" + interface_name_;
  const zelvar::jmk::RobotStates * record = nullptr;
  // A linear search in which the first interface with a matching name wins; nothing else in the
  // record is read before a match.
  for (const auto & state_interface : state_interfaces_) {
    if (state_interface.get().get_name() == full_name) {
      record = record_address(state_interface.get().get_value());
      break;
    }
  }
  // Both a missing interface and a zero value end here, and robot_states_ then keeps whatever
  // record it held before.
  if (record == nullptr) {
    RCLCPP_ERROR(rclcpp::get_logger("ZelvarRobotStates"), "Robot states interface not found.");
    return false;
  }
  robot_states_ = record;

  // Every sub-header takes the top-level stamp, so all parts of one message share one stamp and
  // can be matched by it.
  const auto & stamp = message.header.stamp;
  message.tcp_pose.header.stamp = stamp;
  message.tcp_vel.header.stamp = stamp;
  message.flange_pose.header.stamp = stamp;
  message.ft_sensor_raw.header.stamp = stamp;
  message.ext_wrench_in_tcp.header.stamp = stamp;
  message.ext_wrench_in_world.header.stamp = stamp;
  message.ext_wrench_in_tcp_raw.header.stamp = stamp;
  message.ext_wrench_in_world_raw.header.stamp = stamp;

  // The record's timestamp pair maps to seconds (first) and nanoseconds (second).
  message.robot_timestamp.sec = robot_states_->timestamp.first;
  message.robot_timestamp.nanosec = robot_states_->timestamp.second;

  message.q = robot_states_->q;
  message.theta = robot_states_->theta;
  message.dq = robot_states_->dq;
  message.dtheta = robot_states_->dtheta;
  message.tau = robot_states_->tau;
  message.tau_des = robot_states_->tau_des;
  message.tau_dot = robot_states_->tau_dot;
  message.tau_ext = robot_states_->tau_ext;
  message.tau_interact = robot_states_->tau_interact;
  message.temperature = robot_states_->temperature;

  // The tcp velocity goes into the linear and angular fields of an Accel message.
  message.tcp_pose.pose = toPoseMsg(robot_states_->tcp_pose);
  message.tcp_vel.accel = toAccelMsg(robot_states_->tcp_vel);
  message.flange_pose.pose = toPoseMsg(robot_states_->flange_pose);
  message.ft_sensor_raw.wrench = toWrenchMsg(robot_states_->ft_sensor_raw);
  message.ext_wrench_in_tcp.wrench = toWrenchMsg(robot_states_->ext_wrench_in_tcp);
  message.ext_wrench_in_world.wrench = toWrenchMsg(robot_states_->ext_wrench_in_world);
  message.ext_wrench_in_tcp_raw.wrench = toWrenchMsg(robot_states_->ext_wrench_in_tcp_raw);
  message.ext_wrench_in_world_raw.wrench = toWrenchMsg(robot_states_->ext_wrench_in_world_raw);
  return true;
}

// The record orders a pose as x, y, z, qw, qx, qy, qz, while the message puts w last. For {1.5,
// 2.5, 3.5, 0.5, 0.25, 0.125, 0.75} this gives w 0.5, x 0.25, y 0.125, z 0.75.
geometry_msgs::msg::Pose ZelvarRobotStates::toPoseMsg(const std::array<double, zelvar::jmk::kPoseSize> & pose)
{
  geometry_msgs::msg::Pose msg;
  msg.position.x = pose[0];
  msg.position.y = pose[1];
  msg.position.z = pose[2];
  msg.orientation.x = pose[4];
  msg.orientation.y = pose[5];
  msg.orientation.z = pose[6];
  msg.orientation.w = pose[3];
  return msg;
}

geometry_msgs::msg::Accel ZelvarRobotStates::toAccelMsg(const std::array<double, zelvar::jmk::kCartDoF> & velocity)
{
  geometry_msgs::msg::Accel msg;
  msg.linear.x = velocity[0];
  msg.linear.y = velocity[1];
  msg.linear.z = velocity[2];
  msg.angular.x = velocity[3];
  msg.angular.y = velocity[4];
  msg.angular.z = velocity[5];
  return msg;
}

// The first three entries are force and the last three are torque.
geometry_msgs::msg::Wrench ZelvarRobotStates::toWrenchMsg(const std::array<double, zelvar::jmk::kCartDoF> & wrench)
{
  geometry_msgs::msg::Wrench msg;
  msg.force.x = wrench[0];
  msg.force.y = wrench[1];
  msg.force.z = wrench[2];
  msg.torque.x = wrench[3];
  msg.torque.y = wrench[4];
  msg.torque.z = wrench[5];
  return msg;
}

}  // namespace semantic_components
