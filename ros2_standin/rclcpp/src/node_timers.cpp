/*
 * Attaches timers to a node. A given callback group must be in the node or a runtime_error is
 * thrown, a null group is replaced by the node's default group, and the timer is then added to
 * that group as a waitable before the wake signal is notified.
 */
#include <stdexcept>

#include "rclcpp/node_interfaces/node_timers.hpp"

namespace rclcpp
{
namespace node_interfaces
{

NodeTimers::NodeTimers(rclcpp::node_interfaces::NodeBaseInterface * node_base) : node_base_(node_base) {}
NodeTimers::~NodeTimers() = default;

void NodeTimers::add_timer(rclcpp::TimerBase::SharedPtr timer, rclcpp::CallbackGroup::SharedPtr callback_group)
{
  if (callback_group) {
    if (!node_base_->callback_group_in_node(callback_group)) {
      throw std::runtime_error("Cannot create timer, group not in node.");
    }
  } else {
    callback_group = node_base_->get_default_callback_group();
  }
  callback_group->add_waitable(timer);
  node_base_->get_context()->get_wake_signal().notify();  // executors recompute their wake-up time
}

}  // namespace node_interfaces
}  // namespace rclcpp
