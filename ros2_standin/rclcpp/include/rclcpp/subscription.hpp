/*
 * Declares the typed subscription. AnySubscriptionCallback turns each accepted callback signature
 * into one stored function taking the message as shared_ptr plus the message info, so the rest of
 * the code has a single way to call it. Subscription keeps that callback together with its options
 * and a message memory strategy. create_message hands out a message object from the strategy, and
 * handle_message casts a filled message back to MessageT and dispatches it.
 */
#ifndef RCLCPP__SUBSCRIPTION_HPP_
#define RCLCPP__SUBSCRIPTION_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/message_memory_strategy.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

namespace rclcpp
{

// Holds a subscription callback of any of the signatures ROS 2 accepts: the message as const reference,
// unique_ptr, shared_ptr or shared_ptr to const, each optionally followed by `const rclcpp::MessageInfo &`.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class AnySubscriptionCallback
{
public:
  using Function = std::function<void (std::shared_ptr<MessageT>, const rclcpp::MessageInfo &)>;

  AnySubscriptionCallback() = default;

  template<typename CallbackT>
  AnySubscriptionCallback & set(CallbackT callback)
  {
    using Info = const rclcpp::MessageInfo &;
    // Tried in order, so a callable that fits several signatures, such as a generic lambda, gets
    // the first one that fits.
    if constexpr (std::is_invocable_v<CallbackT, const MessageT &>) {
      callback_ = [callback](std::shared_ptr<MessageT> m, Info) mutable {callback(*m);};
    } else if constexpr (std::is_invocable_v<CallbackT, std::shared_ptr<MessageT>>) {
      callback_ = [callback](std::shared_ptr<MessageT> m, Info) mutable {callback(std::move(m));};
    } else if constexpr (std::is_invocable_v<CallbackT, std::unique_ptr<MessageT>>) {
      // The message is moved out of the shared object into a new one, so anyone else holding the
      // same shared_ptr sees moved-from contents.
      callback_ = [callback](std::shared_ptr<MessageT> m, Info) mutable {
          callback(std::make_unique<MessageT>(std::move(*m)));
        };
    } else if constexpr (std::is_invocable_v<CallbackT, const MessageT &, Info>) {
      callback_ = [callback](std::shared_ptr<MessageT> m, Info i) mutable {callback(*m, i);};
    } else if constexpr (std::is_invocable_v<CallbackT, std::shared_ptr<MessageT>, Info>) {
      callback_ = [callback](std::shared_ptr<MessageT> m, Info i) mutable {callback(std::move(m), i);};
    } else if constexpr (std::is_invocable_v<CallbackT, std::unique_ptr<MessageT>, Info>) {
      callback_ = [callback](std::shared_ptr<MessageT> m, Info i) mutable {
          callback(std::make_unique<MessageT>(std::move(*m)), i);
        };
    } else {
      // Depends on CallbackT, so it only fires when no signature above fits.
      static_assert(sizeof(CallbackT) == 0, "unsupported subscription callback signature");
    }
    return *this;
  }

  // Called before set, callback_ is an empty std::function, and calling that throws
  // std::bad_function_call.
  void dispatch(std::shared_ptr<MessageT> message, const rclcpp::MessageInfo & message_info)
  {
    callback_(std::move(message), message_info);
  }

private:
  Function callback_;
};

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Subscription)

  using MessageUniquePtr = std::unique_ptr<MessageT>;
  using ConstMessageSharedPtr = std::shared_ptr<const MessageT>;
  using MessageMemoryStrategyType = message_memory_strategy::MessageMemoryStrategy<MessageT, AllocatorT>;

  // A null memory strategy is replaced by MessageMemoryStrategyType::create_default().
  Subscription(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const rclcpp::QoS & qos, AnySubscriptionCallback<MessageT, AllocatorT> callback,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options,
    typename MessageMemoryStrategyType::SharedPtr message_memory_strategy = nullptr)
  : SubscriptionBase(node_base,
      *rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>(), topic_name, qos),
    callback_(std::move(callback)), options_(options),
    message_memory_strategy_(message_memory_strategy ? message_memory_strategy :
      MessageMemoryStrategyType::create_default())
  {}

  bool take(MessageT & message_out, rclcpp::MessageInfo & message_info_out)
  {
    return this->take_type_erased(&message_out, message_info_out);
  }

  std::shared_ptr<void> create_message() override {return message_memory_strategy_->borrow_message();}

  void handle_message(std::shared_ptr<void> & message, const rclcpp::MessageInfo & message_info) override
  {
    // Unchecked cast: the message must have come from this subscription's create_message.
    callback_.dispatch(std::static_pointer_cast<MessageT>(message), message_info);
  }

private:
  AnySubscriptionCallback<MessageT, AllocatorT> callback_;
  // Kept as a copy, so later changes to the caller's options object have no effect here.
  const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> options_;
  typename MessageMemoryStrategyType::SharedPtr message_memory_strategy_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_HPP_
