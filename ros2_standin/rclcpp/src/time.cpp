// Durations, time points and clocks.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{

namespace
{
// Nanoseconds per second, used by every split into and join from seconds below.
constexpr int64_t kNsPerS = 1000000000LL;

// Saturating add, so that far-future deadlines (Time::max, Duration::max) do not wrap.
int64_t add_saturated(int64_t a, int64_t b)
{
  // Clamps instead of wrapping: INT64_MAX plus 1 gives INT64_MAX, and INT64_MIN plus -1 gives
  // INT64_MIN. Each test runs before the addition, so the sum itself never overflows.
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) {
    return std::numeric_limits<int64_t>::min();
  }
  return a + b;
}
}  // namespace

// ---- Duration ----

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
{
  // Nanoseconds are added without normalizing, so (1, 1500000000) is 2.5 s. Widening to int64
  // first keeps seconds times 1e9 from overflowing 32 bits.
  rcl_duration_.nanoseconds = static_cast<int64_t>(seconds) * kNsPerS + static_cast<int64_t>(nanoseconds);
}

Duration::Duration(std::chrono::nanoseconds nanoseconds) {rcl_duration_.nanoseconds = nanoseconds.count();}

Duration::Duration(const builtin_interfaces::msg::Duration & duration_msg)
: Duration(duration_msg.sec, duration_msg.nanosec) {}

Duration::Duration(const rcl_duration_t & duration) : rcl_duration_(duration) {}

// Replaces the whole value by building a Duration from the message's sec and nanosec.
Duration & Duration::operator=(const builtin_interfaces::msg::Duration & duration_msg)
{
  *this = Duration(duration_msg);
  return *this;
}

Duration::operator builtin_interfaces::msg::Duration() const
{
  builtin_interfaces::msg::Duration msg;
  // Splits into a floor second and a nonnegative remainder, because the message keeps nanosec in
  // [0, 1e9). Example: -1500000000 ns divides to sec -1 and rem -500000000; the adjustment gives
  // sec -2 and nanosec 500000000.
  int64_t ns = rcl_duration_.nanoseconds;
  int64_t sec = ns / kNsPerS;
  int64_t rem = ns % kNsPerS;
  if (rem < 0) {
    rem += kNsPerS;
    --sec;
  }
  // Seconds outside int32 range saturate: too large becomes the largest message value, too small
  // the smallest.
  if (sec > std::numeric_limits<int32_t>::max()) {
    msg.sec = std::numeric_limits<int32_t>::max();
    msg.nanosec = 999999999u;
  } else if (sec < std::numeric_limits<int32_t>::min()) {
    msg.sec = std::numeric_limits<int32_t>::min();
    msg.nanosec = 0u;
  } else {
    msg.sec = static_cast<int32_t>(sec);
    msg.nanosec = static_cast<uint32_t>(rem);
  }
  return msg;
}

bool Duration::operator==(const Duration & rhs) const {return nanoseconds() == rhs.nanoseconds();}
bool Duration::operator!=(const Duration & rhs) const {return nanoseconds() != rhs.nanoseconds();}
bool Duration::operator<(const Duration & rhs) const {return nanoseconds() < rhs.nanoseconds();}
bool Duration::operator<=(const Duration & rhs) const {return nanoseconds() <= rhs.nanoseconds();}
bool Duration::operator>=(const Duration & rhs) const {return nanoseconds() >= rhs.nanoseconds();}
bool Duration::operator>(const Duration & rhs) const {return nanoseconds() > rhs.nanoseconds();}

static void check_add_overflow(int64_t a, int64_t b)
{
  // Throws when a + b would leave int64 range. The test runs before any addition, so no signed
  // overflow happens.
  if ((b > 0 && a > std::numeric_limits<int64_t>::max() - b) ||
    (b < 0 && a < std::numeric_limits<int64_t>::min() - b))
  {
    throw std::overflow_error("addition leads to int64_t overflow");
  }
}

