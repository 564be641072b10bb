#ifndef RCLCPP__CLOCK_HPP_
#define RCLCPP__CLOCK_HPP_

#include <memory>
#include <mutex>

#include "rcl/time.h"
#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{

// A clock of one of three types: system time, steady time, or ROS time (which here is always system time: there
// is no simulated time source).
class Clock
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  ~Clock();

  Time now() const;

  // Sleeps until the time is reached; false when the context was shut down first.
  bool sleep_until(Time until, Context::SharedPtr context = contexts::get_global_default_context());
  bool sleep_for(Duration rel_time, Context::SharedPtr context = contexts::get_global_default_context());

  bool ros_time_is_active();
  rcl_clock_type_t get_clock_type() const noexcept;
  std::mutex & get_clock_mutex() noexcept;

private:
  rcl_clock_type_t clock_type_;
  std::mutex mutex_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLOCK_HPP_
