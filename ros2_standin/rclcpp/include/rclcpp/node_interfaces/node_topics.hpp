/*
 * Implements the topics interface for one node from two raw pointers, to the node's base and
 * timers interfaces, which it does not own. Creation takes a type-erased factory, so typed
 * publishers and subscriptions are built here without this class knowing the message type. The
 * matching add call then places an endpoint into a callback group.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_TOPICS_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_TOPICS_HPP_

#include <string>

#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

class NodeTopics : public NodeTopicsInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeTopics)

  NodeTopics(rclcpp::node_interfaces::NodeBaseInterface * node_base,
    rclcpp::node_interfaces::NodeTimersInterface * node_timers);
  ~NodeTopics() override;

  // The factory's function receives the node base, the topic name and qos, and returns the typed
  // publisher as a PublisherBase.
  rclcpp::PublisherBase::SharedPtr create_publisher(const std::string & topic_name,
    const rclcpp::PublisherFactory & publisher_factory, const rclcpp::QoS & qos) override;
  void add_publisher(rclcpp::PublisherBase::SharedPtr publisher,
    rclcpp::CallbackGroup::SharedPtr callback_group) override;
  rclcpp::SubscriptionBase::SharedPtr create_subscription(const std::string & topic_name,
    const rclcpp::SubscriptionFactory & subscription_factory, const rclcpp::QoS & qos) override;
  void add_subscription(rclcpp::SubscriptionBase::SharedPtr subscription,
    rclcpp::CallbackGroup::SharedPtr callback_group) override;
  rclcpp::node_interfaces::NodeBaseInterface * get_node_base_interface() const override;
  rclcpp::node_interfaces::NodeTimersInterface * get_node_timers_interface() const override;
  // As with the services interface, a call through the base type uses the interface's default for
  // only_expand.
  std::string resolve_topic_name(const std::string & name, bool only_expand = false) const override;

private:
  RCLCPP_DISABLE_COPY(NodeTopics)

  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
  // Stored as a raw pointer like node_base_, so the timers interface is not owned here either.
  rclcpp::node_interfaces::NodeTimersInterface * node_timers_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_TOPICS_HPP_
