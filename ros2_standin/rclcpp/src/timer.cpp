/*
 * Tracks when a periodic timer is due, on the clock it was given. The constructor sets the first
 * due time one period after now. Executors poll is_ready or time_until_ready; take_data advances
 * the schedule through call and returns a token, and execute runs the callback only for a non-null
 * token. mutex_ guards canceled_ and next_call_ns_.
 */
#include <limits>
#include <memory>

#include "rclcpp/timer.hpp"

namespace rclcpp
{

TimerBase::TimerBase(Clock::SharedPtr clock, std::chrono::nanoseconds period,
  rclcpp::Context::SharedPtr context)
: clock_(std::move(clock)), context_(std::move(context)), period_ns_(period.count())
{
  int64_t now = clock_->now().nanoseconds();
  // Saturates at INT64_MAX instead of overflowing when the period is huge.
  next_call_ns_ = period_ns_ > std::numeric_limits<int64_t>::max() - now ?
    std::numeric_limits<int64_t>::max() : now + period_ns_;
}

TimerBase::~TimerBase() = default;

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    int64_t now = clock_->now().nanoseconds();
    next_call_ns_ = period_ns_ > std::numeric_limits<int64_t>::max() - now ?
      std::numeric_limits<int64_t>::max() : now + period_ns_;
  }
  // Notified outside the lock, after next_call_ns_ already holds its new value.
  if (context_) {
    context_->get_wake_signal().notify();  // executors recompute their wake-up time
  }
}

bool TimerBase::call()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return false;
  }
  int64_t now = clock_->now().nanoseconds();
  // A zero period makes the timer due again at once.
  if (period_ns_ == 0) {
    next_call_ns_ = now;
    return true;
  }
  // Example: with period 100, due 1000 and now 1350, 1100 is still past, so missed = (1350 - 1100)
  // / 100 + 1 = 3 and the next due time is 1400.
  next_call_ns_ += period_ns_;
  if (next_call_ns_ <= now) {
    // Behind by more than a period: skip the missed calls and stay on the original phase.
    int64_t missed = (now - next_call_ns_) / period_ns_ + 1;
    next_call_ns_ += missed * period_ns_;
  }
  return true;
}

std::chrono::nanoseconds TimerBase::time_until_trigger()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return std::chrono::nanoseconds::max();
  }
  // Negative once overdue. Canceled timers report the maximum, so they never look ready.
  return std::chrono::nanoseconds(next_call_ns_ - clock_->now().nanoseconds());
}

bool TimerBase::is_steady() {return clock_->get_clock_type() == RCL_STEADY_TIME;}

bool TimerBase::is_ready() {return time_until_trigger() <= std::chrono::nanoseconds::zero();}

std::shared_ptr<void> TimerBase::take_data()
{
  // Readiness is checked again under call's own lock; a null result means nothing to run.
  if (!is_ready() || !call()) {
    return nullptr;
  }
  return std::make_shared<bool>(true);
}

void TimerBase::execute(std::shared_ptr<void> & data)
{
  if (data) {
    execute_callback();
  }
}

std::optional<std::chrono::nanoseconds> TimerBase::time_until_ready()
{
  if (is_canceled()) {
    return std::nullopt;
  }
  return time_until_trigger();
}

}  // namespace rclcpp
