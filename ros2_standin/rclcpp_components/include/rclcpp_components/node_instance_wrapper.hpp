/*
 * Holds a node of any class as std::shared_ptr<void>, which keeps the node alive with the deleter
 * of its real type, plus a getter that turns that pointer back into the node's base interface;
 * NodeFactoryTemplate fills both.
 */
#ifndef RCLCPP_COMPONENTS__NODE_INSTANCE_WRAPPER_HPP_
#define RCLCPP_COMPONENTS__NODE_INSTANCE_WRAPPER_HPP_

#include <functional>
#include <memory>

#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp_components
{

// Owns a node of any class and reaches its base interface.
class NodeInstanceWrapper
{
public:
  using NodeBaseInterfaceGetter = std::function<
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr(const std::shared_ptr<void> &)>;

  // An empty wrapper has no getter, so calling get_node_base_interface on it throws
  // std::bad_function_call.
  NodeInstanceWrapper() : node_instance_(nullptr) {}

  NodeInstanceWrapper(std::shared_ptr<void> node_instance, NodeBaseInterfaceGetter node_base_interface_getter)
  : node_instance_(node_instance), node_base_interface_getter_(node_base_interface_getter) {}

  const std::shared_ptr<void> get_node_instance() const {return node_instance_;}

  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface()
  {
    // With the getter NodeFactoryTemplate binds, this argument is ignored and the node copy bound
    // into the getter is used.
    return node_base_interface_getter_(node_instance_);
  }

private:
  std::shared_ptr<void> node_instance_;
  NodeBaseInterfaceGetter node_base_interface_getter_;
};

}  // namespace rclcpp_components

#endif  // RCLCPP_COMPONENTS__NODE_INSTANCE_WRAPPER_HPP_
