/*
 * Creates a subscription on any node kind. The callback, options and message memory strategy go
 * into a factory. The node's topics interface builds the subscription from that factory and the
 * QoS, then registers it with the options' callback group. When msg_mem_strat is left out, the
 * default argument calls MessageMemoryStrategyT::create_default() anew on each call.
 */
#ifndef RCLCPP__CREATE_SUBSCRIPTION_HPP_
#define RCLCPP__CREATE_SUBSCRIPTION_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node_interfaces/get_node_topics_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_factory.hpp"
#include "rclcpp/subscription_options.hpp"

namespace rclcpp
{

// A subscription on any node kind (through its topics interface).
template<typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
  typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>,
  typename MessageMemoryStrategyT = typename SubscriptionT::MessageMemoryStrategyType, typename NodeT>
typename std::shared_ptr<SubscriptionT> create_subscription(NodeT && node, const std::string & topic_name,
  const rclcpp::QoS & qos, CallbackT && callback,
  const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
  rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>(),
  typename MessageMemoryStrategyT::SharedPtr msg_mem_strat = (MessageMemoryStrategyT::create_default()))
{
  auto node_topics = rclcpp::node_interfaces::get_node_topics_interface(node);
  // The callback is forwarded, so an rvalue callback may be moved into the factory and should not
  // be used by the caller afterwards.
  auto factory = rclcpp::create_subscription_factory<MessageT, CallbackT, AllocatorT, SubscriptionT,
      MessageMemoryStrategyT>(std::forward<CallbackT>(callback), options, msg_mem_strat);
  auto subscription = node_topics->create_subscription(topic_name, factory, qos);
  node_topics->add_subscription(subscription, options.callback_group);
  // Null instead of an exception when the built object is not a SubscriptionT, since
  // dynamic_pointer_cast does not throw.
  return std::dynamic_pointer_cast<SubscriptionT>(subscription);
}

}  // namespace rclcpp

#endif  // RCLCPP__CREATE_SUBSCRIPTION_HPP_
