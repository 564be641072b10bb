/*
 * Creates and registers a node's publishers and subscriptions and resolves topic names. Creation
 * is handed to the typed factory together with the node base, and registration is a separate step.
 * add_subscription checks or defaults the callback group, adds the subscription as a waitable and
 * notifies the context's wake signal. add_publisher only validates a group if one was given. The
 * timers interface is only stored and handed back by its getter.
 */
#include <stdexcept>
#include <string>

#include "rclcpp/node_interfaces/node_topics.hpp"

namespace rclcpp
{
namespace node_interfaces
{

NodeTopics::NodeTopics(rclcpp::node_interfaces::NodeBaseInterface * node_base,
  rclcpp::node_interfaces::NodeTimersInterface * node_timers)
: node_base_(node_base), node_timers_(node_timers) {}

NodeTopics::~NodeTopics() = default;

rclcpp::PublisherBase::SharedPtr NodeTopics::create_publisher(const std::string & topic_name,
  const rclcpp::PublisherFactory & publisher_factory, const rclcpp::QoS & qos)
{
  // The factory receives the raw node base pointer, and nothing here adds the returned publisher
  // to a group; that is left to add_publisher.
  return publisher_factory.create_typed_publisher(node_base_, topic_name, qos);
}

void NodeTopics::add_publisher(rclcpp::PublisherBase::SharedPtr /*publisher*/,
  rclcpp::CallbackGroup::SharedPtr callback_group)
{
  // A publisher has no callbacks here; only the group is checked.
  if (callback_group && !node_base_->callback_group_in_node(callback_group)) {
    throw std::runtime_error("Cannot create publisher, callback group not in node.");
  }
}

rclcpp::SubscriptionBase::SharedPtr NodeTopics::create_subscription(const std::string & topic_name,
  const rclcpp::SubscriptionFactory & subscription_factory, const rclcpp::QoS & qos)
{
  return subscription_factory.create_typed_subscription(node_base_, topic_name, qos);
}

void NodeTopics::add_subscription(rclcpp::SubscriptionBase::SharedPtr subscription,
  rclcpp::CallbackGroup::SharedPtr callback_group)
{
  if (callback_group) {
    if (!node_base_->callback_group_in_node(callback_group)) {
      throw std::runtime_error("Cannot create subscription, callback group not in node.");
    }
  } else {
    callback_group = node_base_->get_default_callback_group();
  }
  // The group is the caller's group if it passed the check, or else the default group, so a
  // subscription always ends up in a group of this node.
  callback_group->add_waitable(subscription);
  node_base_->get_context()->get_wake_signal().notify();
}

rclcpp::node_interfaces::NodeBaseInterface * NodeTopics::get_node_base_interface() const {return node_base_;}

rclcpp::node_interfaces::NodeTimersInterface * NodeTopics::get_node_timers_interface() const
{
  return node_timers_;
}

std::string NodeTopics::resolve_topic_name(const std::string & name, bool only_expand) const
{
  // The false second argument is the only thing that separates this from
  // NodeServices::resolve_service_name.
  return node_base_->resolve_topic_or_service_name(name, false, only_expand);
}

}  // namespace node_interfaces
}  // namespace rclcpp
