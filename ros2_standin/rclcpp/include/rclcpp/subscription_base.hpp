/*
 * Declares the type-erased base of every subscription. It holds the topic name and one DDS reader
 * and serves the executor through the Waitable hooks. The typed subclass supplies create_message
 * to make an empty message and handle_message to run the callback on it.
 */
#ifndef RCLCPP__SUBSCRIPTION_BASE_HPP_
#define RCLCPP__SUBSCRIPTION_BASE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{

// Derives from enable_shared_from_this, so shared_from_this only works once the object is owned by
// a shared_ptr.
class SubscriptionBase : public rclcpp::Waitable, public std::enable_shared_from_this<SubscriptionBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(SubscriptionBase)

  SubscriptionBase(rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const rosidl_message_type_support_t & type_support, const std::string & topic_name,
    const rclcpp::QoS & qos);
  ~SubscriptionBase() override;

  const char * get_topic_name() const;
  // Publishers matched by the middleware, in this process or another.
  size_t get_publisher_count() const;
  rclcpp::QoS get_actual_qos() const;

  // Takes one message of the subscription's type without running the callback.
  bool take_type_erased(void * message_out, rclcpp::MessageInfo & message_info_out);

  virtual std::shared_ptr<void> create_message() = 0;
  virtual void handle_message(std::shared_ptr<void> & message, const rclcpp::MessageInfo & message_info) = 0;

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;

private:
  std::string topic_name_;
  std::unique_ptr<detail::DdsReader> reader_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_BASE_HPP_
