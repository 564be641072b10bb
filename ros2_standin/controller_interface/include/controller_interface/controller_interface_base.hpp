#ifndef CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_BASE_HPP_
#define CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_BASE_HPP_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_command_interface.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"

namespace controller_interface
{

using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;

enum class return_type : std::uint8_t
{
  OK = 0,
  ERROR = 1,
};

// Which interfaces a controller claims: all there are, the ones named, or none.
enum class interface_configuration_type : std::uint8_t
{
  ALL = 0,
  INDIVIDUAL = 1,
  NONE = 2,
};

struct InterfaceConfiguration
{
  interface_configuration_type type;
  std::vector<std::string> names = {};
};

// The base of every controller: a lifecycle node of its own (without the lifecycle services), the interfaces the
// controller manager lends it, and the update it runs in the control loop.
class ControllerInterfaceBase : public rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface
{
public:
  ControllerInterfaceBase() = default;

  // Shuts the node down (unless finalized) while rclcpp is still running.
  virtual ~ControllerInterfaceBase();

  virtual InterfaceConfiguration command_interface_configuration() const = 0;
  virtual InterfaceConfiguration state_interface_configuration() const = 0;

  void assign_interfaces(std::vector<hardware_interface::LoanedCommandInterface> && command_interfaces,
    std::vector<hardware_interface::LoanedStateInterface> && state_interfaces);

  // Drops the loans (which releases the claims).
  void release_interfaces();

  // Creates the node, declares "update_rate" (0) and runs on_init. From then on the node's transitions call this
  // controller's on_* callbacks, which replaces the lifecycle node's own: its lifecycle publishers are not
  // activated with it.
  virtual return_type init(const std::string & controller_name, const std::string & namespace_ = "",
    const rclcpp::NodeOptions & node_options = rclcpp::NodeOptions()
    .allow_undeclared_parameters(true)
    .automatically_declare_parameters_from_overrides(true));

  // Reads "update_rate" when unconfigured, then configures the node.
  const rclcpp_lifecycle::State & configure();

  virtual CallbackReturn on_init() = 0;

  virtual return_type update(const rclcpp::Time & time, const rclcpp::Duration & period) = 0;

  // Throw std::runtime_error before init.
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> get_node();
  const rclcpp_lifecycle::State & get_state() const;

  unsigned int get_update_rate() const;

  // Declares the parameter with the default unless it is declared already; returns its value.
  template<typename ParameterT>
  auto auto_declare(const std::string & name, const ParameterT & default_value)
  {
    if (!node_->has_parameter(name)) {
      return node_->declare_parameter<ParameterT>(name, default_value);
    } else {
      return node_->get_parameter(name).get_value<ParameterT>();
    }
  }

  // Chaining of controllers (plain controllers are not chainable).
  virtual bool is_chainable() const = 0;
  virtual std::vector<hardware_interface::CommandInterface> export_reference_interfaces() = 0;
  virtual bool set_chained_mode(bool chained_mode) = 0;
  virtual bool is_in_chained_mode() const = 0;

protected:
  std::vector<hardware_interface::LoanedCommandInterface> command_interfaces_;
  std::vector<hardware_interface::LoanedStateInterface> state_interfaces_;
  unsigned int update_rate_ = 0;

private:
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node_;
};

using ControllerInterfaceBaseSharedPtr = std::shared_ptr<ControllerInterfaceBase>;

}  // namespace controller_interface

#endif  // CONTROLLER_INTERFACE__CONTROLLER_INTERFACE_BASE_HPP_
