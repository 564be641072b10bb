// Components for the tests: one that publishes a latched greeting (its name and the arguments it was given), one
// whose constructor fails.
#include <memory>
#include <stdexcept>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/register_node_macro.hpp"
#include "std_msgs/msg/string.hpp"

namespace test_components
{

class Talker : public rclcpp::Node
{
public:
  explicit Talker(const rclcpp::NodeOptions & options) : Node("talker", options)
  {
    publisher_ = create_publisher<std_msgs::msg::String>("~/greeting",
        rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
    std_msgs::msg::String message;
    message.data = "hello from " + std::string(get_fully_qualified_name());
    for (const auto & argument : options.arguments()) {
      message.data += " " + argument;
    }
    publisher_->publish(message);
  }

private:
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr publisher_;
};

class Faulty : public rclcpp::Node
{
public:
  explicit Faulty(const rclcpp::NodeOptions & options) : Node("faulty", options)
  {
    throw std::runtime_error("faulty component refuses to start");
  }
};

}  // namespace test_components

RCLCPP_COMPONENTS_REGISTER_NODE(test_components::Talker)
RCLCPP_COMPONENTS_REGISTER_NODE(test_components::Faulty)
