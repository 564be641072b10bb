#ifndef RCLCPP__PUBLISHER_BASE_HPP_
#define RCLCPP__PUBLISHER_BASE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

class PublisherBase : public std::enable_shared_from_this<PublisherBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(PublisherBase)

  PublisherBase(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const rosidl_message_type_support_t & type_support, const rclcpp::QoS & qos);
  virtual ~PublisherBase();

  const char * get_topic_name() const;
  size_t get_queue_size() const;
  // Subscriptions matched by the middleware, in this process or another.
  size_t get_subscription_count() const;
  size_t get_intra_process_subscription_count() const;
  rclcpp::QoS get_actual_qos() const;
  bool assert_liveliness() const;
  bool can_loan_messages() const {return false;}

protected:
  // Publishes a message of the publisher's type; after shutdown it does nothing, as in ROS 2.
  void publish_type_erased(const void * message);

private:
  std::shared_ptr<rclcpp::Context> context_;
  std::string topic_name_;
  std::unique_ptr<detail::DdsWriter> writer_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_BASE_HPP_
