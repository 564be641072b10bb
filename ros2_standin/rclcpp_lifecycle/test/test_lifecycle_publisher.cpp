// Lifecycle publishers: gated by activation, switched by the default on_activate/on_deactivate only, never gated
// when used through the plain publisher type.
#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "rcutils/logging.h"
#include "std_msgs/msg/int32.hpp"

namespace
{

using namespace std::chrono_literals;
using rclcpp_lifecycle::LifecycleNode;
using std_msgs::msg::Int32;

std::mutex g_log_mutex;
std::vector<std::string> g_warnings;

void capture_warnings(const rcutils_log_location_t *, int severity, const char *, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  if (severity != RCUTILS_LOG_SEVERITY_WARN) {
    return;
  }
  char buffer[512];
  va_list copy;
  va_copy(copy, *args);
  vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_warnings.emplace_back(buffer);
}

class PublisherFixture : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override
  {
    // An unconfigured lifecycle node: its subscriptions are not managed and deliver in every state.
    listener_ = std::make_shared<LifecycleNode>("listener", rclcpp::NodeOptions(), false);
    subscription_ = listener_->create_subscription<Int32>("/gated", rclcpp::QoS(10),
        [this](const Int32 & msg) {received_.push_back(msg.data);});
    executor_.add_node(listener_->get_node_base_interface());
  }

  // Sends a marker through the ungated base type and waits (bounded) until it arrives: everything sent before it
  // on the same writer has arrived by then.
  std::vector<int> received_up_to_marker(const std::shared_ptr<rclcpp::Publisher<Int32>> & publisher)
  {
    Int32 marker;
    marker.data = -1;
    // Let discovery match the writer and the reader first.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (publisher->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      executor_.spin_some(10ms);
    }
    publisher->publish(marker);
    while (std::chrono::steady_clock::now() < deadline &&
      (received_.empty() || received_.back() != -1))
    {
      executor_.spin_some(10ms);
    }
    auto result = received_;
    received_.clear();
    return result;
  }

  rclcpp::executors::SingleThreadedExecutor executor_;
  LifecycleNode::SharedPtr listener_;
  rclcpp::Subscription<Int32>::SharedPtr subscription_;
  std::vector<int> received_;
};

Int32 value(int data)
{
  Int32 msg;
  msg.data = data;
  return msg;
}

TEST_F(PublisherFixture, SendsOnlyWhileActivatedAndWarnsOncePerActivation)
{
  auto node = std::make_shared<LifecycleNode>("talker", rclcpp::NodeOptions(), false);
  auto publisher = node->create_publisher<Int32>("/gated", rclcpp::QoS(10));
  std::shared_ptr<rclcpp::Publisher<Int32>> plain = publisher;
  EXPECT_FALSE(publisher->is_activated());

  rcutils_logging_set_output_handler(capture_warnings);
  publisher->publish(value(1));
  publisher->publish(std::make_unique<Int32>(value(2)));
  plain->publish(value(3));  // the base type's publish is not gated
  EXPECT_EQ(received_up_to_marker(plain), (std::vector<int>{3, -1}));

  node->configure();
  node->activate();
  EXPECT_TRUE(publisher->is_activated());
  publisher->publish(value(4));
  publisher->publish(std::make_unique<Int32>(value(5)));
  EXPECT_EQ(received_up_to_marker(plain), (std::vector<int>{4, 5, -1}));

  node->deactivate();
  EXPECT_FALSE(publisher->is_activated());
  publisher->publish(value(6));
  EXPECT_EQ(received_up_to_marker(plain), (std::vector<int>{-1}));
  rcutils_logging_set_output_handler(rcutils_logging_console_output_handler);

  std::lock_guard<std::mutex> lock(g_log_mutex);
  const std::string warning =
    "Trying to publish message on the topic '/gated', but the publisher is not activated";
  EXPECT_EQ(g_warnings, (std::vector<std::string>{warning, warning}));
}

// A node that takes over on_activate without calling the base: its publishers stay off.
class OwnActivation : public LifecycleNode
{
public:
  OwnActivation() : LifecycleNode("own_activation", rclcpp::NodeOptions(), false) {}
  CallbackReturn on_activate(const rclcpp_lifecycle::State &) override {return CallbackReturn::SUCCESS;}
};

TEST_F(PublisherFixture, OnlyTheBaseCallbacksSwitchManagedPublishers)
{
  OwnActivation overriding;
  auto not_switched = overriding.create_publisher<Int32>("/a", rclcpp::QoS(1));
  overriding.configure();
  overriding.activate();
  EXPECT_FALSE(not_switched->is_activated());

  LifecycleNode registered("registered_activation", rclcpp::NodeOptions(), false);
  auto also_not_switched = registered.create_publisher<Int32>("/b", rclcpp::QoS(1));
  registered.register_on_activate([](const rclcpp_lifecycle::State &) {
      return LifecycleNode::CallbackReturn::SUCCESS;
    });
  registered.configure();
  registered.activate();
  EXPECT_FALSE(also_not_switched->is_activated());
  also_not_switched->on_activate();  // switched by hand
  EXPECT_TRUE(also_not_switched->is_activated());

  LifecycleNode plain("plain_activation", rclcpp::NodeOptions(), false);
  auto switched = plain.create_publisher<Int32>("/c", rclcpp::QoS(1));
  auto dropped = plain.create_publisher<Int32>("/d", rclcpp::QoS(1));
  dropped.reset();  // a publisher gone before activation is skipped
  plain.configure();
  plain.activate();
  EXPECT_TRUE(switched->is_activated());
}

}  // namespace
