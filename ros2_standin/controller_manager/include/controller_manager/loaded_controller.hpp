#ifndef CONTROLLER_MANAGER__LOADED_CONTROLLER_HPP_
#define CONTROLLER_MANAGER__LOADED_CONTROLLER_HPP_

#include <string>
#include <vector>

#include "controller_interface/controller_interface_base.hpp"
#include "hardware_interface/controller_info.hpp"

namespace controller_manager
{

// A loaded controller: what the manager knows of it and the instance.
struct LoadedController
{
  hardware_interface::ControllerInfo info;
  controller_interface::ControllerInterfaceBaseSharedPtr c;
};

}  // namespace controller_manager

#endif  // CONTROLLER_MANAGER__LOADED_CONTROLLER_HPP_
