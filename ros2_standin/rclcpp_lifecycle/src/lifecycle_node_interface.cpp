/*
 * Supplies the default transition callbacks. Each ignores the previous state and returns SUCCESS,
 * so a callback that is neither overridden nor replaced always hands SUCCESS to the state
 * machine's outcome lookup; LifecycleNode overrides on_activate and on_deactivate to switch
 * managed entities.
 */
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"

namespace rclcpp_lifecycle
{
namespace node_interfaces
{

using CallbackReturn = LifecycleNodeInterface::CallbackReturn;

CallbackReturn LifecycleNodeInterface::on_configure(const State &) {return CallbackReturn::SUCCESS;}
CallbackReturn LifecycleNodeInterface::on_cleanup(const State &) {return CallbackReturn::SUCCESS;}
CallbackReturn LifecycleNodeInterface::on_shutdown(const State &) {return CallbackReturn::SUCCESS;}
CallbackReturn LifecycleNodeInterface::on_activate(const State &) {return CallbackReturn::SUCCESS;}
CallbackReturn LifecycleNodeInterface::on_deactivate(const State &) {return CallbackReturn::SUCCESS;}
CallbackReturn LifecycleNodeInterface::on_error(const State &) {return CallbackReturn::SUCCESS;}

}  // namespace node_interfaces
}  // namespace rclcpp_lifecycle
