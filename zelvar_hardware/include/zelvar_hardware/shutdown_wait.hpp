// A pause that ends as soon as ROS is shut down, whenever the shutdown comes: before the pause, during it, or
// between the caller's last look at rclcpp::ok() and the pause. rclcpp::sleep_for is not that on Humble: it waits
// first and tests the context afterwards, and a shutdown wakes only a sleep already waiting, so a sleep begun just
// after a shutdown runs its whole time. Here an on-shutdown callback of the context wakes the pause, and the context
// is tested after that callback is registered: a shutdown has either already made the context invalid then, or
// runs the callback. Header-only.
#ifndef ZELVAR_HARDWARE__SHUTDOWN_WAIT_HPP_
#define ZELVAR_HARDWARE__SHUTDOWN_WAIT_HPP_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "rclcpp/rclcpp.hpp"

namespace zelvar_hardware
{

// Pauses for the duration; true when it passed with ROS running, false as soon as the context is shut down (at
// once when it already is), or as soon as `stop` (if given) is true: it is looked at every `step`, for news of a
// shutdown that the context cannot give yet.
inline bool PauseUnlessShutDown(
  std::chrono::nanoseconds duration, const rclcpp::Context::SharedPtr & context,
  const std::function<bool()> & stop, std::chrono::nanoseconds step)
{
  struct Wake
  {
    std::mutex mutex;
    std::condition_variable cv;
    bool shut_down = false;
  };
  // Held by the callback as well: it may still be running on the shutting-down thread when this pause returns.
  auto wake = std::make_shared<Wake>();
  const auto handle = context->add_on_shutdown_callback([wake]() {
        {
          std::lock_guard<std::mutex> lock(wake->mutex);
          wake->shut_down = true;
        }
        wake->cv.notify_all();
      });
  const auto until = std::chrono::steady_clock::now() + duration;
  bool shut_down = false;
  {
    std::unique_lock<std::mutex> lock(wake->mutex);
    for (;;) {
      if (wake->shut_down || !rclcpp::ok(context) || (stop && stop())) {
        shut_down = true;
        break;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        break;
      }
      wake->cv.wait_for(lock, stop ? std::min<std::chrono::steady_clock::duration>(left, step) : left);
    }
  }
  const bool removed = context->remove_on_shutdown_callback(handle);
  static_cast<void>(removed);  // nothing to do either way
  return !shut_down;
}

inline bool PauseUnlessShutDown(std::chrono::nanoseconds duration, const rclcpp::Context::SharedPtr & context)
{
  return PauseUnlessShutDown(duration, context, nullptr, duration);
}

}  // namespace zelvar_hardware

#endif  // ZELVAR_HARDWARE__SHUTDOWN_WAIT_HPP_
