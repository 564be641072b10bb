/*
 * Declares Time, a point on one clock stored as an rcl time point of signed nanoseconds plus its
 * clock type. It converts to and from the builtin_interfaces Time message and does arithmetic with
 * Duration.
 */
#ifndef RCLCPP__TIME_HPP_
#define RCLCPP__TIME_HPP_

#include "builtin_interfaces/msg/time.hpp"
#include "rcl/time.h"
#include "rclcpp/duration.hpp"

namespace rclcpp
{

class Clock;

class Time
{
public:
  // The numeric constructors default to system time, while the message constructor below defaults
  // to ROS time.
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock = RCL_SYSTEM_TIME);
  Time(const Time & rhs) = default;
  // Not explicit, so a Time message converts implicitly wherever a Time is expected.
  Time(const builtin_interfaces::msg::Time & time_msg,  // NOLINT
    rcl_clock_type_t clock_type = RCL_ROS_TIME);
  explicit Time(const rcl_time_point_t & time_point);
  virtual ~Time() = default;

  operator builtin_interfaces::msg::Time() const;
  Time & operator=(const Time & rhs) = default;
  Time & operator=(const builtin_interfaces::msg::Time & time_msg);

  // Comparing or subtracting times of different clock types throws std::runtime_error.
  bool operator==(const rclcpp::Time & rhs) const;
  bool operator!=(const rclcpp::Time & rhs) const;
  bool operator<(const rclcpp::Time & rhs) const;
  bool operator<=(const rclcpp::Time & rhs) const;
  bool operator>=(const rclcpp::Time & rhs) const;
  bool operator>(const rclcpp::Time & rhs) const;
  Time operator+(const rclcpp::Duration & rhs) const;
  Duration operator-(const rclcpp::Time & rhs) const;
  Time operator-(const rclcpp::Duration & rhs) const;
  Time & operator+=(const rclcpp::Duration & rhs);
  Time & operator-=(const rclcpp::Duration & rhs);

  rcl_time_point_value_t nanoseconds() const;
  static Time max();
  double seconds() const;
  rcl_clock_type_t get_clock_type() const;

private:
  rcl_time_point_t rcl_time_;
  // Clock may read and write rcl_time_ directly.
  friend Clock;
};

// Lets a Duration come first, as in duration + time.
Time operator+(const rclcpp::Duration & lhs, const rclcpp::Time & rhs);

}  // namespace rclcpp

#endif  // RCLCPP__TIME_HPP_
