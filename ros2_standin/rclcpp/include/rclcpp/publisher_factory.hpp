/*
 * Wraps publisher construction in a std::function, so the node's topics interface can build a
 * PublisherT from a node base, topic and QoS while only seeing PublisherBase.
 * create_publisher_factory captures the options by value, so the factory stays usable after the
 * caller's options go out of scope.
 */
#ifndef RCLCPP__PUBLISHER_FACTORY_HPP_
#define RCLCPP__PUBLISHER_FACTORY_HPP_

#include <functional>
#include <memory>
#include <string>

#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

// Makes a typed publisher for code that only knows PublisherBase (the node's topics interface).
struct PublisherFactory
{
  using PublisherFactoryFunction = std::function<rclcpp::PublisherBase::SharedPtr(
        rclcpp::node_interfaces::NodeBaseInterface * node_base,
        const std::string & topic_name,
        const rclcpp::QoS & qos)>;

  // Being const, the member is set once by aggregate initialization, which also makes
  // PublisherFactory non-assignable.
  const PublisherFactoryFunction create_typed_publisher;
};

template<typename MessageT, typename AllocatorT, typename PublisherT>
PublisherFactory create_publisher_factory(const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
{
  PublisherFactory factory {
    [options](rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
      const rclcpp::QoS & qos) -> std::shared_ptr<PublisherT>
    {
      // PublisherT must be constructible from (node_base, topic_name, qos, options), as Publisher
      // is. The shared_ptr<PublisherT> converts to the base SharedPtr that the function type
      // returns.
      return std::make_shared<PublisherT>(node_base, topic_name, qos, options);
    }
  };
  return factory;
}

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_FACTORY_HPP_
