// Controller that publishes the robot's states: each cycle the SDK record behind the hardware plug-in's
// robot-states interface becomes one zelvar_msgs/RobotStates message (sent through a real-time publisher), and
// six of its stamped parts go out again on topics of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "controller_interface/controller_interface.hpp"
#include "geometry_msgs/msg/accel_stamped.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "realtime_tools/realtime_publisher.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"
#include "zelvar_robot_states_broadcaster/zelvar_robot_states.hpp"
#include "zelvar_robot_states_broadcaster_parameters.hpp"

namespace zelvar_robot_states_broadcaster
{

// Topic suffixes; each topic is "/" + robot_sn (with '-' as '_') + suffix.
extern const char kRobotStatesTopic[];
extern const char kTcpPoseTopic[];
extern const char kTcpVelocityTopic[];
extern const char kFlangePoseTopic[];
extern const char kFTSensorTopic[];
extern const char kExternalWrenchInTcpFrameTopic[];
extern const char kExternalWrenchInWorldFrameTopic[];

class ZelvarRobotStatesBroadcaster : public controller_interface::ControllerInterface
{
public:
  ZelvarRobotStatesBroadcaster();

  controller_interface::InterfaceConfiguration command_interface_configuration() const override;
  // The robot-states interface; none before the first successful configuration.
  controller_interface::InterfaceConfiguration state_interface_configuration() const override;

  controller_interface::CallbackReturn on_init() override;
  controller_interface::CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;

  // Publishes only when the robot's own time stamp of the states has moved on since the last message.
  controller_interface::return_type update(const rclcpp::Time & time, const rclcpp::Duration & period) override;

  // The robot's time stamp of a states record (seconds, nanoseconds).
  using RobotStamp = std::pair<int32_t, uint32_t>;
  // Whether states with this robot stamp are new: never for the all-zero stamp of a record no sample has filled,
  // else when it differs from the stamp last published (or nothing was published yet).
  static bool IsNewRobotStamp(const std::optional<RobotStamp> & last_published, const RobotStamp & stamp);

protected:
  std::shared_ptr<ParamListener> param_listener_;
  Params params_;

  // Made at the first successful configuration and kept for the controller's life.
  std::unique_ptr<semantic_components::ZelvarRobotStates> zelvar_robot_states_;

  std::shared_ptr<rclcpp::Publisher<zelvar_msgs::msg::RobotStates>> robot_states_publisher_;
  std::shared_ptr<realtime_tools::RealtimePublisher<zelvar_msgs::msg::RobotStates>>
  realtime_robot_states_publisher_;

  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::PoseStamped>> tcp_pose_publisher_;
  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::PoseStamped>> flange_pose_publisher_;
  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::AccelStamped>> tcp_velocity_publisher_;
  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::WrenchStamped>> ft_sensor_publisher_;
  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::WrenchStamped>> external_wrench_in_tcp_publisher_;
  std::shared_ptr<rclcpp::Publisher<geometry_msgs::msg::WrenchStamped>> external_wrench_in_world_publisher_;

  // The robot stamp of the states last published; none since the latest configuration.
  std::optional<RobotStamp> last_published_robot_stamp_;
};

}  // namespace zelvar_robot_states_broadcaster
