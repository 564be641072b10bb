/*
 * Builds timers and attaches them to a node. The interface-taking create_timer converts the
 * Duration period to nanoseconds and builds a GenericTimer on the given clock and the node's
 * context. It then hands that timer to the timers interface with the group. The NodeT overload
 * only extracts those two interfaces from any node kind and forwards. create_wall_timer does the
 * same with a WallTimer, which takes no clock, after rejecting null interface pointers.
 */
#ifndef RCLCPP__CREATE_TIMER_HPP_
#define RCLCPP__CREATE_TIMER_HPP_

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/node_interfaces/get_node_timers_interface.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp
{

// A timer on the given clock (e.g. the node's ROS-time clock), added to the node's callback group.
template<typename CallbackT>
typename rclcpp::TimerBase::SharedPtr create_timer(
  std::shared_ptr<node_interfaces::NodeBaseInterface> node_base,
  std::shared_ptr<node_interfaces::NodeTimersInterface> node_timers,
  rclcpp::Clock::SharedPtr clock,
  rclcpp::Duration period,
  CallbackT && callback,
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  using Functor = std::decay_t<CallbackT>;
  // Functor is the decayed callback type, so the timer owns a callback object built from the
  // forwarded argument, not a reference to the caller's.
  auto timer = std::make_shared<rclcpp::GenericTimer<Functor>>(clock,
      detail::safe_cast_to_period_in_ns(period.to_chrono<std::chrono::nanoseconds>()),
      Functor(std::forward<CallbackT>(callback)), node_base->get_context());
  node_timers->add_timer(timer, group);
  return timer;
}

template<typename NodeT, typename CallbackT>
typename rclcpp::TimerBase::SharedPtr create_timer(
  NodeT node,
  rclcpp::Clock::SharedPtr clock,
  rclcpp::Duration period,
  CallbackT && callback,
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  return create_timer(rclcpp::node_interfaces::get_node_base_interface(node),
           rclcpp::node_interfaces::get_node_timers_interface(node), clock, period,
           std::forward<CallbackT>(callback), group);
}

// A timer on the steady clock.
template<typename DurationRepT, typename DurationT, typename CallbackT>
typename rclcpp::WallTimer<CallbackT>::SharedPtr create_wall_timer(
  std::chrono::duration<DurationRepT, DurationT> period,
  CallbackT callback,
  rclcpp::CallbackGroup::SharedPtr group,
  node_interfaces::NodeBaseInterface * node_base,
  node_interfaces::NodeTimersInterface * node_timers)
{
  // Both interfaces arrive as raw pointers and are checked before use. The base supplies the
  // context and the timers interface the registration; either being null throws
  // std::invalid_argument.
  if (node_base == nullptr) {
    throw std::invalid_argument{"input node_base cannot be null"};
  }
  if (node_timers == nullptr) {
    throw std::invalid_argument{"input node_timers cannot be null"};
  }
  auto timer = std::make_shared<rclcpp::WallTimer<CallbackT>>(detail::safe_cast_to_period_in_ns(period),
      std::move(callback), node_base->get_context());
  node_timers->add_timer(timer, group);
  return timer;
}

}  // namespace rclcpp

#endif  // RCLCPP__CREATE_TIMER_HPP_
