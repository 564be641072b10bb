/*
 * Implements the GPIO controller. The robot_sn parameter sets two things: the 18 interface names
 * claimed in each direction, and the topic prefix, in which '-' becomes '_'. Configuration creates
 * the inputs publisher and the outputs subscription. Deactivation drops only the publisher, and
 * activation recreates it from the stored topic. Commanded levels are kept in atomics by the
 * callback, and update copies them to the command interfaces after it publishes the inputs.
 */
#include "gpio_controller/gpio_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "rclcpp/logging.hpp"
#include "rclcpp/qos.hpp"

namespace gpio_controller
{

const char kGPIOInputsTopic[] = "/gpio_inputs";
const char kGPIOOutputsTopic[] = "/gpio_outputs";

using controller_interface::CallbackReturn;

namespace
{

// Gives names for indices 0 to 17, for example "AB-7" and "digital_input_" give
// "AB-7_gpio/digital_input_0". Update indexes the loaned interfaces in this same order, so it must
// not change.
std::vector<std::string> pin_interface_names(const std::string & robot_sn, const std::string & kind)
{
  std::vector<std::string> names;
  names.reserve(kIOPorts);
  for (std::size_t i = 0; i < kIOPorts; ++i) {
    names.push_back(robot_sn + "_gpio/" + kind + std::to_string(i));
  }
  return names;
}

}  // namespace

GPIOController::GPIOController()
{
  for (auto & value : output_values_) {
    value.store(0.0);
  }
}

controller_interface::InterfaceConfiguration GPIOController::command_interface_configuration() const
{
  // robot_sn keeps its dashes here, unlike in the topic names.
  return {controller_interface::interface_configuration_type::INDIVIDUAL,
    pin_interface_names(params_.robot_sn, "digital_output_")};
}

controller_interface::InterfaceConfiguration GPIOController::state_interface_configuration() const
{
  return {controller_interface::interface_configuration_type::INDIVIDUAL,
    pin_interface_names(params_.robot_sn, "digital_input_")};
}

CallbackReturn GPIOController::on_init()
{
  try {
    param_listener_ = std::make_shared<ParamListener>(get_node());
    params_ = param_listener_->get_params();
    initMsgs();
  } catch (const std::exception & e) {
    fprintf(stderr, "Exception thrown during init stage with message: %s \n", e.what());
    return CallbackReturn::ERROR;
  }
  return CallbackReturn::SUCCESS;
}

void GPIOController::initMsgs()
{
  // Sizing the message once lets update assign states[i] in place on every cycle.
  inputs_msg_.states.resize(kIOPorts);
  for (auto & value : output_values_) {
    value.store(0.0);
  }
}

CallbackReturn GPIOController::on_configure(const rclcpp_lifecycle::State & /*previous_state*/)
{
  // Read again so that a robot_sn changed between cleanup and configure moves both names and
  // topics.
  params_ = param_listener_->get_params();
  if (params_.robot_sn.empty()) {
    RCLCPP_ERROR(get_node()->get_logger(), "'robot_sn' parameter has to be specified.");
    return CallbackReturn::ERROR;
  }

  std::string prefix = params_.robot_sn;
  // For example "AB-7" gives the topics "/AB_7/gpio_inputs" and "/AB_7/gpio_outputs".
  std::replace(prefix.begin(), prefix.end(), '-', '_');
  try {
    inputs_topic_ = "/" + prefix + kGPIOInputsTopic;
    create_inputs_publisher();
    // The subscription stays alive through deactivation, so commands that arrive while inactive
    // still update output_values_ and take effect at the next active cycle.
    outputs_subscription_ = get_node()->create_subscription<zelvar_msgs::msg::GPIOStates>(
      "/" + prefix + kGPIOOutputsTopic, rclcpp::SystemDefaultsQoS(),
      [this](const zelvar_msgs::msg::GPIOStates::SharedPtr msg) {outputs_callback(*msg);});
  } catch (...) {
    return CallbackReturn::ERROR;
  }
  return CallbackReturn::SUCCESS;
}

void GPIOController::create_inputs_publisher()
{
  inputs_publisher_ = get_node()->create_publisher<zelvar_msgs::msg::GPIOStates>(
    inputs_topic_, rclcpp::SystemDefaultsQoS());
}

CallbackReturn GPIOController::on_activate(const rclcpp_lifecycle::State & /*previous_state*/)
{
  // A deactivation released the publisher: activated again without a new configuration, the inputs go out on
  // the topic of the last configuration.
  if (!inputs_publisher_ && !inputs_topic_.empty()) {
    try {
      create_inputs_publisher();
    } catch (const std::exception & e) {
      RCLCPP_ERROR(get_node()->get_logger(), "Failed to create the inputs publisher: %s", e.what());
      return CallbackReturn::ERROR;
    }
  }
  return CallbackReturn::SUCCESS;
}

CallbackReturn GPIOController::on_deactivate(const rclcpp_lifecycle::State & /*previous_state*/)
{
  // Only the publisher goes; update skips publishing while it is null.
  inputs_publisher_.reset();
  return CallbackReturn::SUCCESS;
}

void GPIOController::outputs_callback(const zelvar_msgs::msg::GPIOStates & msg)
{
  for (const auto & entry : msg.states) {
    // Entries for pin 18 or higher only warn; later entries in the same message are still applied,
    // and a later entry for a pin overwrites an earlier one.
    if (entry.pin < kIOPorts) {
      output_values_[entry.pin].store(entry.state ? 1.0 : 0.0);
    } else {
      RCLCPP_WARN(
        get_node()->get_logger(), "Ignoring the command for digital output pin %u: pins are 0 to %zu.",
        static_cast<unsigned int>(entry.pin), kIOPorts - 1);
    }
  }
}

controller_interface::return_type GPIOController::update(
  const rclcpp::Time & /*time*/, const rclcpp::Duration & /*period*/)
{
  // The hardware marks inputs it could not read from the robot (a lost robot, states that stopped) as NaN: no
  // message then, rather than levels that look live.
  bool known = true;
  const std::size_t inputs = std::min(kIOPorts, state_interfaces_.size());
  for (std::size_t i = 0; i < inputs; ++i) {
    auto & entry = inputs_msg_.states[i];
    const double value = state_interfaces_[i].get_value();
    // One NaN anywhere stops the whole message, but the loop still fills every entry.
    known = known && !std::isnan(value);
    entry.pin = static_cast<uint8_t>(i);
    // -0.0 equals 0.0 and reads low, while infinities and 1e-300 read high. NaN also differs from
    // 0.0 and would read high, which is why known blocks the publish.
    entry.state = value != 0.0;
  }
  if (inputs_publisher_ && known) {
    inputs_publisher_->publish(inputs_msg_);
  }

  // Outputs are written even in cycles whose inputs were unknown.
  const std::size_t outputs = std::min(kIOPorts, command_interfaces_.size());
  for (std::size_t i = 0; i < outputs; ++i) {
    command_interfaces_[i].set_value(output_values_[i].load());
  }
  return controller_interface::return_type::OK;
}

}  // namespace gpio_controller

#include "pluginlib/class_list_macros.hpp"

// Lets the controller manager load this class through pluginlib as a ControllerInterface.
PLUGINLIB_EXPORT_CLASS(gpio_controller::GPIOController, controller_interface::ControllerInterface)
