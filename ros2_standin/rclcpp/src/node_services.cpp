/*
 * Registers a node's clients and services with a callback group and resolves service names through
 * the node base. Both add methods get their group from group_in_node, which falls back to the
 * node's default group when none is given and throws when the given group is not in this node.
 * They then add the entity as a waitable and notify the context's wake signal.
 */
#include <stdexcept>
#include <string>

#include "rclcpp/node_interfaces/node_services.hpp"

namespace rclcpp
{
namespace node_interfaces
{

namespace
{

rclcpp::CallbackGroup::SharedPtr group_in_node(NodeBaseInterface * node_base,
  rclcpp::CallbackGroup::SharedPtr group, const char * error)
{
  if (!group) {
    return node_base->get_default_callback_group();
  }
  if (!node_base->callback_group_in_node(group)) {
    throw std::runtime_error(error);
  }
  return group;
}

}  // namespace

NodeServices::NodeServices(rclcpp::node_interfaces::NodeBaseInterface * node_base) : node_base_(node_base) {}
NodeServices::~NodeServices() = default;

void NodeServices::add_client(rclcpp::ClientBase::SharedPtr client_base_ptr, rclcpp::CallbackGroup::SharedPtr group)
{
  group_in_node(node_base_, group, "Cannot create client, group not in node.")->add_waitable(client_base_ptr);
  node_base_->get_context()->get_wake_signal().notify();
}

void NodeServices::add_service(rclcpp::ServiceBase::SharedPtr service_base_ptr,
  rclcpp::CallbackGroup::SharedPtr group)
{
  group_in_node(node_base_, group, "Cannot create service, group not in node.")->add_waitable(service_base_ptr);
  node_base_->get_context()->get_wake_signal().notify();
}

std::string NodeServices::resolve_service_name(const std::string & name, bool only_expand) const
{
  // This is the same call as NodeTopics::resolve_topic_name except for the second argument, which
  // is true here and false there.
  return node_base_->resolve_topic_or_service_name(name, true, only_expand);
}

}  // namespace node_interfaces
}  // namespace rclcpp
