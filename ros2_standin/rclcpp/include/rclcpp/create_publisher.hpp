/*
 * Creates a publisher on any node kind. The node's topics interface builds the publisher from a
 * factory made from the options, then registers it with the options' callback group. The base
 * pointer it returns is cast down to PublisherT.
 */
#ifndef RCLCPP__CREATE_PUBLISHER_HPP_
#define RCLCPP__CREATE_PUBLISHER_HPP_

#include <memory>
#include <string>

#include "rclcpp/node_interfaces/get_node_topics_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_factory.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

// A publisher on any node kind (through its topics interface).
template<typename MessageT, typename AllocatorT = std::allocator<void>,
  typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>, typename NodeT>
std::shared_ptr<PublisherT> create_publisher(NodeT && node, const std::string & topic_name,
  const rclcpp::QoS & qos,
  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options =
  rclcpp::PublisherOptionsWithAllocator<AllocatorT>())
{
  auto node_topics = rclcpp::node_interfaces::get_node_topics_interface(node);
  auto publisher = node_topics->create_publisher(topic_name,
      rclcpp::create_publisher_factory<MessageT, AllocatorT, PublisherT>(options), qos);
  node_topics->add_publisher(publisher, options.callback_group);
  // The topics interface hands back a base pointer; dynamic_pointer_cast gives null rather than
  // throwing when the object is not a PublisherT.
  return std::dynamic_pointer_cast<PublisherT>(publisher);
}

}  // namespace rclcpp

#endif  // RCLCPP__CREATE_PUBLISHER_HPP_
