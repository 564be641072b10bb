/*
 * Keeps a group's waitables as weak pointers under one mutex, so the group never keeps an entity
 * alive. size skips expired entries, while remove_waitable and get_waitables erase them.
 * collect_all_ptrs hands the live snapshot from get_waitables to a callback outside the lock.
 */
#include <algorithm>

#include "rclcpp/callback_group.hpp"

namespace rclcpp
{

CallbackGroup::CallbackGroup(CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
: type_(group_type), automatically_add_to_executor_with_node_(automatically_add_to_executor_with_node) {}

const CallbackGroupType & CallbackGroup::type() const {return type_;}
std::atomic_bool & CallbackGroup::can_be_taken_from() {return can_be_taken_from_;}
std::atomic_bool & CallbackGroup::get_associated_with_executor_atomic() {return associated_with_executor_;}
bool CallbackGroup::automatically_add_to_executor_with_node() const
{
  return automatically_add_to_executor_with_node_;
}

size_t CallbackGroup::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts only entries still alive; expired ones stay in the list until remove_waitable or
  // get_waitables sweeps them.
  return static_cast<size_t>(std::count_if(waitables_.begin(), waitables_.end(),
    [](const Waitable::WeakPtr & w) {return !w.expired();}));
}

void CallbackGroup::add_waitable(const rclcpp::Waitable::SharedPtr & waitable)
{
  std::lock_guard<std::mutex> lock(mutex_);
  waitables_.push_back(waitable);
}

void CallbackGroup::remove_waitable(const rclcpp::Waitable::SharedPtr & waitable) noexcept
{
  std::lock_guard<std::mutex> lock(mutex_);
  waitables_.erase(std::remove_if(waitables_.begin(), waitables_.end(),
    [&](const Waitable::WeakPtr & w) {return w.expired() || w.lock() == waitable;}), waitables_.end());
}

std::vector<rclcpp::Waitable::SharedPtr> CallbackGroup::get_waitables()
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<rclcpp::Waitable::SharedPtr> out;
  // One pass does both jobs: each live entry is locked once and copied out, and each expired one
  // is erased.
  waitables_.erase(std::remove_if(waitables_.begin(), waitables_.end(),
    [&out](const Waitable::WeakPtr & w) {
      if (auto s = w.lock()) {
        out.push_back(s);
        return false;
      }
      return true;
    }), waitables_.end());
  return out;
}

void CallbackGroup::collect_all_ptrs(const std::function<void(const rclcpp::Waitable::SharedPtr &)> & func)
{
  // Iterates a copy made under the mutex, so func runs unlocked and can call add_waitable or
  // remove_waitable without deadlocking.
  for (const auto & w : get_waitables()) {
    func(w);
  }
}

}  // namespace rclcpp
