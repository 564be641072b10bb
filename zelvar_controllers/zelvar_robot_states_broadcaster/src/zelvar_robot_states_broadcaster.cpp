#include "zelvar_robot_states_broadcaster/zelvar_robot_states_broadcaster.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/logging.hpp"
#include "rclcpp/qos.hpp"

namespace zelvar_robot_states_broadcaster
{

const char kRobotStatesTopic[] = "/zelvar_robot_states";
const char kTcpPoseTopic[] = "/tcp_pose";
const char kTcpVelocityTopic[] = "/tcp_velocity";
const char kFlangePoseTopic[] = "/flange_pose";
const char kFTSensorTopic[] = "/ft_sensor_wrench";
const char kExternalWrenchInTcpFrameTopic[] = "/external_wrench_in_tcp";
const char kExternalWrenchInWorldFrameTopic[] = "/external_wrench_in_world";

using controller_interface::CallbackReturn;

ZelvarRobotStatesBroadcaster::ZelvarRobotStatesBroadcaster() = default;

bool ZelvarRobotStatesBroadcaster::IsNewRobotStamp(const std::optional<RobotStamp> & last_published,
  const RobotStamp & stamp)
{
  // A record the hardware never filled carries no robot time at all.
  if (stamp == RobotStamp{0, 0}) {
    return false;
  }
  return !last_published || *last_published != stamp;
}

controller_interface::InterfaceConfiguration
ZelvarRobotStatesBroadcaster::command_interface_configuration() const
{
  return {controller_interface::interface_configuration_type::NONE};
}

controller_interface::InterfaceConfiguration
ZelvarRobotStatesBroadcaster::state_interface_configuration() const
{
  controller_interface::InterfaceConfiguration config;
  config.type = controller_interface::interface_configuration_type::INDIVIDUAL;
  if (zelvar_robot_states_) {
    config.names = zelvar_robot_states_->get_state_interface_names();
  }
  return config;
}

CallbackReturn ZelvarRobotStatesBroadcaster::on_init()
{
  try {
    param_listener_ = std::make_shared<ParamListener>(get_node());
    params_ = param_listener_->get_params();
  } catch (const std::exception & e) {
    fprintf(stderr, "Exception thrown during init stage with message: %s \n", e.what());
    return CallbackReturn::ERROR;
  }
  return CallbackReturn::SUCCESS;
}

CallbackReturn ZelvarRobotStatesBroadcaster::on_configure(const rclcpp_lifecycle::State & /*previous_state*/)
{
  params_ = param_listener_->get_params();
  const std::string robot_sn = params_.robot_sn;
  if (robot_sn.empty()) {
    RCLCPP_ERROR(get_node()->get_logger(), "'robot_sn' parameter has to be specified.");
    return CallbackReturn::ERROR;
  }

  // The component is kept while the serial number stays; a corrected serial number gets a component of its own,
  // so that the interface claimed (and the flange frame ids) are those of the robot configured now.
  const std::string interface_name = robot_sn + "/zelvar_robot_states";
  if (!zelvar_robot_states_ || zelvar_robot_states_->get_state_interface_names() !=
    std::vector<std::string>{interface_name})
  {
    zelvar_robot_states_ = std::make_unique<semantic_components::ZelvarRobotStates>(robot_sn);
  }
  // A new message buffer: nothing of it has been published yet.
  last_published_robot_stamp_.reset();

  std::string prefix = robot_sn;
  std::replace(prefix.begin(), prefix.end(), '-', '_');
  const std::string topic_base = "/" + prefix;
  auto node = get_node();

  tcp_pose_publisher_ = node->create_publisher<geometry_msgs::msg::PoseStamped>(
    topic_base + kTcpPoseTopic, rclcpp::SystemDefaultsQoS());
  tcp_velocity_publisher_ = node->create_publisher<geometry_msgs::msg::AccelStamped>(
    topic_base + kTcpVelocityTopic, rclcpp::SystemDefaultsQoS());
  flange_pose_publisher_ = node->create_publisher<geometry_msgs::msg::PoseStamped>(
    topic_base + kFlangePoseTopic, rclcpp::SystemDefaultsQoS());
  ft_sensor_publisher_ = node->create_publisher<geometry_msgs::msg::WrenchStamped>(
    topic_base + kFTSensorTopic, rclcpp::SystemDefaultsQoS());
  external_wrench_in_tcp_publisher_ = node->create_publisher<geometry_msgs::msg::WrenchStamped>(
    topic_base + kExternalWrenchInTcpFrameTopic, rclcpp::SystemDefaultsQoS());
  external_wrench_in_world_publisher_ = node->create_publisher<geometry_msgs::msg::WrenchStamped>(
    topic_base + kExternalWrenchInWorldFrameTopic, rclcpp::SystemDefaultsQoS());

  try {
    robot_states_publisher_ = node->create_publisher<zelvar_msgs::msg::RobotStates>(
      topic_base + kRobotStatesTopic, rclcpp::SystemDefaultsQoS());
    realtime_robot_states_publisher_ =
      std::make_shared<realtime_tools::RealtimePublisher<zelvar_msgs::msg::RobotStates>>(
      robot_states_publisher_);
    zelvar_robot_states_->init_robot_states_message(realtime_robot_states_publisher_->msg_);
  } catch (const std::exception & e) {
    fprintf(stderr, "Exception thrown during publisher creation with message: %s \n", e.what());
    return CallbackReturn::ERROR;
  }

  RCLCPP_DEBUG(get_node()->get_logger(), "configure successful");
  return CallbackReturn::SUCCESS;
}

CallbackReturn ZelvarRobotStatesBroadcaster::on_activate(const rclcpp_lifecycle::State & /*previous_state*/)
{
  if (zelvar_robot_states_) {
    zelvar_robot_states_->assign_loaned_state_interfaces(state_interfaces_);
  }
  return CallbackReturn::SUCCESS;
}

CallbackReturn ZelvarRobotStatesBroadcaster::on_deactivate(const rclcpp_lifecycle::State & /*previous_state*/)
{
  if (zelvar_robot_states_) {
    zelvar_robot_states_->release_interfaces();
  }
  return CallbackReturn::SUCCESS;
}

controller_interface::return_type ZelvarRobotStatesBroadcaster::update(
  const rclcpp::Time & time, const rclcpp::Duration & /*period*/)
{
  // A message still waiting for the publisher's thread: skip this cycle rather than wait.
  if (!realtime_robot_states_publisher_ || !realtime_robot_states_publisher_->trylock()) {
    return controller_interface::return_type::OK;
  }

  auto & message = realtime_robot_states_publisher_->msg_;
  message.header.stamp = time;
  if (!zelvar_robot_states_ || !zelvar_robot_states_->get_values_as_message(message)) {
    RCLCPP_ERROR(
      get_node()->get_logger(), "Failed to get zevlar robot states via zelvar robot states interface.");
    realtime_robot_states_publisher_->unlock();
    return controller_interface::return_type::ERROR;
  }
  // Only states the robot has refreshed are published: while the hardware does not read (a failed component) or
  // the robot sends nothing new, the topics stay silent rather than repeat the last states with fresh stamps.
  const auto robot_stamp = std::make_pair(message.robot_timestamp.sec, message.robot_timestamp.nanosec);
  if (!IsNewRobotStamp(last_published_robot_stamp_, robot_stamp)) {
    realtime_robot_states_publisher_->unlock();
    return controller_interface::return_type::OK;
  }
  last_published_robot_stamp_ = robot_stamp;
  realtime_robot_states_publisher_->unlockAndPublish();

  // The publisher's thread only reads the buffer too; it is written again after the next successful trylock.
  tcp_pose_publisher_->publish(message.tcp_pose);
  tcp_velocity_publisher_->publish(message.tcp_vel);
  flange_pose_publisher_->publish(message.flange_pose);
  ft_sensor_publisher_->publish(message.ft_sensor_raw);
  external_wrench_in_tcp_publisher_->publish(message.ext_wrench_in_tcp);
  external_wrench_in_world_publisher_->publish(message.ext_wrench_in_world);
  return controller_interface::return_type::OK;
}

}  // namespace zelvar_robot_states_broadcaster

#include "pluginlib/class_list_macros.hpp"

PLUGINLIB_EXPORT_CLASS(
  zelvar_robot_states_broadcaster::ZelvarRobotStatesBroadcaster, controller_interface::ControllerInterface)
