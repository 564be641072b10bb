/*
 * Forwards the latest Float64MultiArray received on ~/commands to one command interface per
 * configured joint, every control cycle. on_init declares the two parameters, and on_configure
 * reads them and creates the subscription. on_activate checks that one interface was claimed per
 * joint and clears any held command, and update copies the held values in joint order. The
 * subscription callback and update share only the realtime buffer, so the control cycle never
 * waits on message delivery.
 */
#include "zelvar_system_tests/forward_command_controller.hpp"

#include <cstddef>

#include "pluginlib/class_list_macros.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/qos.hpp"

namespace zelvar_system_tests
{

controller_interface::InterfaceConfiguration ForwardCommandController::command_interface_configuration() const
{
  controller_interface::InterfaceConfiguration config;
  // One name per joint, in the order of the joints parameter: joints {j1, j2} with interface
  // "position" claim "j1/position" and "j2/position", and update writes data[i] to the i-th
  // claimed interface.
  config.type = controller_interface::interface_configuration_type::INDIVIDUAL;
  for (const auto & joint : joints_) {
    config.names.push_back(joint + "/" + interface_name_);
  }
  return config;
}

controller_interface::InterfaceConfiguration ForwardCommandController::state_interface_configuration() const
{
  // No state interfaces are claimed, because the controller only writes commands.
  return {controller_interface::interface_configuration_type::NONE, {}};
}

controller_interface::CallbackReturn ForwardCommandController::on_init()
{
  try {
    // The empty defaults let on_configure reject a launch that never set either parameter.
    auto_declare<std::vector<std::string>>("joints", std::vector<std::string>());
    auto_declare<std::string>("interface_name", "");
  } catch (const std::exception & e) {
    RCLCPP_ERROR(get_node()->get_logger(), "Exception thrown during init stage with message: %s", e.what());
    return controller_interface::CallbackReturn::ERROR;
  }
  return controller_interface::CallbackReturn::SUCCESS;
}

controller_interface::CallbackReturn ForwardCommandController::on_configure(const rclcpp_lifecycle::State &)
{
  joints_ = get_node()->get_parameter("joints").as_string_array();
  interface_name_ = get_node()->get_parameter("interface_name").as_string();
  if (joints_.empty()) {
    RCLCPP_ERROR(get_node()->get_logger(), "'joints' parameter was empty");
    return controller_interface::CallbackReturn::ERROR;
  }
  if (interface_name_.empty()) {
    RCLCPP_ERROR(get_node()->get_logger(), "'interface_name' parameter was empty");
    return controller_interface::CallbackReturn::ERROR;
  }
  // The callback only stores the message pointer, and update applies it. Only the latest message
  // is held, so an older one is replaced before it is ever applied.
  subscription_ = get_node()->create_subscription<Commands>(
    "~/commands", rclcpp::SystemDefaultsQoS(),
    [this](const std::shared_ptr<Commands> msg) {commands_.writeFromNonRT(msg);});
  RCLCPP_INFO(get_node()->get_logger(), "configure successful");
  return controller_interface::CallbackReturn::SUCCESS;
}

controller_interface::CallbackReturn ForwardCommandController::on_activate(const rclcpp_lifecycle::State &)
{
  // A mismatch here would leave some joint without an interface, so activation fails instead.
  if (command_interfaces_.size() != joints_.size()) {
    RCLCPP_ERROR(
      get_node()->get_logger(), "Expected %zu command interfaces, got %zu", joints_.size(),
      command_interfaces_.size());
    return controller_interface::CallbackReturn::ERROR;
  }
  // A command of an earlier activation must not move the arm again.
  commands_.writeFromNonRT(std::shared_ptr<Commands>());
  return controller_interface::CallbackReturn::SUCCESS;
}

controller_interface::CallbackReturn ForwardCommandController::on_deactivate(const rclcpp_lifecycle::State &)
{
  commands_.writeFromNonRT(std::shared_ptr<Commands>());
  return controller_interface::CallbackReturn::SUCCESS;
}

controller_interface::return_type ForwardCommandController::update(const rclcpp::Time &, const rclcpp::Duration &)
{
  // Copying the shared pointer keeps this cycle's message alive even if the subscription writes a
  // newer one meanwhile.
  const auto commands = *commands_.readFromRT();
  // The pointer is null until a message arrives after activation, and until then the interfaces
  // keep whatever values they had.
  if (!commands) {
    return controller_interface::return_type::OK;
  }
  // A message of the wrong length, e.g. 5 values for 6 interfaces, writes nothing and is logged at
  // most once per second. It stays held, so every cycle returns ERROR until a message of the right
  // length replaces it.
  if (commands->data.size() != command_interfaces_.size()) {
    RCLCPP_ERROR_THROTTLE(
      get_node()->get_logger(), *get_node()->get_clock(), 1000,
      "command size (%zu) does not match number of interfaces (%zu)", commands->data.size(),
      command_interfaces_.size());
    return controller_interface::return_type::ERROR;
  }
  for (std::size_t i = 0; i < command_interfaces_.size(); ++i) {
    command_interfaces_[i].set_value(commands->data[i]);
  }
  return controller_interface::return_type::OK;
}

}  // namespace zelvar_system_tests

// Registers the class with pluginlib, so the controller manager can load it by its type name.
PLUGINLIB_EXPORT_CLASS(zelvar_system_tests::ForwardCommandController, controller_interface::ControllerInterface)
