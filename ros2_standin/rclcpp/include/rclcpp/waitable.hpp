#ifndef RCLCPP__WAITABLE_HPP_
#define RCLCPP__WAITABLE_HPP_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "rclcpp/macros.hpp"

namespace rclcpp
{

// Something an executor serves: it tells whether work is ready, takes that work and executes it on the executor's
// thread. Subscriptions, services, clients and timers are waitables here; later entities (action servers and
// clients) join the executor the same way.
class Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Waitable)

  virtual ~Waitable() = default;

  // True when take_data would find work now.
  virtual bool is_ready() = 0;

  // Takes the pending work (a message, a request, a timer tick); null when there was none after all.
  virtual std::shared_ptr<void> take_data() = 0;

  // Runs the callback for the taken work.
  virtual void execute(std::shared_ptr<void> & data) = 0;

  // For time-driven waitables: how long until they become ready; nothing for event-driven ones.
  virtual std::optional<std::chrono::nanoseconds> time_until_ready() {return std::nullopt;}

  bool exchange_in_use_by_wait_set_state(bool in_use_state)
  {
    return in_use_by_wait_set_.exchange(in_use_state);
  }

private:
  std::atomic<bool> in_use_by_wait_set_{false};
};

}  // namespace rclcpp

#endif  // RCLCPP__WAITABLE_HPP_
