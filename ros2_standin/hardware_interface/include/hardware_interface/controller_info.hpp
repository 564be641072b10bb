#ifndef HARDWARE_INTERFACE__CONTROLLER_INFO_HPP_
#define HARDWARE_INTERFACE__CONTROLLER_INFO_HPP_

#include <string>
#include <vector>

namespace hardware_interface
{

// What the controller manager keeps of a loaded controller.
struct ControllerInfo
{
  std::string name;
  std::string type;
  // The command interfaces the controller holds while it is active.
  std::vector<std::string> claimed_interfaces;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__CONTROLLER_INFO_HPP_