Duration Duration::operator+(const Duration & rhs) const
{
  check_add_overflow(nanoseconds(), rhs.nanoseconds());
  return Duration::from_nanoseconds(nanoseconds() + rhs.nanoseconds());
}
Duration & Duration::operator+=(const Duration & rhs) {*this = *this + rhs; return *this;}
Duration Duration::operator-(const Duration & rhs) const
{
  // INT64_MIN cannot be negated for the check below, so it is refused up front.
  if (rhs.nanoseconds() == std::numeric_limits<int64_t>::min()) {
    throw std::overflow_error("duration subtraction leads to int64_t overflow");
  }
  check_add_overflow(nanoseconds(), -rhs.nanoseconds());
  return Duration::from_nanoseconds(nanoseconds() - rhs.nanoseconds());
}
Duration & Duration::operator-=(const Duration & rhs) {*this = *this - rhs; return *this;}
Duration Duration::operator*(double scale) const
{
  if (!std::isfinite(scale)) {
    throw std::runtime_error("abnormal scale in rclcpp::Duration");
  }
  // Scaled in long double and range-checked before converting back. The cast truncates toward
  // zero, so 3 ns times 0.5 gives 1 ns.
  long double scaled = static_cast<long double>(nanoseconds()) * scale;
  if (scaled > static_cast<long double>(std::numeric_limits<int64_t>::max()) ||
    scaled < static_cast<long double>(std::numeric_limits<int64_t>::min()))
  {
    throw std::overflow_error("duration scaling leads to int64_t overflow");
  }
  return Duration::from_nanoseconds(static_cast<int64_t>(scaled));
}
Duration & Duration::operator*=(double scale) {*this = *this * scale; return *this;}

// Largest value that still fits the message form: INT32_MAX seconds plus 999999999 ns.
Duration Duration::max() {return Duration(std::numeric_limits<int32_t>::max(), 999999999);}

Duration Duration::from_seconds(double seconds)
{
  // Truncates toward zero after scaling, so 1.9e-9 s gives 1 ns.
  return Duration::from_nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds)
{
  Duration ret;
  ret.rcl_duration_.nanoseconds = nanoseconds;
  return ret;
}

Duration Duration::from_rmw_time(rmw_time_t duration)
{
  // Joins seconds and nanoseconds, so {2, 5} gives 2000000005 ns.
  int64_t ns = static_cast<int64_t>(duration.sec) * kNsPerS + static_cast<int64_t>(duration.nsec);
  return Duration::from_nanoseconds(ns);
}

rcl_duration_value_t Duration::nanoseconds() const {return rcl_duration_.nanoseconds;}
// Converts through a double-based chrono duration, so very large values lose nanosecond precision.
double Duration::seconds() const {return std::chrono::duration<double>(std::chrono::nanoseconds(nanoseconds())).count();}

rmw_time_t Duration::to_rmw_time() const
{
  // rmw_time_t has no sign, so a negative duration throws instead of being clamped. 1500000000 ns
  // becomes {1, 500000000}.
  if (rcl_duration_.nanoseconds < 0) {
    throw std::runtime_error("rmw_time_t cannot be negative");
  }
  rmw_time_t result;
  result.sec = static_cast<uint64_t>(rcl_duration_.nanoseconds / kNsPerS);
  result.nsec = static_cast<uint64_t>(rcl_duration_.nanoseconds % kNsPerS);
  return result;
}

