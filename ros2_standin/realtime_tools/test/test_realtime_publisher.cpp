// The real-time publisher: handed-over messages arrive in order through its own thread; while a message is
// pending or the message is held elsewhere, trylock and tryPublish refuse at once and nothing is sent; right after
// an unlock, which wakes the publishing thread, a trylock can fail too.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "realtime_tools/realtime_publisher.hpp"
#include "std_msgs/msg/string.hpp"

namespace
{

using namespace std::chrono_literals;
using Text = std_msgs::msg::String;
using Publisher = realtime_tools::RealtimePublisher<Text>;

// What callers may use is what the real package offers: is_running() is not part of it.
template<typename T, typename = void>
struct CallableIsRunning : std::false_type {};
template<typename T>
struct CallableIsRunning<T, std::void_t<decltype(std::declval<const T &>().is_running())>> : std::true_type {};
static_assert(!CallableIsRunning<Publisher>::value, "is_running() is private");
struct PublicIsRunning {bool is_running() const {return true;}};
static_assert(CallableIsRunning<PublicIsRunning>::value, "the detector sees a public member");

class RealtimePublisherFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    executor_.emplace();
    node_ = std::make_shared<rclcpp::Node>("realtime_publisher_test");
    executor_->add_node(node_);
    subscription_ = node_->create_subscription<Text>("rt_text", rclcpp::QoS(100).reliable(),
        [this](const Text & m) {received_.push_back(m.data);});
    rt_pub_ = std::make_unique<Publisher>(node_->create_publisher<Text>("rt_text", rclcpp::QoS(100).reliable()));
  }
  void TearDown() override
  {
    rt_pub_.reset();
    executor_->remove_node(node_);
    subscription_.reset();
    node_.reset();
    executor_.reset();
    rclcpp::shutdown();
  }

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_->spin_once(10ms);
    }
    return condition();
  }

  // Waits (bounded) until the publisher takes a message again.
  bool TrylockWithin(std::chrono::milliseconds bound)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (rt_pub_->trylock()) {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  rclcpp::Node::SharedPtr node_;
  // Made after init: an executor cannot be made on a context that was shut down (the test before).
  std::optional<rclcpp::executors::SingleThreadedExecutor> executor_;
  rclcpp::Subscription<Text>::SharedPtr subscription_;
  std::unique_ptr<Publisher> rt_pub_;
  std::vector<std::string> received_;
};

TEST_F(RealtimePublisherFixture, HandedOverMessagesArriveInOrder)
{
  // Wait until the subscription has matched, so that nothing handed over is lost to discovery.
  ASSERT_TRUE(SpinUntil([&] {
      if (rt_pub_->trylock()) {
        rt_pub_->msg_.data = "probe";
        rt_pub_->unlockAndPublish();
      }
      return !received_.empty();
    }));
  ASSERT_TRUE(TrylockWithin(2000ms));
  rt_pub_->unlock();

  for (const char * text : {"one", "two", "three"}) {
    ASSERT_TRUE(TrylockWithin(2000ms)) << text;
    rt_pub_->msg_.data = text;
    rt_pub_->unlockAndPublish();
  }
  ASSERT_TRUE(TrylockWithin(2000ms));
  rt_pub_->unlock();  // taken and given back: nothing is sent
  // Right after the unlock the publishing thread may still be looking at the message: tryPublish is refused
  // then, and is made again.
  Text four;
  four.data = "four";
  const auto deadline = std::chrono::steady_clock::now() + 2000ms;
  bool sent = false;
  while (!(sent = rt_pub_->tryPublish(four)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(sent);

  ASSERT_TRUE(SpinUntil([&] {return !received_.empty() && received_.back() == "four";}));
  std::vector<std::string> texts;
  for (const auto & text : received_) {
    if (text != "probe") {
      texts.push_back(text);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three", "four"}));
}

// unlock() wakes the publishing thread, which takes the message for a moment to look at it: a trylock() right
// after an unlock() can fail although nothing is pending, and succeeds again once the thread has looked. Nothing
// is sent.
TEST_F(RealtimePublisherFixture, TrylockRightAfterUnlockCanFail)
{
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(TrylockWithin(2000ms)) << i;
    rt_pub_->msg_.data = "given back";
    rt_pub_->unlock();
    if (rt_pub_->trylock()) {
      rt_pub_->unlock();
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  ASSERT_TRUE(TrylockWithin(2000ms));
  rt_pub_->unlock();
  SpinUntil([] {return false;}, 200ms);
  EXPECT_TRUE(received_.empty());
}

TEST_F(RealtimePublisherFixture, BusyPublisherRefusesAtOnceAndSendsNothing)
{
  // The message held by another thread: trylock and tryPublish fail without waiting.
  rt_pub_->lock();
  auto refused = std::async(std::launch::async, [&] {
        Text t;
        t.data = "refused";
        return std::make_pair(rt_pub_->trylock(), rt_pub_->tryPublish(t));
      }).get();
  EXPECT_FALSE(refused.first);
  EXPECT_FALSE(refused.second);
  rt_pub_->unlock();

  // A message handed over but not yet sent: the thread is stopped first, so it stays pending for good.
  rt_pub_->stop();
  ASSERT_TRUE(TrylockWithin(1000ms));
  rt_pub_->msg_.data = "pending";
  rt_pub_->unlockAndPublish();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(rt_pub_->trylock());
    Text t;
    t.data = "skipped";
    EXPECT_FALSE(rt_pub_->tryPublish(t));
  }
  SpinUntil([] {return false;}, 200ms);
  for (const auto & text : received_) {
    EXPECT_NE(text, "pending");
    EXPECT_NE(text, "skipped");
    EXPECT_NE(text, "refused");
  }
}

}  // namespace
