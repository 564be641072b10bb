#ifndef RCLCPP__TIMER_HPP_
#define RCLCPP__TIMER_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{

// A periodic timer on a clock. It is ready once its next call time has come; each call moves the next call time
// on by one period, skipping the periods missed, as rcl does.
class TimerBase : public rclcpp::Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  TimerBase(Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context);
  ~TimerBase() override;

  void cancel();
  bool is_canceled();
  // Restarts the period from now (and un-cancels the timer).
  void reset();

  // Advances the schedule for one call; false when the timer is canceled.
  virtual bool call();
  virtual void execute_callback() = 0;

  const Clock::SharedPtr & get_clock() const {return clock_;}
  // Time until the next call; zero or negative when due.
  std::chrono::nanoseconds time_until_trigger();
  bool is_steady();

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;
  std::optional<std::chrono::nanoseconds> time_until_ready() override;

protected:
  Clock::SharedPtr clock_;
  rclcpp::Context::SharedPtr context_;

private:
  std::mutex mutex_;
  int64_t period_ns_;
  int64_t next_call_ns_;
  bool canceled_ = false;
};

using VoidCallbackType = std::function<void ()>;
using TimerCallbackType = std::function<void (TimerBase &)>;

template<typename FunctorT>
class GenericTimer : public TimerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer)

  GenericTimer(Clock::SharedPtr clock, std::chrono::nanoseconds period, FunctorT && callback,
    rclcpp::Context::SharedPtr context)
  : TimerBase(clock, period, context), callback_(std::forward<FunctorT>(callback))
  {}

  ~GenericTimer() override {TimerBase::cancel();}

  void execute_callback() override
  {
    if constexpr (std::is_invocable_v<FunctorT>) {
      callback_();
    } else {
      callback_(*this);
    }
  }

protected:
  FunctorT callback_;
};

template<typename FunctorT>
class WallTimer : public GenericTimer<FunctorT>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer)

  WallTimer(std::chrono::nanoseconds period, FunctorT && callback, rclcpp::Context::SharedPtr context)
  : GenericTimer<FunctorT>(std::make_shared<Clock>(RCL_STEADY_TIME), period, std::move(callback), context)
  {}
};

namespace detail
{

// A timer period as nanoseconds; refuses negative periods and periods that do not fit, as ROS 2 does.
template<typename DurationRepT, typename DurationT>
std::chrono::nanoseconds safe_cast_to_period_in_ns(std::chrono::duration<DurationRepT, DurationT> period)
{
  if (period < std::chrono::duration<DurationRepT, DurationT>::zero()) {
    throw std::invalid_argument{"timer period cannot be negative"};
  }
  constexpr auto maximum_safe_cast_ns =
    std::chrono::nanoseconds::max() - std::chrono::duration<DurationRepT, DurationT>(1);
  constexpr auto ns_max_as_double =
    std::chrono::duration_cast<std::chrono::duration<double, std::chrono::nanoseconds::period>>(
    maximum_safe_cast_ns);
  if (period > ns_max_as_double) {
    throw std::invalid_argument{
            "timer period must be less than std::numeric_limits<int64_t>::max() nanoseconds"};
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(period);
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__TIMER_HPP_
