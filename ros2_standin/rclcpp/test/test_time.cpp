// Durations, times, clocks, QoS profiles and timer periods.
#include <chrono>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace
{

using namespace std::chrono_literals;

TEST(Duration, ConvertsBetweenRepresentations)
{
  // 1 s plus 500000000 ns is 1500000000 ns, which is 1.5 s.
  rclcpp::Duration d(1, 500000000u);
  EXPECT_EQ(d.nanoseconds(), 1500000000);
  EXPECT_DOUBLE_EQ(d.seconds(), 1.5);
  EXPECT_EQ(rclcpp::Duration(1500ms), d);
  EXPECT_EQ(rclcpp::Duration::from_seconds(1.5), d);
  // -1 ns becomes sec -1 plus nanosec 999999999, since nanosec is unsigned; -1000000000 +
  // 999999999 = -1.
  builtin_interfaces::msg::Duration msg = rclcpp::Duration::from_nanoseconds(-1);
  EXPECT_EQ(msg.sec, -1);
  EXPECT_EQ(msg.nanosec, 999999999u);
  EXPECT_EQ(rclcpp::Duration(msg).nanoseconds(), -1);
  EXPECT_EQ(d.to_chrono<std::chrono::milliseconds>(), 1500ms);
  // Adding 1 ns to the largest int64 value would overflow, so the sum throws.
  EXPECT_THROW(rclcpp::Duration::from_nanoseconds(std::numeric_limits<int64_t>::max()) + rclcpp::Duration(1ns),
    std::overflow_error);
}

TEST(Time, ComparesOnlyTimesOfOneClock)
{
  rclcpp::Time a(10, 0, RCL_SYSTEM_TIME);
  rclcpp::Time b(11, 0, RCL_SYSTEM_TIME);
  EXPECT_LT(a, b);
  EXPECT_EQ((b - a).nanoseconds(), 1000000000);
  EXPECT_EQ(a + rclcpp::Duration(1s), b);
  rclcpp::Time steady(10, 0, RCL_STEADY_TIME);
  // Comparing or subtracting times of different clock types throws.
  EXPECT_THROW((void)(a < steady), std::runtime_error);
  EXPECT_THROW((void)(a - steady), std::runtime_error);
  // A negative number of seconds is refused for a Time.
  EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);
  builtin_interfaces::msg::Time msg = rclcpp::Time(1, 2);
  EXPECT_EQ(msg.sec, 1);
  EXPECT_EQ(msg.nanosec, 2u);
}

TEST(Clock, ReadsItsTimeSource)
{
  rclcpp::Clock steady(RCL_STEADY_TIME);
  rclcpp::Clock system(RCL_SYSTEM_TIME);
  auto t0 = steady.now();
  EXPECT_EQ(t0.get_clock_type(), RCL_STEADY_TIME);
  EXPECT_GE(steady.now(), t0);
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
  // The 1e9 ns tolerance allows one second between the two readings.
  EXPECT_NEAR(static_cast<double>(system.now().nanoseconds()), static_cast<double>(wall), 1e9);
}

TEST(QoS, ProfilesAndSetters)
{
  rclcpp::QoS qos = rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local();
  EXPECT_EQ(qos.history(), rclcpp::HistoryPolicy::KeepLast);
  EXPECT_EQ(qos.depth(), 1u);
  EXPECT_EQ(qos.reliability(), rclcpp::ReliabilityPolicy::Reliable);
  EXPECT_EQ(qos.durability(), rclcpp::DurabilityPolicy::TransientLocal);
  rclcpp::QoS plain(10);
  // A QoS built from a depth alone is reliable and volatile.
  EXPECT_EQ(plain.reliability(), rclcpp::ReliabilityPolicy::Reliable);
  EXPECT_EQ(plain.durability(), rclcpp::DurabilityPolicy::Volatile);
  EXPECT_EQ(rclcpp::SensorDataQoS().reliability(), rclcpp::ReliabilityPolicy::BestEffort);
  EXPECT_EQ(rclcpp::SensorDataQoS().depth(), 5u);
  EXPECT_EQ(rclcpp::SystemDefaultsQoS().reliability(), rclcpp::ReliabilityPolicy::SystemDefault);
  EXPECT_EQ(rclcpp::SystemDefaultsQoS().history(), rclcpp::HistoryPolicy::KeepLast);
  // The services profile equals QoS(10), while switching to best effort makes it differ.
  EXPECT_EQ(rclcpp::ServicesQoS(), rclcpp::QoS(10));
  EXPECT_NE(rclcpp::QoS(10), rclcpp::QoS(10).best_effort());
}

TEST(TimerPeriod, NegativeOrOversizedPeriodsAreRefused)
{
  EXPECT_EQ(rclcpp::detail::safe_cast_to_period_in_ns(1500ms), 1500000000ns);
  // A double period of 2.5 s converts to 2500000000 ns.
  EXPECT_EQ(rclcpp::detail::safe_cast_to_period_in_ns(std::chrono::duration<double>(2.5)), 2500000000ns);
  EXPECT_THROW(rclcpp::detail::safe_cast_to_period_in_ns(-1ms), std::invalid_argument);
  // 1e300 s cannot be held in int64 nanoseconds.
  EXPECT_THROW(rclcpp::detail::safe_cast_to_period_in_ns(std::chrono::duration<double>(1e300)),
    std::invalid_argument);
  // 3000000 hours is 1.08e16 s, or 1.08e25 ns, well above the int64 limit of about 9.22e18.
  EXPECT_THROW(rclcpp::detail::safe_cast_to_period_in_ns(std::chrono::hours(3000000)), std::invalid_argument);
}

}  // namespace
