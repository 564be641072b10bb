// Shared pieces of the gripper tests: a capture of the ROS log, a node that spins on demand, and an action client
// that runs one goal to its end.
#ifndef ZELVAR_GRIPPER__TEST__GRIPPER_TEST_SUPPORT_HPP_
#define ZELVAR_GRIPPER__TEST__GRIPPER_TEST_SUPPORT_HPP_

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rcutils/logging.h"
#include "sim_world.hpp"
#include "zelvar_test/connect_retry.hpp"

namespace gripper_test
{

using namespace std::chrono_literals;

// Keeps every ROS log line of this process (and still prints it). rclcpp::init sets up its own output handler
// (and the last shutdown the console one): install after each init.
class LogCapture
{
public:
  static void Install()
  {
    const auto current = rcutils_logging_get_output_handler();
    if (current == &Handler) {
      return;
    }
    previous_ = current;
    rcutils_logging_set_output_handler(&Handler);
  }

  static std::vector<std::string> Lines()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  static size_t Count(const std::string & part) {return CountFrom(0, part);}

  // Lines so far; with CountFrom, the lines of one attempt.
  static size_t Size()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

  // Lines from the first-th on that hold the part.
  static size_t CountFrom(size_t first, const std::string & part)
  {
    const auto lines = Lines();
    size_t n = 0;
    for (size_t i = first; i < lines.size(); ++i) {
      if (lines[i].find(part) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

private:
  static void Handler(const rcutils_log_location_t * location, int severity, const char * name,
    rcutils_time_point_value_t timestamp, const char * format, va_list * args)
  {
    va_list copy;
    va_copy(copy, *args);
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::to_string(severity) + " [" + (name ? name : "") + "] " + buffer);
    }
    if (previous_) {
      previous_(location, severity, name, timestamp, format, args);
    }
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
  static inline rcutils_logging_output_handler_t previous_ = nullptr;
};

// A component start that the robot API gave up on after its two seconds of searching is made again.
using zelvar_test::RetryOnConnectError;

// Joins a thread on every way out of a scope, failed assertions included (an unjoined thread would end the test
// program); `stop` first makes the thread's work end.
class JoinOnExit
{
public:
  JoinOnExit(std::thread & thread, std::function<void()> stop) : thread_(thread), stop_(std::move(stop)) {}
  ~JoinOnExit()
  {
    if (thread_.joinable()) {
      stop_();
      thread_.join();
    }
  }
  JoinOnExit(const JoinOnExit &) = delete;
  JoinOnExit & operator=(const JoinOnExit &) = delete;

private:
  std::thread & thread_;
  std::function<void()> stop_;
};

// Spins its own node until a condition holds.
class Spinner
{
public:
  explicit Spinner(const std::string & name) : node(std::make_shared<rclcpp::Node>(name))
  {
    executor.add_node(node);
  }
  ~Spinner() {executor.remove_node(node);}

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 10s)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor.spin_once(10ms);
    }
    return condition();
  }

  rclcpp::executors::SingleThreadedExecutor executor;
  rclcpp::Node::SharedPtr node;
};

// One goal from sending to its result, with the feedback seen on the way.
template<typename ActionT>
struct GoalRun
{
  using Handle = rclcpp_action::ClientGoalHandle<ActionT>;

  bool accepted = false;
  bool done = false;
  typename Handle::SharedPtr handle;
  rclcpp_action::ResultCode code = rclcpp_action::ResultCode::UNKNOWN;
  typename ActionT::Result result;
  std::vector<typename ActionT::Feedback> feedback;

  // Sends the goal and waits for the server's answer.
  static std::shared_ptr<GoalRun> Send(Spinner & spinner, typename rclcpp_action::Client<ActionT>::SharedPtr client,
    const typename ActionT::Goal & goal)
  {
    auto run = std::make_shared<GoalRun>();
    typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
    std::weak_ptr<GoalRun> weak = run;  // the handle keeps the callbacks: no cycle through it
    options.feedback_callback = [weak](typename Handle::SharedPtr,
        const std::shared_ptr<const typename ActionT::Feedback> f) {
        if (auto r = weak.lock()) {
          r->feedback.push_back(*f);
        }
      };
    options.result_callback = [weak](const typename Handle::WrappedResult & result) {
        if (auto r = weak.lock()) {
          r->code = result.code;
          r->result = *result.result;
          r->done = true;
        }
      };
    auto future = client->async_send_goal(goal, options);
    if (spinner.executor.spin_until_future_complete(future, 10s) == rclcpp::FutureReturnCode::SUCCESS) {
      run->handle = future.get();
      run->accepted = run->handle != nullptr;
    }
    return run;
  }

  bool Wait(Spinner & spinner, std::chrono::milliseconds bound = 15s)
  {
    return spinner.SpinUntil([this] {return done;}, bound);
  }
};

}  // namespace gripper_test

#endif  // ZELVAR_GRIPPER__TEST__GRIPPER_TEST_SUPPORT_HPP_
