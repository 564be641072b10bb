/*
 * Duration keeps a signed span of time as a single rcl_duration_t. Every constructor, from seconds
 * plus nanoseconds, std::chrono, message, rcl and rmw forms, sets that one value. The comparisons,
 * arithmetic and conversions back out all work from it.
 */
#ifndef RCLCPP__DURATION_HPP_
#define RCLCPP__DURATION_HPP_

#include <chrono>

#include "builtin_interfaces/msg/duration.hpp"
#include "rcl/time.h"
#include "rmw/types.h"

namespace rclcpp
{

class Duration
{
public:
  Duration(int32_t seconds, uint32_t nanoseconds);

  // Implicit on purpose, as in ROS 2: any std::chrono duration converts.
  Duration(std::chrono::nanoseconds nanoseconds);  // NOLINT

  // Any chrono duration is first cast to nanoseconds, truncating toward zero: duration<int64_t,
  // std::pico>(2500) becomes 2 ns, while 1.5 microseconds as a double duration becomes exactly
  // 1500 ns.
  template<class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period> & duration)  // NOLINT
  : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration))
  {}

  Duration(const builtin_interfaces::msg::Duration & duration_msg);  // NOLINT
  explicit Duration(const rcl_duration_t & duration);

  Duration(const Duration & rhs) = default;
  Duration & operator=(const Duration & rhs) = default;
  Duration & operator=(const builtin_interfaces::msg::Duration & duration_msg);

  operator builtin_interfaces::msg::Duration() const;

  bool operator==(const Duration & rhs) const;
  bool operator!=(const Duration & rhs) const;
  bool operator<(const Duration & rhs) const;
  bool operator<=(const Duration & rhs) const;
  bool operator>=(const Duration & rhs) const;
  bool operator>(const Duration & rhs) const;
  Duration operator+(const Duration & rhs) const;
  Duration & operator+=(const Duration & rhs);
  Duration operator-(const Duration & rhs) const;
  Duration & operator-=(const Duration & rhs);
  Duration operator*(double scale) const;
  Duration & operator*=(double scale);

  static Duration max();
  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
  static Duration from_rmw_time(rmw_time_t duration);

  rcl_duration_value_t nanoseconds() const;
  double seconds() const;
  rmw_time_t to_rmw_time() const;

  template<class DurationT>
  DurationT to_chrono() const
  {
    // Goes through nanoseconds(), then duration_cast truncates toward zero: 1500000000 ns
    // requested as std::chrono::seconds gives 1.
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(this->nanoseconds()));
  }

private:
  // Private, so outside code always supplies a value; rcl_duration_{0} starts the span at zero
  // nanoseconds.
  Duration() = default;
  rcl_duration_t rcl_duration_{0};
};

}  // namespace rclcpp

#endif  // RCLCPP__DURATION_HPP_
