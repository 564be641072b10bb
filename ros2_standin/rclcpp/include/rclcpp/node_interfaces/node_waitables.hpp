/*
 * Implements the waitables interface for one node over a raw pointer to the node's base interface.
 * remove_waitable is declared noexcept, so a throw escaping it cannot reach the caller as an
 * exception; instead it ends the program through std::terminate.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_WAITABLES_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_WAITABLES_HPP_

#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

class NodeWaitables : public NodeWaitablesInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeWaitables)

  explicit NodeWaitables(rclcpp::node_interfaces::NodeBaseInterface * node_base);
  ~NodeWaitables() override;

  void add_waitable(rclcpp::Waitable::SharedPtr waitable_base_ptr, rclcpp::CallbackGroup::SharedPtr group) override;
  void remove_waitable(rclcpp::Waitable::SharedPtr waitable_ptr,
    rclcpp::CallbackGroup::SharedPtr group) noexcept override;

private:
  // Copying is disabled, as for the other node interfaces.
  RCLCPP_DISABLE_COPY(NodeWaitables)

  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_WAITABLES_HPP_
