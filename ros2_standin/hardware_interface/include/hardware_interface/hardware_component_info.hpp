#ifndef HARDWARE_INTERFACE__HARDWARE_COMPONENT_INFO_HPP_
#define HARDWARE_INTERFACE__HARDWARE_COMPONENT_INFO_HPP_

#include <string>
#include <vector>

#include "rclcpp_lifecycle/state.hpp"

namespace hardware_interface
{

// What the resource manager knows of one loaded component.
struct HardwareComponentInfo
{
  std::string name;
  std::string type;
  std::string plugin_name;
  rclcpp_lifecycle::State state;
  std::vector<std::string> state_interfaces;
  std::vector<std::string> command_interfaces;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__HARDWARE_COMPONENT_INFO_HPP_
