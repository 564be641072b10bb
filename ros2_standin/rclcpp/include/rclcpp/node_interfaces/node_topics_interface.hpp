/*
 * Abstract topics interface for a node. Publishers and subscriptions are made through factories,
 * so the caller chooses the typed class while the node supplies what the factory needs. Callers
 * can also reach the node's base and timers interfaces through it, and resolve topic names.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_TOPICS_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_TOPICS_INTERFACE_HPP_

#include <string>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_factory.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_factory.hpp"

namespace rclcpp
{
namespace node_interfaces
{

// Makes a node's publishers and subscriptions and puts them into its callback groups.
class NodeTopicsInterface
{
public:
  // Provides only the smart pointer aliases, with no make_shared helper, which suits an abstract
  // class that cannot be constructed.
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeTopicsInterface)

  virtual ~NodeTopicsInterface() = default;

  // The result has the base type, so getting back the typed publisher needs a cast to the class
  // the factory was made for.
  virtual rclcpp::PublisherBase::SharedPtr create_publisher(const std::string & topic_name,
    const rclcpp::PublisherFactory & publisher_factory, const rclcpp::QoS & qos) = 0;
  // No group: the node's default group. Throws std::runtime_error for a group of another node.
  virtual void add_publisher(rclcpp::PublisherBase::SharedPtr publisher,
    rclcpp::CallbackGroup::SharedPtr callback_group) = 0;

  // Same shape as create_publisher, taking a subscription factory instead.
  virtual rclcpp::SubscriptionBase::SharedPtr create_subscription(const std::string & topic_name,
    const rclcpp::SubscriptionFactory & subscription_factory, const rclcpp::QoS & qos) = 0;
  // Same group rule as add_publisher.
  virtual void add_subscription(rclcpp::SubscriptionBase::SharedPtr subscription,
    rclcpp::CallbackGroup::SharedPtr callback_group) = 0;

  // Returns raw pointers, so callers get access to these interfaces without sharing their
  // ownership.
  virtual rclcpp::node_interfaces::NodeBaseInterface * get_node_base_interface() const = 0;
  virtual rclcpp::node_interfaces::NodeTimersInterface * get_node_timers_interface() const = 0;

  // An override's own default for only_expand applies only to calls made through the derived type.
  virtual std::string resolve_topic_name(const std::string & name, bool only_expand = false) const = 0;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_TOPICS_INTERFACE_HPP_
