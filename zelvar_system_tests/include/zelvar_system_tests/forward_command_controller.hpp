// A small forward-command controller: the last array received on ~/commands (std_msgs/Float64MultiArray, one value
// per joint in the order of the `joints` parameter) goes to the `<joint>/<interface_name>` command interfaces every
// cycle. Parameters and topic as ros2_controllers' forward_command_controller, so either can drive the stack.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller_interface/controller_interface.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "realtime_tools/realtime_buffer.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"

namespace zelvar_system_tests
{

class ForwardCommandController : public controller_interface::ControllerInterface
{
public:
  controller_interface::InterfaceConfiguration command_interface_configuration() const override;
  controller_interface::InterfaceConfiguration state_interface_configuration() const override;

  controller_interface::CallbackReturn on_init() override;
  controller_interface::CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;

  controller_interface::return_type update(const rclcpp::Time & time, const rclcpp::Duration & period) override;

private:
  using Commands = std_msgs::msg::Float64MultiArray;

  std::vector<std::string> joints_;
  std::string interface_name_;
  std::shared_ptr<rclcpp::Subscription<Commands>> subscription_;
  // Written by the subscription, read without blocking by the control cycle.
  realtime_tools::RealtimeBuffer<std::shared_ptr<Commands>> commands_;
};

}  // namespace zelvar_system_tests
