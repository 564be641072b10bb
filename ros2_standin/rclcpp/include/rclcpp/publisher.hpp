/*
 * Defines a typed publisher over PublisherBase. The constructor looks up the introspection type
 * support for MessageT and hands it to the base, and each publish overload passes the message's
 * address on to publish_type_erased. The enable_if conditions accept only MessageT itself, and
 * only as a ROS message, so publishing any other type fails to compile instead of converting.
 */
#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rosidl_runtime_cpp/traits.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

namespace rclcpp
{

// AllocatorT is used only for the allocator aliases and the options type.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase
{
public:
  using MessageAllocatorTraits = std::allocator_traits<typename std::allocator_traits<AllocatorT>::template
      rebind_alloc<MessageT>>;
  using MessageAllocator = typename MessageAllocatorTraits::allocator_type;
  using MessageDeleter = std::default_delete<MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  Publisher(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const rclcpp::QoS & qos, const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
  : PublisherBase(node_base, topic,
      *rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>(), qos),
    options_(options)
  {}

  ~Publisher() override = default;

  // Not virtual, as in ROS 2: a derived publisher's own publish (a lifecycle publisher's) hides these, and a call
  // through a plain rclcpp::Publisher reaches these whatever the object is.
  template<typename T>
  std::enable_if_t<rosidl_generator_traits::is_message<T>::value && std::is_same<T, MessageT>::value>
  publish(std::unique_ptr<T, MessageDeleter> msg)
  {
    // msg stays owned by this call and is freed when it returns, after publish_type_erased has
    // used the raw pointer.
    this->publish_type_erased(msg.get());
  }

  template<typename T>
  std::enable_if_t<rosidl_generator_traits::is_message<T>::value && std::is_same<T, MessageT>::value>
  publish(const T & msg)
  {
    // Passes the caller's object by address; the caller keeps ownership.
    this->publish_type_erased(&msg);
  }

  // Each call returns a new default-constructed allocator.
  std::shared_ptr<MessageAllocator> get_allocator() const {return std::make_shared<MessageAllocator>();}

protected:
  // A const copy of the options, taken at construction.
  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
