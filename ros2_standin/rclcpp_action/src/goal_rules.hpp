// The server's rules on its list of goals, free of any transport: which goals a cancel request names, and when
// finished goals expire.
#ifndef RCLCPP_ACTION__GOAL_RULES_HPP_
#define RCLCPP_ACTION__GOAL_RULES_HPP_

#include <cstdint>
#include <optional>
#include <vector>

#include "action_msgs/msg/goal_info.hpp"
#include "rcl_action/types.h"

namespace rclcpp_action
{
namespace detail
{

struct GoalView
{
  action_msgs::msg::GoalInfo info;
  rcl_action_goal_state_t state;
};

struct CancelSelection
{
  int8_t return_code = 0;  // action_msgs/srv/CancelGoal return codes
  std::vector<action_msgs::msg::GoalInfo> goals;
};

int64_t stamp_to_ns(const builtin_interfaces::msg::Time & stamp);

// A zero id and zero stamp name every goal; a zero id and a stamp the goals accepted at or before it; an id and a
// zero stamp that goal alone; an id and a stamp both. Only accepted and executing goals can be canceled.
CancelSelection select_goals_to_cancel(const std::vector<GoalView> & goals,
  const action_msgs::msg::GoalInfo & request);

// Indexes of the finished goals accepted more than `timeout_ns` before `now_ns`.
std::vector<size_t> expired_goals(const std::vector<GoalView> & goals, int64_t now_ns, int64_t timeout_ns);

// Nanoseconds from `now_ns` until the next finished goal expires (0 when one has expired); nothing without
// finished goals.
std::optional<int64_t> time_until_next_expiry(const std::vector<GoalView> & goals, int64_t now_ns,
  int64_t timeout_ns);

}  // namespace detail
}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__GOAL_RULES_HPP_
