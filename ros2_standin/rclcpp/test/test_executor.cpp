// The executor: timers, shutdown from inside a callback, cancel, spin_once/spin_some and futures.
#include <atomic>
#include <csignal>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"

namespace
{

using namespace std::chrono_literals;

class NodeFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("executor_test");
  }
  void TearDown() override
  {
    node_.reset();
    rclcpp::shutdown();
  }
  rclcpp::Node::SharedPtr node_;
};

TEST_F(NodeFixture, ShutdownInsideATimerCallbackEndsSpin)
{
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  auto timer = node_->create_wall_timer(50ms, [&]() {
        if (++calls == 3) {
          rclcpp::shutdown();
        }
      });
  rclcpp::spin(node_);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(calls, 3);
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(rclcpp::ok());
}

TEST_F(NodeFixture, TimersKeepTheirPeriodAndCanBeCanceledAndReset)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  int fast = 0;
  int slow = 0;
  auto fast_timer = node_->create_wall_timer(20ms, [&]() {++fast;});
  auto slow_timer = node_->create_wall_timer(std::chrono::duration<double>(0.1),
      [&](rclcpp::TimerBase & timer) {
        ++slow;
        timer.cancel();
      });
  auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(50ms);
  }
  EXPECT_GE(fast, 10);
  EXPECT_LE(fast, 26);
  EXPECT_EQ(slow, 1);
  EXPECT_TRUE(slow_timer->is_canceled());
  slow_timer->reset();
  EXPECT_FALSE(slow_timer->is_canceled());
  EXPECT_GT(slow_timer->time_until_trigger(), 50ms);
  EXPECT_THROW(node_->create_wall_timer(-1ms, []() {}), std::invalid_argument);
}

TEST_F(NodeFixture, CancelFromAnotherThreadEndsSpin)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  std::thread stopper([&]() {
      std::this_thread::sleep_for(100ms);
      executor.cancel();
    });
  executor.spin();
  stopper.join();
  EXPECT_TRUE(rclcpp::ok());
  rclcpp::executors::SingleThreadedExecutor other;
  EXPECT_THROW(other.add_node(node_), std::runtime_error);  // still served by the first
}

TEST_F(NodeFixture, ShutdownFromAnotherThreadWakesAnIdleSpin)
{
  std::thread stopper([]() {
      std::this_thread::sleep_for(100ms);
      rclcpp::shutdown();
    });
  auto start = std::chrono::steady_clock::now();
  rclcpp::spin(node_);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(NodeFixture, SpinUntilFutureCompleteReportsSuccessAndTimeout)
{
  std::promise<int> promise;
  auto future = promise.get_future().share();
  auto timer = node_->create_wall_timer(30ms, [&]() {promise.set_value(1);});
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  timer->cancel();
  std::promise<int> never;
  auto never_future = never.get_future().share();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, never_future, 200ms),
    rclcpp::FutureReturnCode::TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST_F(NodeFixture, ContextSleepIsInterruptedByShutdown)
{
  std::thread stopper([]() {
      std::this_thread::sleep_for(50ms);
      rclcpp::shutdown();
    });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rclcpp::sleep_for(10s));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Signals, SigintShutsTheDefaultContextDown)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("signal_test");
  std::thread raiser([]() {
      std::this_thread::sleep_for(100ms);
      std::raise(SIGINT);
    });
  rclcpp::spin(node);
  raiser.join();
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");
  rclcpp::shutdown();
}

}  // namespace
