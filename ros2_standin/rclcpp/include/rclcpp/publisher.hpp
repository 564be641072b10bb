#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <memory>
#include <string>

#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

namespace rclcpp
{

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

  virtual void publish(std::unique_ptr<MessageT, MessageDeleter> msg)
  {
    this->publish_type_erased(msg.get());
  }

  virtual void publish(const MessageT & msg)
  {
    this->publish_type_erased(&msg);
  }

  std::shared_ptr<MessageAllocator> get_allocator() const {return std::make_shared<MessageAllocator>();}

protected:
  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
