/*
 * Adds and removes generic waitables on a node's callback groups, replacing a null group with the
 * node's default group. Adding throws for a group outside the node and notifies the wake signal.
 * Removal is noexcept, so a foreign group is ignored without error and no notification follows.
 */
#include <stdexcept>

#include "rclcpp/node_interfaces/node_waitables.hpp"

namespace rclcpp
{
namespace node_interfaces
{

NodeWaitables::NodeWaitables(rclcpp::node_interfaces::NodeBaseInterface * node_base) : node_base_(node_base) {}
NodeWaitables::~NodeWaitables() = default;

void NodeWaitables::add_waitable(rclcpp::Waitable::SharedPtr waitable_base_ptr,
  rclcpp::CallbackGroup::SharedPtr group)
{
  if (group) {
    if (!node_base_->callback_group_in_node(group)) {
      throw std::runtime_error("Cannot create waitable, group not in node.");
    }
  } else {
    group = node_base_->get_default_callback_group();
  }
  group->add_waitable(waitable_base_ptr);
  node_base_->get_context()->get_wake_signal().notify();
}

void NodeWaitables::remove_waitable(rclcpp::Waitable::SharedPtr waitable_ptr,
  rclcpp::CallbackGroup::SharedPtr group) noexcept
{
  if (group) {
    if (!node_base_->callback_group_in_node(group)) {
      // Returning quietly keeps the noexcept promise; the waitable stays wherever it was.
      return;
    }
  } else {
    group = node_base_->get_default_callback_group();
  }
  group->remove_waitable(waitable_ptr);
}

}  // namespace node_interfaces
}  // namespace rclcpp
