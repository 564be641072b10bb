// Controller that bridges the robot's 18 digital inputs and outputs to ROS: every cycle it publishes the input
// levels as zelvar_msgs/GPIOStates (unless the hardware marks an input unknown with NaN) and writes the output
// levels last commanded on the outputs topic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "controller_interface/controller_interface.hpp"
#include "gpio_controller_parameters.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"

namespace gpio_controller
{

// Digital inputs and digital outputs each.
constexpr std::size_t kIOPorts = 18;
// Topic suffixes; each topic is "/" + robot_sn (with '-' as '_') + suffix.
extern const char kGPIOInputsTopic[];
extern const char kGPIOOutputsTopic[];

class GPIOController : public controller_interface::ControllerInterface
{
public:
  GPIOController();

  // The 18 digital outputs robot_sn + "_gpio/digital_output_<i>", pins 0 to 17 in order.
  controller_interface::InterfaceConfiguration command_interface_configuration() const override;
  // The 18 digital inputs robot_sn + "_gpio/digital_input_<i>", pins 0 to 17 in order.
  controller_interface::InterfaceConfiguration state_interface_configuration() const override;

  controller_interface::CallbackReturn on_init() override;
  controller_interface::CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  controller_interface::CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;

  controller_interface::return_type update(const rclcpp::Time & time, const rclcpp::Duration & period) override;

protected:
  // Sizes the inputs message and sets every output level to low.
  void initMsgs();
  // Stores the levels of the pins a command names; pins outside 0 to 17 are warned about and skipped.
  void outputs_callback(const zelvar_msgs::msg::GPIOStates & msg);
  void create_inputs_publisher();

  std::shared_ptr<ParamListener> param_listener_;
  Params params_;

  // Output levels (0.0 low, 1.0 high), written by the subscription's thread and read by update on the
  // control-loop thread: atomic, so neither waits and no value is torn.
  std::array<std::atomic<double>, kIOPorts> output_values_;

  std::shared_ptr<rclcpp::Publisher<zelvar_msgs::msg::GPIOStates>> inputs_publisher_;
  zelvar_msgs::msg::GPIOStates inputs_msg_;
  std::shared_ptr<rclcpp::Subscription<zelvar_msgs::msg::GPIOStates>> outputs_subscription_;

  // Topic of the inputs publisher, kept so that a reactivation can bring back the publisher deactivation
  // released.
  std::string inputs_topic_;
};

}  // namespace gpio_controller
