#ifndef RCLCPP__EXECUTOR_HPP_
#define RCLCPP__EXECUTOR_HPP_

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "rclcpp/any_executable.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

class Node;

// Serves the entities of its nodes and callback groups. It waits (on its context's wake signal) until entities are
// ready, notes which ones are, and runs them one after the other: ready timers first, then subscriptions, services,
// clients and other waitables, each in the order of its callback group and node; then it waits again. An entity of
// a mutually exclusive group is not taken while another entity of that group runs.
class Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  explicit Executor(const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());
  virtual ~Executor();

  virtual void spin() = 0;

  virtual void add_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr,
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify = true);

  // Throws std::runtime_error when the node is already served by an executor.
  virtual void add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);
  virtual void remove_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  void spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node);
  void spin_node_some(std::shared_ptr<rclcpp::Node> node);

  // Runs the work that is ready now, without waiting; with a max_duration above 0 it stops after that long.
  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  virtual void spin_all(std::chrono::nanoseconds max_duration);
  // Runs at most one callback, waiting up to the timeout (negative: without limit) for one to be ready.
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(const FutureT & future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
  {
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    auto end_time = std::chrono::steady_clock::now();
    auto timeout_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    if (timeout_ns > std::chrono::nanoseconds::zero()) {
      end_time += timeout_ns;
    }
    auto timeout_left = timeout_ns;
    SpinningGuard guard(*this, "spin_until_future_complete() called while already spinning");
    while (rclcpp::ok(this->context_) && spinning.load()) {
      spin_once_impl(timeout_left);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (timeout_ns < std::chrono::nanoseconds::zero()) {
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= end_time) {
        return FutureReturnCode::TIMEOUT;
      }
      timeout_left = end_time - now;
    }
    return FutureReturnCode::INTERRUPTED;
  }

  // Makes spin() return soon, from any thread.
  void cancel();
  bool is_spinning() {return spinning.load();}

protected:
  // Sets `spinning` for a scope; throws when it was set already.
  class SpinningGuard
  {
  public:
    SpinningGuard(Executor & executor, const char * error);
    ~SpinningGuard();

  private:
    Executor & executor_;
  };

  // Takes and executes one piece of ready work, waiting up to the timeout (negative: without limit) for it.
  void spin_once_impl(std::chrono::nanoseconds timeout);

  // Waits until entities are ready (or the timeout passes, or spinning ends) and notes the ready ones.
  void wait_for_work(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  // Takes the next noted piece of work whose callback group may run; false when there is none.
  bool get_next_ready_executable(AnyExecutable & any_executable);
  // The next noted piece of work, or, when none is left, waits for new work first.
  bool get_next_executable(AnyExecutable & any_executable,
    std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  // Runs what is ready (one wait), or with `exhaustive` until nothing is ready any more, for at most max_duration
  // (0: without limit).
  void spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive);
  // Runs the callback and gives its callback group free again.
  void execute_any_executable(AnyExecutable & any_exec);

  // Held while noting or taking work, so that threads sharing the executor take each piece once.
  std::mutex wait_mutex_;

  std::atomic_bool spinning;
  std::shared_ptr<rclcpp::Context> context_;

private:
  struct GroupEntry
  {
    rclcpp::CallbackGroup::WeakPtr group;
    rclcpp::node_interfaces::NodeBaseInterface::WeakPtr node;
  };

  struct ReadyEntity
  {
    rclcpp::Waitable::WeakPtr entity;
    rclcpp::CallbackGroup::WeakPtr group;
    rclcpp::node_interfaces::NodeBaseInterface::WeakPtr node;
  };

  enum Kind : size_t { kTimer = 0, kSubscription, kService, kClient, kWaitable, kKinds };

  // The entities of the groups that may run now, with the time until the next timer among them.
  std::vector<std::pair<ReadyEntity, Kind>> collect_entities(std::optional<std::chrono::nanoseconds> & next_timer);
  bool timer_is_scheduled(const rclcpp::TimerBase * timer);

  std::mutex mutex_;
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<GroupEntry> groups_;
  // The work found ready by the last wait, by kind, not yet taken (guarded by wait_mutex_).
  std::vector<ReadyEntity> ready_[kKinds];
  // Timers whose callback runs now: not taken again until it returns.
  std::mutex scheduled_mutex_;
  std::set<const rclcpp::TimerBase *> scheduled_timers_;
};

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTOR_HPP_
