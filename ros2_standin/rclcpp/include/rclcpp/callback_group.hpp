#ifndef RCLCPP__CALLBACK_GROUP_HPP_
#define RCLCPP__CALLBACK_GROUP_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/macros.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{

enum class CallbackGroupType
{
  MutuallyExclusive,
  Reentrant
};

// The entities of a node that an executor serves together. A single-threaded executor runs one callback at a time
// whatever the type.
class CallbackGroup
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);

  const CallbackGroupType & type() const;
  std::atomic_bool & can_be_taken_from();
  std::atomic_bool & get_associated_with_executor_atomic();
  bool automatically_add_to_executor_with_node() const;
  size_t size() const;

  void add_waitable(const rclcpp::Waitable::SharedPtr & waitable);
  void remove_waitable(const rclcpp::Waitable::SharedPtr & waitable) noexcept;

  // The live entities, in the order in which they were added; dropped entities are forgotten.
  std::vector<rclcpp::Waitable::SharedPtr> get_waitables();

  void collect_all_ptrs(const std::function<void(const rclcpp::Waitable::SharedPtr &)> & func);

private:
  CallbackGroupType type_;
  bool automatically_add_to_executor_with_node_;
  std::atomic_bool can_be_taken_from_{true};
  std::atomic_bool associated_with_executor_{false};
  mutable std::mutex mutex_;
  std::vector<rclcpp::Waitable::WeakPtr> waitables_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
