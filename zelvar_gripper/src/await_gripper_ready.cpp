/*
 * Waits for a true flag on the readiness topic and turns the outcome into the exit code that main
 * reads after its spin. The first true message sets the exit code to 0 and shuts ROS down, which
 * ends that spin. The timer shuts ROS down after the timeout unless readiness came first.
 */
#include "zelvar_gripper/await_gripper_ready.hpp"
#include "zelvar_gripper/typed_parameter.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace zelvar_gripper
{

std::chrono::nanoseconds TimeoutFromSeconds(double seconds)
{
  // NaN fails the first test; infinity and values beyond the nanosecond range fail the second.
  constexpr double kNanosecondLimit = 9223372036854775808.0;  // 2^63
  const double nanoseconds = seconds * 1e9;
  // For 30.0 s this gives 3e10 ns. Zero, negative values and anything at or above 2^63 ns are
  // refused.
  if (!(seconds > 0.0) || !(nanoseconds < kNanosecondLimit)) {
    throw std::invalid_argument("Parameter 'timeout_sec' must be positive");
  }
  // The strict limit keeps the truncated value within int64_t.
  return std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds));
}

AwaitGripperReady::AwaitGripperReady()
: rclcpp::Node("await_gripper_ready")
{
  ready_topic_ = DeclareTypedParameter<std::string>(*this, "ready_topic", "/zelvar_gripper_node/ready");
  const double timeout_sec = DeclareTypedParameter<double>(*this, "timeout_sec", 30.0);
  timeout_ = TimeoutFromSeconds(timeout_sec);

  // The readiness publisher's QoS: a flag published before this waiter started is still delivered.
  auto qos = rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local();
  subscription_ = create_subscription<std_msgs::msg::Bool>(ready_topic_, qos,
      [this](const std_msgs::msg::Bool & message) {OnReady(message);});
  timer_ = create_wall_timer(timeout_, [this]() {OnTimeout();});

  RCLCPP_INFO(get_logger(), "Waiting up to %.1f seconds for gripper readiness on %s",
    std::chrono::duration<double>(timeout_).count(), ready_topic_.c_str());
}

void AwaitGripperReady::OnReady(const std_msgs::msg::Bool & message)
{
  // False flags and repeats are ignored, so only the first true one ends the wait.
  if (received_ || !message.data) {
    return;
  }
  received_ = true;
  exit_code_ = 0;
  RCLCPP_INFO(get_logger(), "Received gripper readiness on %s", ready_topic_.c_str());
  rclcpp::shutdown();
}

void AwaitGripperReady::OnTimeout()
{
  // The received_ test stops a timer tick after readiness from overriding exit code 0.
  if (received_) {
    return;
  }
  RCLCPP_ERROR(get_logger(), "Timed out waiting for gripper readiness on %s", ready_topic_.c_str());
  rclcpp::shutdown();
}

}  // namespace zelvar_gripper
