/*
 * Decides, from a snapshot of the server's goals, which goals a cancel request selects and which
 * finished goals have outlived the result time-out. Nothing here locks or changes state: callers
 * build the GoalView vector under their own lock and act on the returned goal infos or indexes.
 * Expiry is measured from a goal's acceptance stamp, not from when it finished.
 */
#include "goal_rules.hpp"

#include <algorithm>

#include "action_msgs/srv/cancel_goal.hpp"

namespace rclcpp_action
{
namespace detail
{

namespace
{
bool is_zero(const std::array<uint8_t, 16> & uuid)
{
  // An id of sixteen zero bytes counts as no id in the cancel rules below.
  return std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) {return b == 0;});
}

bool is_cancelable(rcl_action_goal_state_t state)
{
  // CANCELING is left out, so a single-id request for a goal already canceling gets
  // ERROR_GOAL_TERMINATED.
  return state == GOAL_STATE_ACCEPTED || state == GOAL_STATE_EXECUTING;
}

bool is_terminal(rcl_action_goal_state_t state)
{
  return state == GOAL_STATE_SUCCEEDED || state == GOAL_STATE_CANCELED || state == GOAL_STATE_ABORTED;
}
}  // namespace

int64_t stamp_to_ns(const builtin_interfaces::msg::Time & stamp)
{
  // The seconds are widened before the multiply. For example, sec 2 and nanosec 500000000 give
  // 2500000000.
  return static_cast<int64_t>(stamp.sec) * 1000000000LL + static_cast<int64_t>(stamp.nanosec);
}

CancelSelection select_goals_to_cancel(const std::vector<GoalView> & goals,
  const action_msgs::msg::GoalInfo & request)
{
  using Response = action_msgs::srv::CancelGoal::Response;
  CancelSelection selection;
  selection.return_code = Response::ERROR_NONE;
  const auto & uuid = request.goal_id.uuid;
  int64_t request_ns = stamp_to_ns(request.stamp);

  // Only the id-alone case reports an unknown id or a terminated goal. Every other case reports
  // ERROR_REJECTED when it selects nothing.
  if (!is_zero(uuid) && request_ns == 0) {
    auto it = std::find_if(goals.begin(), goals.end(),
        [&](const GoalView & g) {return g.info.goal_id.uuid == uuid;});
    if (it == goals.end()) {
      selection.return_code = Response::ERROR_UNKNOWN_GOAL_ID;
      return selection;
    }
    if (!is_cancelable(it->state)) {
      selection.return_code = Response::ERROR_GOAL_TERMINATED;
      return selection;
    }
    selection.goals.push_back(it->info);
    return selection;
  }

  const bool all = is_zero(uuid) && request_ns == 0;
  for (const auto & goal : goals) {
    if (!is_cancelable(goal.state)) {
      continue;
    }
    // With both an id and a stamp, a goal qualifies if it was stamped at or before the request or
    // its id matches. Goals that cannot be canceled were skipped above in every case.
    if (all || stamp_to_ns(goal.info.stamp) <= request_ns || goal.info.goal_id.uuid == uuid) {
      selection.goals.push_back(goal.info);
    }
  }
  if (selection.goals.empty()) {
    selection.return_code = Response::ERROR_REJECTED;
  }
  return selection;
}

std::vector<size_t> expired_goals(const std::vector<GoalView> & goals, int64_t now_ns, int64_t timeout_ns)
{
  std::vector<size_t> expired;
  for (size_t i = 0; i < goals.size(); ++i) {
    // Strictly greater: with a stamp of 1 s and a time-out of 300 ms, the goal is still kept at
    // exactly 1.3 s.
    if (is_terminal(goals[i].state) && now_ns - stamp_to_ns(goals[i].info.stamp) > timeout_ns) {
      expired.push_back(i);
    }
  }
  return expired;
}

std::optional<int64_t> time_until_next_expiry(const std::vector<GoalView> & goals, int64_t now_ns,
  int64_t timeout_ns)
{
  std::optional<int64_t> next;
  for (const auto & goal : goals) {
    if (!is_terminal(goal.state)) {
      continue;
    }
    // Expired once the age is strictly above the time-out.
    int64_t left = stamp_to_ns(goal.info.stamp) + timeout_ns + 1 - now_ns;
    // In the same example, at now = 1.0 s this gives 300000001 ns. Once the goal has expired, the
    // value is clamped to 0, which is what callers test for.
    left = std::max<int64_t>(left, 0);
    next = next ? std::min(*next, left) : left;
  }
  return next;
}

}  // namespace detail
}  // namespace rclcpp_action
