// Waits for the gripper component's latched readiness flag, so that a launch sequence can go on once the gripper is
// up: exit code 0 on readiness, 1 when the time-out or a shutdown comes first.
#ifndef ZELVAR_GRIPPER__AWAIT_GRIPPER_READY_HPP_
#define ZELVAR_GRIPPER__AWAIT_GRIPPER_READY_HPP_

#include <chrono>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"

namespace zelvar_gripper
{

class AwaitGripperReady : public rclcpp::Node
{
public:
  // Declares "ready_topic" and "timeout_sec", subscribes and starts the time-out. Throws std::invalid_argument
  // "Parameter 'timeout_sec' must be positive" for a time-out that is not a positive, finite number of seconds
  // that fits in nanoseconds, and "Parameter '<name>' must be <type>, not <type given>" for a value of another
  // type.
  AwaitGripperReady();

  int exit_code() const {return exit_code_;}

private:
  void OnReady(const std_msgs::msg::Bool & message);
  void OnTimeout();

  std::string ready_topic_;
  bool received_ = false;
  int exit_code_ = 1;
  std::chrono::nanoseconds timeout_{std::chrono::seconds(30)};
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr subscription_;
  rclcpp::TimerBase::SharedPtr timer_;
};

// The time-out in whole nanoseconds (truncated toward zero); throws std::invalid_argument for a value that is not
// above zero, not finite, or too large for a nanosecond count.
std::chrono::nanoseconds TimeoutFromSeconds(double seconds);

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__AWAIT_GRIPPER_READY_HPP_
