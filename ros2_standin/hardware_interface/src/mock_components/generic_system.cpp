/*
 * Runs a system plug-in without real hardware. on_init builds one entry for each state and each
 * command interface of every joint, sensor and gpio, and links each command to the state with the
 * same component and interface name. The two export methods hand out pointers to those entries.
 * Each read copies the values of linked commands into their states, and write does nothing.
 */
#include "mock_components/generic_system.hpp"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "pluginlib/class_list_macros.hpp"

namespace mock_components
{

namespace
{

double initial_value_or(const hardware_interface::InterfaceInfo & interface, double fallback)
{
  if (interface.initial_value.empty()) {
    return fallback;
  }
  // Unlike the parser's number check, trailing text is ignored here: "2.5rad" gives 2.5 and "rad"
  // gives the fallback.
  std::istringstream stream(interface.initial_value);
  stream.imbue(std::locale::classic());
  double value = fallback;
  stream >> value;
  return stream.fail() ? fallback : value;
}

}  // namespace

hardware_interface::CallbackReturn GenericSystem::on_init(const hardware_interface::HardwareInfo & info)
{
  // The base call fills info_, which the loops below read.
  if (hardware_interface::SystemInterface::on_init(info) != hardware_interface::CallbackReturn::SUCCESS) {
    return hardware_interface::CallbackReturn::ERROR;
  }
  // Clearing first lets a repeated on_init rebuild the entries instead of appending to them.
  states_.clear();
  commands_.clear();
  for (const auto * components : {&info_.joints, &info_.sensors, &info_.gpios}) {
    for (const auto & component : *components) {
      for (const auto & interface : component.state_interfaces) {
        states_.push_back({component.name, interface.name, initial_value_or(interface, 0.0)});
      }
      for (const auto & interface : component.command_interfaces) {
        commands_.push_back({component.name, interface.name,
            initial_value_or(interface, std::numeric_limits<double>::quiet_NaN())});
      }
    }
  }
  // There is no break in the search, so if two states share a command's name the last one wins. A
  // command such as joint1/velocity with no joint1/velocity state keeps -1.
  mirrored_state_.assign(commands_.size(), -1);
  for (size_t c = 0; c < commands_.size(); ++c) {
    for (size_t s = 0; s < states_.size(); ++s) {
      if (states_[s].prefix == commands_[c].prefix && states_[s].name == commands_[c].name) {
        mirrored_state_[c] = static_cast<int>(s);
      }
    }
  }
  return hardware_interface::CallbackReturn::SUCCESS;
}

std::vector<hardware_interface::StateInterface> GenericSystem::export_state_interfaces()
{
  std::vector<hardware_interface::StateInterface> interfaces;
  for (auto & state : states_) {
    // Each handle holds the address of an element. The vectors are not resized after on_init, so
    // the addresses stay valid until the next on_init.
    interfaces.emplace_back(state.prefix, state.name, &state.value);
  }
  return interfaces;
}

std::vector<hardware_interface::CommandInterface> GenericSystem::export_command_interfaces()
{
  std::vector<hardware_interface::CommandInterface> interfaces;
  for (auto & command : commands_) {
    interfaces.emplace_back(command.prefix, command.name, &command.value);
  }
  return interfaces;
}

hardware_interface::return_type GenericSystem::read(const rclcpp::Time &, const rclcpp::Duration &)
{
  for (size_t c = 0; c < commands_.size(); ++c) {
    // NaN marks a command that has not been written yet. Skipping it keeps the state's initial
    // value until a controller sets the command.
    if (mirrored_state_[c] >= 0 && !std::isnan(commands_[c].value)) {
      states_[static_cast<size_t>(mirrored_state_[c])].value = commands_[c].value;
    }
  }
  return hardware_interface::return_type::OK;
}

hardware_interface::return_type GenericSystem::write(const rclcpp::Time &, const rclcpp::Duration &)
{
  return hardware_interface::return_type::OK;
}

}  // namespace mock_components

PLUGINLIB_EXPORT_CLASS(mock_components::GenericSystem, hardware_interface::SystemInterface)
