/*
 * Wraps the creation of a typed subscription in a function object, so code that knows only
 * SubscriptionBase, the QoS and the topic name can build one later.
 */
#ifndef RCLCPP__SUBSCRIPTION_FACTORY_HPP_
#define RCLCPP__SUBSCRIPTION_FACTORY_HPP_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"

namespace rclcpp
{

// Makes a typed subscription for code that only knows SubscriptionBase (the node's topics interface).
struct SubscriptionFactory
{
  using SubscriptionFactoryFunction = std::function<rclcpp::SubscriptionBase::SharedPtr(
        rclcpp::node_interfaces::NodeBaseInterface * node_base,
        const std::string & topic_name,
        const rclcpp::QoS & qos)>;

  const SubscriptionFactoryFunction create_typed_subscription;
};

template<typename MessageT, typename CallbackT, typename AllocatorT,
  typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>,
  typename MessageMemoryStrategyT = typename SubscriptionT::MessageMemoryStrategyType>
SubscriptionFactory create_subscription_factory(CallbackT && callback,
  const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options,
  typename MessageMemoryStrategyT::SharedPtr msg_mem_strat)
{
  // The callback is normalised once here; the lambda below holds its own copy, and each
  // subscription it makes gets a further copy.
  AnySubscriptionCallback<MessageT, AllocatorT> any_subscription_callback;
  any_subscription_callback.set(std::forward<CallbackT>(callback));
  SubscriptionFactory factory {
    [options, msg_mem_strat, any_subscription_callback](
      rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
      const rclcpp::QoS & qos) -> rclcpp::SubscriptionBase::SharedPtr
    {
      // Every subscription made by one factory shares the same memory strategy pointer; with the
      // default SubscriptionT a null one is replaced by the default strategy in its constructor.
      return std::make_shared<SubscriptionT>(node_base, topic_name, qos, any_subscription_callback, options,
               msg_mem_strat);
    }
  };
  return factory;
}

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_FACTORY_HPP_
