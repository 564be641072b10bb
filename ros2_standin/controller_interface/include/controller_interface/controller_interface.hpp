/*
 * Declares the plain controller, which cannot be chained. It marks the four chaining members of
 * ControllerInterfaceBase final, so a derived controller supplies only the two interface
 * configurations, on_init and update.
 */
#ifndef CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_HPP_
#define CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_HPP_

#include <memory>
#include <vector>

#include "controller_interface/controller_interface_base.hpp"
#include "hardware_interface/handle.hpp"

namespace controller_interface
{

// A controller that cannot be chained; plug-ins register with the base class name
// "controller_interface::ControllerInterface".
class ControllerInterface : public controller_interface::ControllerInterfaceBase
{
public:
  ControllerInterface();
  virtual ~ControllerInterface() = default;

  // Final, so no derived controller can turn chaining back on.
  bool is_chainable() const final;
  std::vector<hardware_interface::CommandInterface> export_reference_interfaces() final;
  bool set_chained_mode(bool chained_mode) final;
  bool is_in_chained_mode() const final;
};

using ControllerInterfaceSharedPtr = std::shared_ptr<ControllerInterface>;

}  // namespace controller_interface

#endif  // CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_HPP_
