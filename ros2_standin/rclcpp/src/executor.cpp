/*
 * Runs callbacks on the calling thread. Nodes and callback groups are registered weakly, and each
 * carries an atomic flag that keeps it on one executor at a time. Every spin call collects the
 * waitables of eligible groups, waits on the context's wake signal until one is ready, a timeout
 * passes or the nearest due time arrives, then takes one ready entity's data and executes it.
 * Ready entities are sorted by kind in ready_ and drained before the next scan. A mutually
 * exclusive group stays blocked, and a timer stays in scheduled_timers_, from the take until the
 * callback returns. SpinningGuard stops overlapping spins, and cancel() ends a running spin.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/executor.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{

namespace
{

// Codes carried by the exceptions the constructor throws.
constexpr int kRclRetInvalidArgument = 11;  // RCL_RET_INVALID_ARGUMENT
constexpr int kRclRetNotInit = 101;  // RCL_RET_NOT_INIT

}  // namespace

Executor::Executor(const rclcpp::ExecutorOptions & options)
: spinning(false), context_(options.context)
{
  // An executor is built with guard conditions on its context, which rcl refuses for a context that was never
  // initialised (it has no rcl context yet: an executor made before rclcpp::init) and for one shut down since (an
  // executor made after a SIGINT; so do the free spin functions, which make one on every call).
  if (!context_) {
    throw std::invalid_argument("context argument unexpectedly nullptr");
  }
  // The context's mutex is held so that initialized_once_ and valid_ are read as one consistent
  // pair, even while an init or shutdown is under way.
  std::lock_guard<std::mutex> lock(context_->mutex_);
  if (!context_->initialized_once_) {
    throw rclcpp::exceptions::RCLInvalidArgument(kRclRetInvalidArgument, "context argument is null",
            "failed to create guard condition");
  }
  if (!context_->valid_) {
    throw rclcpp::exceptions::RCLError(kRclRetNotInit,
            "the given context is not valid, either rcl_init() was not called or rcl_shutdown() was called",
            "failed to create guard condition");
  }
}

// Clears the association flag of every node and registered group that is still alive, so each can
// be added to another executor once this one is gone. Expired entries are skipped.
Executor::~Executor()
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & weak : nodes_) {
    if (auto node = weak.lock()) {
      node->get_associated_with_executor_atomic().store(false);
    }
  }
  for (const auto & entry : groups_) {
    if (auto group = entry.group.lock()) {
      group->get_associated_with_executor_atomic().store(false);
    }
  }
}

void Executor::add_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr,
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  // exchange sets the flag and returns its old value in one atomic step, so when two executors
  // race for one group, only one sees false. A duplicate add throws before groups_ is touched.
  if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both the group and its node are held weakly and locked on use, so registering a group does
    // not keep it alive.
    groups_.push_back(GroupEntry{group_ptr, node_ptr});
  }
  // The notify wakes a thread blocked in wait_for_work so that it rescans and sees the new group.
  // spin_node_some passes false because it scans right away.
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each weak entry is locked before it is compared, so an expired entry never matches. Only the
    // first match is erased, and an unregistered group throws with its flag left as it was.
    auto it = std::find_if(groups_.begin(), groups_.end(),
        [&](const GroupEntry & e) {return e.group.lock() == group_ptr;});
    if (it == groups_.end()) {
      throw std::runtime_error("Callback group needs to be associated with executor.");
    }
    groups_.erase(it);
  }
  // The flag is cleared only after a successful erase, and outside mutex_.
  group_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  // The same atomic claim as for groups. A node already held by any executor throws here, and
  // nodes_ is left unchanged.
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Node '" + std::string(node_ptr->get_fully_qualified_name()) +
            "' has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(node_ptr);
  }
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
        [&](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & w) {return w.lock() == node_ptr;});
    if (it == nodes_.end()) {
      throw std::runtime_error("Node needs to be associated with an executor.");
    }
    nodes_.erase(it);
  }
  node_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  remove_node(node_ptr->get_node_base_interface(), notify);
}

// Registers the node for a single spin_some pass without a notify. The node is removed on a normal
// return and also when spin_some throws, so its flag is always cleared. If add_node itself throws,
// nothing is removed.
void Executor::spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node)
{
  add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<rclcpp::Node> node)
{
  spin_node_some(node->get_node_base_interface());
}

// Claims the spinning flag for the length of one spin call. A second spin while the flag is set
// throws with the given message, and the destructor clears the flag even when the spin throws. A
// cancel() made while not spinning is overwritten here by the next spin.
Executor::SpinningGuard::SpinningGuard(Executor & executor, const char * error) : executor_(executor)
{
  if (executor_.spinning.exchange(true)) {
    throw std::runtime_error(error);
  }
}

Executor::SpinningGuard::~SpinningGuard() {executor_.spinning.store(false);}

AnyExecutable::AnyExecutable() = default;

// Release in execute_any_executable resets callback_group after freeing it, so for work that did
// run this destructor does nothing.
AnyExecutable::~AnyExecutable()
{
  // Work taken but never executed (the executor was canceled in between) must not keep its group blocked.
  if (callback_group) {
    callback_group->can_be_taken_from().store(true);
  }
}

// Has its own mutex because Release erases from the set while the callback's thread holds no
// wait_mutex_.
bool Executor::timer_is_scheduled(const rclcpp::TimerBase * timer)
{
  std::lock_guard<std::mutex> lock(scheduled_mutex_);
  return scheduled_timers_.count(timer) != 0;
}

// Under mutex_, prunes expired nodes and snapshots the groups to serve. These are the
// automatically added groups of live nodes that are not claimed elsewhere, plus the groups added
// directly. Outside the lock, it lists each waitable of every takeable group with its kind, skips
// timers already scheduled, and lowers next_timer to the soonest time_until_ready. Readiness is
// not checked here.
std::vector<std::pair<Executor::ReadyEntity, Executor::Kind>> Executor::collect_entities(
  std::optional<std::chrono::nanoseconds> & next_timer)
{
  std::vector<std::pair<rclcpp::CallbackGroup::SharedPtr, rclcpp::node_interfaces::NodeBaseInterface::SharedPtr>>
  groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
      [](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & w) {return w.expired();}), nodes_.end());
    for (const auto & weak : nodes_) {
      if (auto node = weak.lock()) {
        node->for_each_callback_group([&groups, &node](rclcpp::CallbackGroup::SharedPtr group) {
            // Groups added to another executor by hand are served there.
            if (group->automatically_add_to_executor_with_node() &&
            !group->get_associated_with_executor_atomic().load())
            {
              groups.emplace_back(group, node);
            }
          });
      }
    }
    for (const auto & entry : groups_) {
      if (auto group = entry.group.lock()) {
        // A directly added group whose node has expired is still served, with a null node.
        groups.emplace_back(group, entry.node.lock());
      }
    }
  }
  std::vector<std::pair<ReadyEntity, Kind>> entities;
  for (const auto & pair : groups) {
    // A mutually exclusive group whose callback runs now is left out until that callback returns.
    if (!pair.first->can_be_taken_from().load()) {
      continue;
    }
    for (const auto & entity : pair.first->get_waitables()) {
      Kind kind = kWaitable;
      // The first dynamic cast that succeeds picks the kind, tried in the order timer,
      // subscription, service, client. Any other entity stays a generic waitable.
      if (auto timer = std::dynamic_pointer_cast<rclcpp::TimerBase>(entity)) {
        if (timer_is_scheduled(timer.get())) {
          continue;
        }
        kind = kTimer;
      } else if (std::dynamic_pointer_cast<rclcpp::SubscriptionBase>(entity)) {
        kind = kSubscription;
      } else if (std::dynamic_pointer_cast<rclcpp::ServiceBase>(entity)) {
        kind = kService;
      } else if (std::dynamic_pointer_cast<rclcpp::ClientBase>(entity)) {
        kind = kClient;
      }
      // Any entity that reports a time until ready can shorten the wait, not only timers. For
      // example, reports of 30 ms and 10 ms leave next_timer at 10 ms.
      if (auto until = entity->time_until_ready()) {
        next_timer = next_timer ? std::min(*next_timer, *until) : *until;
      }
      entities.emplace_back(ReadyEntity{entity, pair.first, pair.second}, kind);
    }
  }
  return entities;
}

// Rebuilds ready_ and loops until something is ready, the timeout (measured from entry) passes,
// the context shuts down, or the executor is canceled. A negative timeout waits without a limit,
// and zero scans once. Between scans it sleeps until the timeout deadline, the nearest due time,
// or a notify, whichever comes first.
void Executor::wait_for_work(std::chrono::nanoseconds timeout)
{
  auto & wake = context_->get_wake_signal();
  auto start = std::chrono::steady_clock::now();
  // Leftovers from the last scan, such as entries whose group was busy, are dropped and then found
  // again by the fresh scan.
  for (auto & list : ready_) {
    list.clear();
  }
  for (;;) {
    // Read before the checks and the scan, so a notify sent during them postdates `seen`.
    uint64_t seen = wake.generation();
    // Returns with ready_ empty, so the caller takes nothing.
    if (!rclcpp::ok(context_) || !spinning.load()) {
      return;
    }
    std::optional<std::chrono::nanoseconds> next_timer;
    bool any_ready = false;
    for (auto & pair : collect_entities(next_timer)) {
      auto entity = pair.first.entity.lock();
      if (entity && entity->is_ready()) {
        ready_[pair.second].push_back(std::move(pair.first));
        any_ready = true;
      }
    }
    if (any_ready) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    auto deadline = std::chrono::steady_clock::time_point::max();
    // With a 100 ms timeout and 120 ms already spent, now >= deadline and the call returns. A zero
    // timeout always returns here after the first scan, since deadline equals start.
    if (timeout >= std::chrono::nanoseconds::zero()) {
      deadline = start + timeout;
      if (now >= deadline) {
        return;
      }
    }
    if (next_timer) {
      // An overdue entity reports a negative time, which is clamped to zero so the deadline is not
      // in the past. With next_timer at 5 ms and 40 ms of timeout left, the wait ends in 5 ms.
      deadline = std::min(deadline, now + std::max(*next_timer, std::chrono::nanoseconds::zero()));
    }
    wake.wait_until(seen, deadline);
  }
}

// Scans the lists in kind-index order, each from front to back. Entries whose entity or group has
// expired are dropped, and entries of busy groups are kept for later. On success the entry is
// removed, its data taken, a mutually exclusive group marked busy, a timer recorded, and
// any_executable filled in. Returns false when nothing could be taken.
bool Executor::get_next_ready_executable(AnyExecutable & any_executable)
{
  for (size_t kind = 0; kind < kKinds; ++kind) {
    auto & list = ready_[kind];
    for (auto it = list.begin(); it != list.end(); ) {
      auto entity = it->entity.lock();
      auto group = it->group.lock();
      if (!entity || !group) {
        it = list.erase(it);
        continue;
      }
      if (!group->can_be_taken_from().load()) {
        ++it;  // its group is busy; it stays noted for later
        continue;
      }
      auto node = it->node.lock();
      // Erased before take_data, so an entity that turns out to hold no data is not retried in
      // this pass.
      it = list.erase(it);
      std::shared_ptr<void> data = entity->take_data();
      if (!data) {
        continue;  // nothing to take after all (a canceled timer, a sample already taken)
      }
      if (group->type() == rclcpp::CallbackGroupType::MutuallyExclusive) {
        // Marked busy before the lock on wait_mutex_ is released, so the next taker skips this
        // group until Release frees it.
        group->can_be_taken_from().store(false);
      }
      switch (kind) {
        case kTimer:
          any_executable.timer = std::dynamic_pointer_cast<rclcpp::TimerBase>(entity);
          {
            std::lock_guard<std::mutex> lock(scheduled_mutex_);
            // Recorded so that collect_entities skips this timer until its callback has finished,
            // even though the callback runs outside wait_mutex_.
            scheduled_timers_.insert(any_executable.timer.get());
          }
          break;
        case kSubscription:
          any_executable.subscription = std::dynamic_pointer_cast<rclcpp::SubscriptionBase>(entity);
          break;
        case kService:
          any_executable.service = std::dynamic_pointer_cast<rclcpp::ServiceBase>(entity);
          break;
        case kClient:
          any_executable.client = std::dynamic_pointer_cast<rclcpp::ClientBase>(entity);
          break;
        default:
          any_executable.waitable = entity;
          break;
      }
      // Once this is set, the AnyExecutable destructor frees the group if the work is never
      // executed.
      any_executable.callback_group = group;
      any_executable.node_base = node;
      any_executable.data = std::move(data);
      return true;
    }
  }
  return false;
}

// Leftovers from the previous scan are served first, and the call waits only when none can be
// taken. After the wait, a cancel yields false even if work was found.
bool Executor::get_next_executable(AnyExecutable & any_executable, std::chrono::nanoseconds timeout)
{
  if (get_next_ready_executable(any_executable)) {
    return true;
  }
  wait_for_work(timeout);
  if (!spinning.load()) {
    return false;
  }
  return get_next_ready_executable(any_executable);
}

// Picks the one entity pointer that get_next_ready_executable set, checked in the same order. With
// none set, it returns before Release exists.
void Executor::execute_any_executable(AnyExecutable & any_exec)
{
  rclcpp::Waitable::SharedPtr entity;
  if (any_exec.timer) {
    entity = any_exec.timer;
  } else if (any_exec.subscription) {
    entity = any_exec.subscription;
  } else if (any_exec.service) {
    entity = any_exec.service;
  } else if (any_exec.client) {
    entity = any_exec.client;
  } else {
    entity = any_exec.waitable;
  }
  if (!entity) {
    return;
  }
  // Whatever the callback does (also throwing), its group and timer are free again afterwards and the threads
  // waiting for them are woken.
  struct Release
  {
    Executor & executor;
    AnyExecutable & any;
    // Runs on every exit path, including a cancel and a throwing callback. It erases the timer
    // from the scheduled set, frees a mutually exclusive group, and resets callback_group so the
    // AnyExecutable destructor does not repeat the release. It notifies only when something was
    // freed; a reentrant group is reset without a notify.
    ~Release()
    {
      bool wake = false;
      if (any.timer) {
        std::lock_guard<std::mutex> lock(executor.scheduled_mutex_);
        executor.scheduled_timers_.erase(any.timer.get());
        wake = true;
      }
      if (any.callback_group) {
        if (any.callback_group->type() == rclcpp::CallbackGroupType::MutuallyExclusive) {
          any.callback_group->can_be_taken_from().store(true);
          wake = true;
        }
        any.callback_group.reset();
      }
      if (wake) {
        executor.context_->get_wake_signal().notify();
      }
    }
  } release{*this, any_exec};
  // Work taken before a cancel is dropped without running, but Release still frees its group and
  // timer.
  if (!spinning.load()) {
    return;
  }
  entity->execute(any_exec.data);
}

// wait_mutex_ covers only the taking of work. The callback runs after the lock is released.
void Executor::spin_once_impl(std::chrono::nanoseconds timeout)
{
  AnyExecutable any_exec;
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    taken = get_next_executable(any_exec, timeout);
  }
  if (taken) {
    execute_any_executable(any_exec);
  }
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  SpinningGuard guard(*this, "spin_some() called while already spinning");
  spin_some_impl(max_duration, false);
}

void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  // A zero duration passes and means no time limit, as in spin_some_impl.
  if (max_duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  SpinningGuard guard(*this, "spin_all() called while already spinning");
  spin_some_impl(max_duration, true);
}

// Never blocks, because every scan uses a zero timeout. A max_duration of zero or less means no
// time limit. spin_some runs what one scan found and stops at the first failed take. spin_all,
// after a failed take that follows executed work, scans once more, and stops only when a fresh
// scan yields nothing.
void Executor::spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive)
{
  auto start = std::chrono::steady_clock::now();
  auto time_left = [&]() {
      return max_duration <= std::chrono::nanoseconds::zero() ||
             std::chrono::steady_clock::now() - start < max_duration;
    };
  bool work_available = false;
  while (rclcpp::ok(context_) && spinning.load() && time_left()) {
    AnyExecutable any_exec;
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(wait_mutex_);
      // Scans again only after a pass that took nothing, so each scan's lists are drained before
      // the next scan.
      if (!work_available) {
        wait_for_work(std::chrono::nanoseconds::zero());
      }
      taken = get_next_ready_executable(any_exec);
    }
    if (taken) {
      execute_any_executable(any_exec);
      work_available = true;
    } else {
      if (!work_available || !exhaustive) {
        break;
      }
      work_available = false;
    }
  }
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  SpinningGuard guard(*this, "spin_once() called while already spinning");
  spin_once_impl(timeout);
}

// The notify makes a thread blocked in wait_for_work return at once. The spin loop then exits, and
// its SpinningGuard clears the flag again.
void Executor::cancel()
{
  spinning.store(false);
  context_->get_wake_signal().notify();
}

namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options) : Executor(options) {}
SingleThreadedExecutor::~SingleThreadedExecutor() = default;

// Each pass uses a negative timeout and so blocks until work arrives, a due time passes, the
// context shuts down, or cancel() is called.
void SingleThreadedExecutor::spin()
{
  SpinningGuard guard(*this, "spin() called while already spinning");
  while (rclcpp::ok(this->context_) && spinning.load()) {
    spin_once_impl(std::chrono::nanoseconds(-1));
  }
}

}  // namespace executors

// A fresh executor on the node's own context serves a single pass. The constructor throws if that
// context is not valid.
void spin_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::ExecutorOptions options;
  options.context = node_ptr->get_context();
  rclcpp::executors::SingleThreadedExecutor exec(options);
  exec.spin_node_some(node_ptr);
}

void spin_some(rclcpp::Node::SharedPtr node_ptr) {spin_some(node_ptr->get_node_base_interface());}

// Blocks until the context shuts down or the executor is canceled. If spin throws, remove_node is
// skipped, but the executor's destructor still clears the node's flag.
void spin(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::ExecutorOptions options;
  options.context = node_ptr->get_context();
  rclcpp::executors::SingleThreadedExecutor exec(options);
  exec.add_node(node_ptr);
  exec.spin();
  exec.remove_node(node_ptr);
}

void spin(rclcpp::Node::SharedPtr node_ptr) {spin(node_ptr->get_node_base_interface());}

}  // namespace rclcpp