// ---- Time ----

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
{
  // Time points must not be negative. Both numeric constructors throw std::runtime_error, which
  // also makes Time - Duration throw when the result drops below zero.
  if (seconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
  rcl_time_.clock_type = clock_type;
  // As with Duration, nanoseconds are not normalized, so (1, 2000000000) is 3 s.
  rcl_time_.nanoseconds = static_cast<int64_t>(seconds) * kNsPerS + nanoseconds;
}

Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type)
{
  if (nanoseconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
  rcl_time_.nanoseconds = nanoseconds;
  rcl_time_.clock_type = clock_type;
}

Time::Time(const builtin_interfaces::msg::Time & time_msg, rcl_clock_type_t clock_type)
: Time(time_msg.sec, time_msg.nanosec, clock_type) {}

Time::Time(const rcl_time_point_t & time_point) : rcl_time_(time_point) {}

Time::operator builtin_interfaces::msg::Time() const
{
  builtin_interfaces::msg::Time msg;
  // Plain truncating division: 1500000000 ns gives {1, 500000000}.
  msg.sec = static_cast<int32_t>(rcl_time_.nanoseconds / kNsPerS);
  msg.nanosec = static_cast<uint32_t>(rcl_time_.nanoseconds % kNsPerS);
  return msg;
}

// The whole object is replaced, so the clock type becomes the constructor's default argument
// rather than staying this object's type.
Time & Time::operator=(const builtin_interfaces::msg::Time & time_msg)
{
  *this = Time(time_msg);
  return *this;
}

static void check_same_clock(const Time & a, const Time & b)
{
  // Ordering across clock types is refused with std::runtime_error, while == and != simply compare
  // unequal.
  if (a.get_clock_type() != b.get_clock_type()) {
    throw std::runtime_error("can't compare times with different time sources");
  }
}

bool Time::operator==(const Time & rhs) const
{
  // Equal only when both clock type and nanoseconds match; this never throws.
  return rcl_time_.clock_type == rhs.rcl_time_.clock_type && rcl_time_.nanoseconds == rhs.rcl_time_.nanoseconds;
}
bool Time::operator!=(const Time & rhs) const {return !(*this == rhs);}
bool Time::operator<(const Time & rhs) const {check_same_clock(*this, rhs); return nanoseconds() < rhs.nanoseconds();}
bool Time::operator<=(const Time & rhs) const {check_same_clock(*this, rhs); return nanoseconds() <= rhs.nanoseconds();}
bool Time::operator>=(const Time & rhs) const {check_same_clock(*this, rhs); return nanoseconds() >= rhs.nanoseconds();}
bool Time::operator>(const Time & rhs) const {check_same_clock(*this, rhs); return nanoseconds() > rhs.nanoseconds();}

Time Time::operator+(const Duration & rhs) const
{
  // Overflow is checked on raw nanoseconds first; a negative sum then throws from the Time
  // constructor.
  check_add_overflow(nanoseconds(), rhs.nanoseconds());
  return Time(nanoseconds() + rhs.nanoseconds(), get_clock_type());
}

Duration Time::operator-(const Time & rhs) const
{
  if (rcl_time_.clock_type != rhs.rcl_time_.clock_type) {
    throw std::runtime_error("can't subtract times with different time sources");
  }
  // The difference may be negative: Duration, unlike Time, can hold it.
  return Duration::from_nanoseconds(nanoseconds() - rhs.nanoseconds());
}

Time Time::operator-(const Duration & rhs) const
{
  check_add_overflow(nanoseconds(), -rhs.nanoseconds());
  return Time(nanoseconds() - rhs.nanoseconds(), get_clock_type());
}

Time & Time::operator+=(const Duration & rhs) {*this = *this + rhs; return *this;}
Time & Time::operator-=(const Duration & rhs) {*this = *this - rhs; return *this;}
rcl_time_point_value_t Time::nanoseconds() const {return rcl_time_.nanoseconds;}
// Same bound as Duration::max, with the constructor's default clock type.
Time Time::max() {return Time(std::numeric_limits<int32_t>::max(), 999999999);}
double Time::seconds() const {return std::chrono::duration<double>(std::chrono::nanoseconds(nanoseconds())).count();}
rcl_clock_type_t Time::get_clock_type() const {return rcl_time_.clock_type;}

// Lets a Duration stand on the left; addition is commutative, so it reuses Time + Duration.
Time operator+(const Duration & lhs, const Time & rhs) {return rhs + lhs;}

// ---- Clock ----

Clock::Clock(rcl_clock_type_t clock_type) : clock_type_(clock_type)
{
  // Rejects only the uninitialized type; every other type is accepted.
  if (clock_type == RCL_CLOCK_UNINITIALIZED) {
    throw std::invalid_argument("clock type must be initialized");
  }
}

Clock::~Clock() = default;

Time Clock::now() const
{
  int64_t ns;
  // Only steady time reads std::chrono::steady_clock; every other clock type, ROS time included,
  // reads the system clock.
  if (clock_type_ == RCL_STEADY_TIME) {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  } else {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  }
  return Time(ns, clock_type_);
}

bool Clock::sleep_until(Time until, Context::SharedPtr context)
{
  if (until.get_clock_type() != clock_type_) {
    throw std::runtime_error("until's clock type does not match this clock's type");
  }
  // Both checks throw before any waiting, so a mismatched clock or a missing or invalid context
  // never sleeps.
  if (!context || !context->is_valid()) {
    throw std::runtime_error("context cannot be slept with because it's invalid");
  }
  for (;;) {
    Time now_time = now();
    if (now_time >= until) {
      return true;
    }
    // Recomputed from now() on every pass, so the loop ends once the clock reaches until, however
    // long the slices actually slept.
    int64_t left = until.nanoseconds() - now_time.nanoseconds();
    // Sleep in slices so that a system clock that jumps is followed.
    auto slice = std::chrono::nanoseconds(std::min<int64_t>(left, 100000000LL));
    // Each slice is at most 100 ms, so 250 ms left sleeps 100, 100 and then 50 ms. A false from
    // the context's sleep_for ends the wait early with false.
    if (!context->sleep_for(slice)) {
      return false;
    }
  }
}

bool Clock::sleep_for(Duration rel_time, Context::SharedPtr context)
{
  // The target is measured from now() at entry, so any time spent inside this call counts toward
  // rel_time.
  Time start = now();
  return sleep_until(Time(add_saturated(start.nanoseconds(), rel_time.nanoseconds()), clock_type_), context);
}

// Always reports false, whatever the clock type.
bool Clock::ros_time_is_active() {return false;}
rcl_clock_type_t Clock::get_clock_type() const noexcept {return clock_type_;}
// The mutex is handed out for callers to lock; nothing in this file locks it.
std::mutex & Clock::get_clock_mutex() noexcept {return mutex_;}

}  // namespace rclcpp
