#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "rclcpp/executor.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{

Executor::Executor(const rclcpp::ExecutorOptions & options)
: spinning(false), context_(options.context) {}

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
  if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(GroupEntry{group_ptr, node_ptr});
  }
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(groups_.begin(), groups_.end(),
        [&](const GroupEntry & e) {return e.group.lock() == group_ptr;});
    if (it == groups_.end()) {
      throw std::runtime_error("Callback group needs to be associated with executor.");
    }
    groups_.erase(it);
  }
  group_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    context_->get_wake_signal().notify();
  }
}

void Executor::add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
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

Executor::SpinningGuard::SpinningGuard(Executor & executor, const char * error) : executor_(executor)
{
  if (executor_.spinning.exchange(true)) {
    throw std::runtime_error(error);
  }
}

Executor::SpinningGuard::~SpinningGuard() {executor_.spinning.store(false);}

std::vector<rclcpp::Waitable::SharedPtr> Executor::collect_entities()
{
  std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
      [](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & w) {return w.expired();}), nodes_.end());
    for (const auto & weak : nodes_) {
      if (auto node = weak.lock()) {
        node->for_each_callback_group([&groups](rclcpp::CallbackGroup::SharedPtr group) {
            // Groups added to another executor by hand are served there.
            if (group->automatically_add_to_executor_with_node() &&
            !group->get_associated_with_executor_atomic().load())
            {
              groups.push_back(group);
            }
          });
      }
    }
    for (const auto & entry : groups_) {
      if (auto group = entry.group.lock()) {
        groups.push_back(group);
      }
    }
  }
  std::vector<rclcpp::Waitable::SharedPtr> entities;
  for (const auto & group : groups) {
    for (auto & w : group->get_waitables()) {
      entities.push_back(std::move(w));
    }
  }
  return entities;
}

bool Executor::execute_entity(const rclcpp::Waitable::SharedPtr & entity)
{
  if (!entity->is_ready()) {
    return false;
  }
  std::shared_ptr<void> data = entity->take_data();
  if (!data) {
    return false;
  }
  entity->execute(data);
  return true;
}

bool Executor::execute_next_ready()
{
  auto entities = collect_entities();
  if (entities.empty()) {
    return false;
  }
  // Start after the entity served last, so that a busy entity cannot starve the others.
  size_t n = entities.size();
  size_t start = round_robin_ % n;
  for (size_t k = 0; k < n; ++k) {
    size_t i = (start + k) % n;
    if (execute_entity(entities[i])) {
      round_robin_ = i + 1;
      return true;
    }
  }
  return false;
}

void Executor::spin_once_impl(std::chrono::nanoseconds timeout)
{
  auto & wake = context_->get_wake_signal();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint64_t seen = wake.generation();
    if (!rclcpp::ok(context_) || !spinning.load()) {
      return;
    }
    if (execute_next_ready()) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    auto deadline = std::chrono::steady_clock::time_point::max();
    if (timeout >= std::chrono::nanoseconds::zero()) {
      deadline = start + timeout;
      if (now >= deadline) {
        return;
      }
    }
    for (const auto & entity : collect_entities()) {
      if (auto until = entity->time_until_ready()) {
        auto at = now + std::max(*until, std::chrono::nanoseconds::zero());
        deadline = std::min(deadline, at);
      }
    }
    wake.wait_until(seen, deadline);
  }
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  SpinningGuard guard(*this, "spin_some() called while already spinning");
  auto start = std::chrono::steady_clock::now();
  // One pass over the entities that are ready now.
  for (const auto & entity : collect_entities()) {
    if (!rclcpp::ok(context_) || !spinning.load()) {
      return;
    }
    if (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start > max_duration)
    {
      return;
    }
    execute_entity(entity);
  }
}

void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  if (max_duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  SpinningGuard guard(*this, "spin_all() called while already spinning");
  auto start = std::chrono::steady_clock::now();
  while (rclcpp::ok(context_) && spinning.load()) {
    if (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start > max_duration)
    {
      return;
    }
    if (!execute_next_ready()) {
      return;
    }
  }
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  SpinningGuard guard(*this, "spin_once() called while already spinning");
  spin_once_impl(timeout);
}

void Executor::cancel()
{
  spinning.store(false);
  context_->get_wake_signal().notify();
}

namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options) : Executor(options) {}
SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin()
{
  SpinningGuard guard(*this, "spin() called while already spinning");
  while (rclcpp::ok(this->context_) && spinning.load()) {
    spin_once_impl(std::chrono::nanoseconds(-1));
  }
}

}  // namespace executors

void spin_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::ExecutorOptions options;
  options.context = node_ptr->get_context();
  rclcpp::executors::SingleThreadedExecutor exec(options);
  exec.spin_node_some(node_ptr);
}

void spin_some(rclcpp::Node::SharedPtr node_ptr) {spin_some(node_ptr->get_node_base_interface());}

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
