/*
 * GoalRecord holds one goal's info and state behind its own mutex and advances the state through
 * rcl_action_transition_goal_state, throwing on any event the state does not accept.
 * ServerGoalHandleBase wraps a shared record and takes its own handle mutex around each query or
 * transition, so handle and server read the same state. try_canceling drives an active goal to
 * CANCELED where the table allows it.
 */
#include "rclcpp_action/server_goal_handle.hpp"

#include <string>

#include "rcl_action/goal_state_machine.h"
#include "rclcpp/exceptions.hpp"

namespace rclcpp_action
{

namespace detail
{

GoalRecord::GoalRecord(const GoalInfo & info) : info_(info) {}

GoalInfo GoalRecord::info() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned by value, so callers hold a copy that later updates do not touch.
  return info_;
}

rcl_action_goal_state_t GoalRecord::state() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// On an invalid event, RCLError is thrown and the state is left as it was. The message gives the
// state and event as numbers.
void GoalRecord::update(rcl_action_goal_event_t event)
{
  std::lock_guard<std::mutex> lock(mutex_);
  rcl_action_goal_state_t next = rcl_action_transition_goal_state(state_, event);
  if (next == GOAL_STATE_UNKNOWN) {
    throw rclcpp::exceptions::RCLError(RCL_RET_ACTION_GOAL_EVENT_INVALID,
            "goal_handle attempted invalid transition from state " + std::to_string(state_) +
            " with event " + std::to_string(static_cast<int>(event)), "failed to update goal state");
  }
  state_ = next;
}

// Unlike is_cancelable, CANCELING still counts as active here.
bool GoalRecord::is_active() const
{
  auto s = state();
  return s == GOAL_STATE_ACCEPTED || s == GOAL_STATE_EXECUTING || s == GOAL_STATE_CANCELING;
}

bool GoalRecord::is_cancelable() const
{
  auto s = state();
  return s == GOAL_STATE_ACCEPTED || s == GOAL_STATE_EXECUTING;
}

bool GoalRecord::is_terminal() const
{
  auto s = state();
  return s == GOAL_STATE_SUCCEEDED || s == GOAL_STATE_CANCELED || s == GOAL_STATE_ABORTED;
}

}  // namespace detail

ServerGoalHandleBase::~ServerGoalHandleBase() = default;

bool ServerGoalHandleBase::is_canceling() const
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  return record_->state() == GOAL_STATE_CANCELING;
}

bool ServerGoalHandleBase::is_active() const
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  return record_->is_active();
}

bool ServerGoalHandleBase::is_executing() const
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  return record_->state() == GOAL_STATE_EXECUTING;
}

void ServerGoalHandleBase::_abort()
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  record_->update(GOAL_EVENT_ABORT);
}

void ServerGoalHandleBase::_succeed()
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  record_->update(GOAL_EVENT_SUCCEED);
}

void ServerGoalHandleBase::_cancel_goal()
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  record_->update(GOAL_EVENT_CANCEL_GOAL);
}

void ServerGoalHandleBase::_canceled()
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  record_->update(GOAL_EVENT_CANCELED);
}

void ServerGoalHandleBase::_execute()
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  record_->update(GOAL_EVENT_EXECUTE);
}

// ACCEPTED and EXECUTING goals pass through CANCELING to CANCELED, while a goal already CANCELING
// goes straight to CANCELED. The result is false for a goal that had already finished or when a
// transition throws, since noexcept lets nothing out. Otherwise it is true only if the goal ended
// up terminal.
bool ServerGoalHandleBase::try_canceling() noexcept
{
  std::lock_guard<std::mutex> lock(handle_mutex_);
  if (!record_->is_active()) {
    return false;
  }
  try {
    if (record_->is_cancelable()) {
      record_->update(GOAL_EVENT_CANCEL_GOAL);
    }
    if (record_->state() == GOAL_STATE_CANCELING) {
      record_->update(GOAL_EVENT_CANCELED);
    }
  } catch (const std::exception &) {
    return false;
  }
  return record_->is_terminal();
}

}  // namespace rclcpp_action
