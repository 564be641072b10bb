// The watch that tells activation's waits of a Ctrl-C while the context's shutdown is still held up by a
// pre-shutdown callback (as the controller manager's is by an activation through its service): the pause ends
// within a step of the signal with ROS still "ok", rclcpp's own handler still gets the signal (ROS shuts down once
// the callback lets go), only the signals rclcpp handles are watched, and the last watch puts rclcpp's handler back.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "zelvar_hardware/shutdown_signal_watch.hpp"
#include "zelvar_hardware/shutdown_wait.hpp"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvar_hardware::PauseUnlessShutDown;
using zelvar_hardware::ShutdownSignalWatch;

struct sigaction handler_of(int signum)
{
  struct sigaction current {};
  sigaction(signum, nullptr, &current);
  return current;
}

bool same_handler(const struct sigaction & a, const struct sigaction & b)
{
  return (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO) &&
         ((a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler);
}

bool wait_until(const std::function<bool()> & condition, std::chrono::milliseconds timeout)
{
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ShutdownSignalWatch, ASignalEndsThePauseWhileThePreShutdownCallbacksHoldTheShutdown)
{
  struct Case
  {
    const char * name;
    rclcpp::SignalHandlerOptions options;
    std::vector<int> watched;
    std::vector<int> left_alone;
  };
  const Case cases[] = {
    {"All", rclcpp::SignalHandlerOptions::All, {SIGINT, SIGTERM}, {}},
    {"SigInt", rclcpp::SignalHandlerOptions::SigInt, {SIGINT}, {SIGTERM}},
    {"SigTerm", rclcpp::SignalHandlerOptions::SigTerm, {SIGTERM}, {SIGINT}},
    {"None", rclcpp::SignalHandlerOptions::None, {}, {SIGINT, SIGTERM}},
  };
  for (const auto & c : cases) {
    for (const int signum : c.watched.empty() ? std::vector<int>{0} : c.watched) {
      SCOPED_TRACE(std::string(c.name) + " signal " + std::to_string(signum));
      rclcpp::init(0, nullptr, rclcpp::InitOptions(), c.options);
      auto context = rclcpp::contexts::get_global_default_context();
      const struct sigaction rclcpp_int = handler_of(SIGINT), rclcpp_term = handler_of(SIGTERM);
      {
        ShutdownSignalWatch watch;
        EXPECT_EQ(!c.watched.empty(), watch.watching());
        for (const int other : c.left_alone) {
          EXPECT_TRUE(same_handler(other == SIGINT ? rclcpp_int : rclcpp_term, handler_of(other)));
        }
        if (signum != 0) {
          // The controller manager's pre-shutdown callback, blocked until the activation is over.
          std::promise<void> activation_over;
          auto over = activation_over.get_future().share();
          const auto hold = context->add_pre_shutdown_callback([over]() {over.wait_for(10s);});
          EXPECT_FALSE(watch.signalled());
          std::thread ctrl_c([signum]() {
              std::this_thread::sleep_for(100ms);
              kill(getpid(), signum);
            });
          const auto started = Clock::now();
          EXPECT_FALSE(PauseUnlessShutDown(10s, context, [&watch]() {return watch.signalled();}, 50ms));
          const auto took = Clock::now() - started;
          ctrl_c.join();
          EXPECT_LT(took, 1s);
          EXPECT_TRUE(watch.signalled());
          EXPECT_TRUE(rclcpp::ok());  // the shutdown waits for the callback
          activation_over.set_value();
          // rclcpp's handler got the signal too: ROS shuts down once the callback has returned.
          EXPECT_TRUE(wait_until([]() {return !rclcpp::ok();}, 5s));
          context->remove_pre_shutdown_callback(hold);
        }
      }
      // The last watch gone, rclcpp's handlers are the ones installed again.
      EXPECT_TRUE(same_handler(rclcpp_int, handler_of(SIGINT)));
      EXPECT_TRUE(same_handler(rclcpp_term, handler_of(SIGTERM)));
      rclcpp::shutdown();
    }
  }
}

// Every signal since the handler was put in place counts for every watch, also for one made after it: with two
// arms in one controller manager the second arm's watch is made after a Ctrl-C that came during the first arm's
// start, while the controller manager's pre-shutdown callback holds the shutdown up. Its pause ends at once. A new
// ROS start after the shutdown puts the handler in place anew: what came before does not count then.
TEST(ShutdownSignalWatch, CountsEverySignalSinceItsHandlerWasPutInPlace)
{
  rclcpp::init(0, nullptr);
  auto context = rclcpp::contexts::get_global_default_context();
  std::promise<void> activation_over;
  auto over = activation_over.get_future().share();
  const auto hold = context->add_pre_shutdown_callback([over]() {over.wait_for(10s);});
  {
    ShutdownSignalWatch first;
    ASSERT_TRUE(first.watching());
    kill(getpid(), SIGINT);
    ASSERT_TRUE(wait_until([&first]() {return first.signalled();}, 5s));
    ShutdownSignalWatch second;
    EXPECT_TRUE(second.signalled());
    const auto started = Clock::now();
    EXPECT_FALSE(PauseUnlessShutDown(2s, context, [&second]() {return second.signalled();}, 50ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::printf("a 2 s pause with the signal before the watch ended after %lld ms\n",
      static_cast<long long>(took.count()));
    EXPECT_LT(took.count(), 1000) << "ms of a 2 s pause with the signal before the watch";
    EXPECT_TRUE(rclcpp::ok());  // still held up
    activation_over.set_value();
    EXPECT_TRUE(wait_until([]() {return !rclcpp::ok();}, 5s));
  }
  context->remove_pre_shutdown_callback(hold);
  rclcpp::shutdown();

  rclcpp::init(0, nullptr);
  {
    ShutdownSignalWatch after_a_new_start;
    EXPECT_TRUE(after_a_new_start.watching());
    EXPECT_FALSE(after_a_new_start.signalled());
  }
  rclcpp::shutdown();
}

}  // namespace
