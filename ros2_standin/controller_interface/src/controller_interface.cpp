/*
 * Defines the chaining members of the plain controller: it reports itself not chainable, refuses
 * chained mode, is never in it, and exports no reference interfaces.
 */
#include "controller_interface/controller_interface.hpp"

#include <vector>

namespace controller_interface
{

ControllerInterface::ControllerInterface() : ControllerInterfaceBase() {}

bool ControllerInterface::is_chainable() const {return false;}

std::vector<hardware_interface::CommandInterface> ControllerInterface::export_reference_interfaces()
{
  return {};
}

bool ControllerInterface::set_chained_mode(bool /*chained_mode*/) {return false;}

bool ControllerInterface::is_in_chained_mode() const {return false;}

}  // namespace controller_interface
