// The goal state machine, the goals a cancel request names and the expiry of finished goals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "goal_rules.hpp"
#include "rcl_action/goal_state_machine.h"
#include "rclcpp/exceptions.hpp"
#include "rclcpp_action/server_goal_handle.hpp"

namespace
{

using rclcpp_action::detail::GoalView;
using Response = action_msgs::srv::CancelGoal::Response;

// Walks every state and event value below the NUM_STATES and NUM_EVENTS counts; any pair not in
// the table must map to GOAL_STATE_UNKNOWN.
TEST(GoalStateMachine, OnlyTheActionTransitionsAreAllowed)
{
  // Every (state, event) pair; the ones not listed lead nowhere.
  struct Allowed {int8_t from; rcl_action_goal_event_t event; int8_t to;};
  const std::vector<Allowed> allowed{
    {GOAL_STATE_ACCEPTED, GOAL_EVENT_EXECUTE, GOAL_STATE_EXECUTING},
    {GOAL_STATE_ACCEPTED, GOAL_EVENT_CANCEL_GOAL, GOAL_STATE_CANCELING},
    {GOAL_STATE_EXECUTING, GOAL_EVENT_CANCEL_GOAL, GOAL_STATE_CANCELING},
    {GOAL_STATE_EXECUTING, GOAL_EVENT_SUCCEED, GOAL_STATE_SUCCEEDED},
    {GOAL_STATE_EXECUTING, GOAL_EVENT_ABORT, GOAL_STATE_ABORTED},
    {GOAL_STATE_CANCELING, GOAL_EVENT_SUCCEED, GOAL_STATE_SUCCEEDED},
    {GOAL_STATE_CANCELING, GOAL_EVENT_ABORT, GOAL_STATE_ABORTED},
    {GOAL_STATE_CANCELING, GOAL_EVENT_CANCELED, GOAL_STATE_CANCELED},
  };
  for (int8_t state = 0; state < GOAL_STATE_NUM_STATES; ++state) {
    for (int e = 0; e < GOAL_EVENT_NUM_EVENTS; ++e) {
      auto event = static_cast<rcl_action_goal_event_t>(e);
      int8_t expected = GOAL_STATE_UNKNOWN;
      // No (from, event) pair appears twice in the table, so at most one entry matches.
      for (const auto & a : allowed) {
        if (a.from == state && a.event == event) {
          expected = a.to;
        }
      }
      // The message names the failing pair as plain integers, because int8_t would otherwise print
      // as a character.
      EXPECT_EQ(rcl_action_transition_goal_state(state, event), expected)
        << "state " << int(state) << " event " << e;
    }
  }
}

TEST(GoalStateMachine, RefusedTransitionThrowsRclErrorAndKeepsTheState)
{
  rclcpp_action::GoalInfo info;
  // A record built from a default GoalInfo starts in GOAL_STATE_ACCEPTED, as the check after the
  // catch confirms.
  rclcpp_action::detail::GoalRecord record(info);
  try {
    // ACCEPTED with SUCCEED is not in the table above, so update must refuse it.
    record.update(GOAL_EVENT_SUCCEED);  // still ACCEPTED
    FAIL() << "no exception";
  } catch (const rclcpp::exceptions::RCLError & e) {
    EXPECT_NE(std::string(e.what()).find("goal_handle attempted invalid transition from state 1 with event 2"),
      std::string::npos) << e.what();
    EXPECT_EQ(e.ret, RCL_RET_ACTION_GOAL_EVENT_INVALID);
  }
  // A refused transition leaves the state as it was.
  EXPECT_EQ(record.state(), GOAL_STATE_ACCEPTED);
  record.update(GOAL_EVENT_EXECUTE);
  record.update(GOAL_EVENT_ABORT);
  // ABORTED is terminal: no event leads out of it. The RCLError is caught here as its base,
  // std::runtime_error.
  EXPECT_THROW(record.update(GOAL_EVENT_CANCEL_GOAL), std::runtime_error);
  EXPECT_EQ(record.state(), GOAL_STATE_ABORTED);
}

// Builds a goal whose 16-byte uuid is zero except its last byte, so small ids stay distinct and
// can be read back from uuid[15].
GoalView Goal(uint8_t id, int32_t sec, int8_t state)
{
  GoalView g{action_msgs::msg::GoalInfo(), 0};
  g.info.goal_id.uuid.fill(0);
  g.info.goal_id.uuid[15] = id;
  g.info.stamp.sec = sec;
  g.state = state;
  return g;
}

action_msgs::msg::GoalInfo Request(uint8_t id, int32_t sec)
{
  action_msgs::msg::GoalInfo info;
  info.goal_id.uuid.fill(0);
  info.goal_id.uuid[15] = id;
  info.stamp.sec = sec;
  return info;
}

TEST(CancelSelection, RequestsNameGoalsByIdStampOrBoth)
{
  // Goals 1 (t=10, executing), 2 (t=20, accepted), 3 (t=30, succeeded), 4 (t=40, canceling).
  const std::vector<GoalView> goals{Goal(1, 10, GOAL_STATE_EXECUTING), Goal(2, 20, GOAL_STATE_ACCEPTED),
    Goal(3, 30, GOAL_STATE_SUCCEEDED), Goal(4, 40, GOAL_STATE_CANCELING)};
  struct Case {const char * name; action_msgs::msg::GoalInfo request; int8_t code; std::vector<uint8_t> ids;};
  // Goals 3 (succeeded) and 4 (canceling) are never selected. Goal 1's stamp of 10 is included by
  // a request stamp of 10, so a stamp counts up to and including itself. An id together with a
  // stamp selects the union, goals 1 and 2.
  const std::vector<Case> cases{
    {"all goals", Request(0, 0), Response::ERROR_NONE, {1, 2}},
    {"one goal", Request(2, 0), Response::ERROR_NONE, {2}},
    {"unknown goal", Request(9, 0), Response::ERROR_UNKNOWN_GOAL_ID, {}},
    {"finished goal", Request(3, 0), Response::ERROR_GOAL_TERMINATED, {}},
    {"goal already canceling", Request(4, 0), Response::ERROR_GOAL_TERMINATED, {}},
    {"goals up to a stamp", Request(0, 10), Response::ERROR_NONE, {1}},
    {"stamp before every goal", Request(0, 5), Response::ERROR_REJECTED, {}},
    {"id and stamp", Request(2, 10), Response::ERROR_NONE, {1, 2}},
  };
  for (const auto & c : cases) {
    auto selection = rclcpp_action::detail::select_goals_to_cancel(goals, c.request);
    EXPECT_EQ(selection.return_code, c.code) << c.name;
    std::vector<uint8_t> ids;
    for (const auto & info : selection.goals) {
      ids.push_back(info.goal_id.uuid[15]);
    }
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // An empty goal list gives ERROR_REJECTED, not ERROR_NONE.
  EXPECT_EQ(rclcpp_action::detail::select_goals_to_cancel({}, Request(0, 0)).return_code, Response::ERROR_REJECTED);
}

TEST(Expiry, FinishedGoalsExpireTheTimeOutAfterTheirAcceptance)
{
  // Times and time-outs are nanoseconds, so s is one second.
  const int64_t s = 1000000000LL;
  const std::vector<GoalView> goals{Goal(1, 10, GOAL_STATE_SUCCEEDED), Goal(2, 12, GOAL_STATE_EXECUTING),
    Goal(3, 14, GOAL_STATE_ABORTED)};
  using rclcpp_action::detail::expired_goals;
  using rclcpp_action::detail::time_until_next_expiry;
  // Goal 1 was stamped at 10 s: with a 5 s time-out, 15 s is exactly the limit and it is kept; 1
  // ns later index 0 expires. Results are indices into goals.
  EXPECT_EQ(expired_goals(goals, 15 * s, 5 * s), std::vector<size_t>{});  // exactly the time-out: kept
  EXPECT_EQ(expired_goals(goals, 15 * s + 1, 5 * s), std::vector<size_t>{0});
  // Goal 2 is executing and never expires; goals 1 and 3 are finished and have both passed their
  // limit.
  EXPECT_EQ(expired_goals(goals, 100 * s, 5 * s), (std::vector<size_t>{0, 2}));  // never an active goal
  // Goal 1 expires first, at 15 s + 1 ns; from 12 s that is 3 s + 1 ns. Goal 3 would expire at 19
  // s + 1 ns.
  EXPECT_EQ(time_until_next_expiry(goals, 12 * s, 5 * s), std::optional<int64_t>(3 * s + 1));
  // A goal already past its limit gives zero, not a negative wait.
  EXPECT_EQ(time_until_next_expiry(goals, 16 * s, 5 * s), std::optional<int64_t>(0));
  // With no finished goal nothing can expire, so there is no next expiry.
  EXPECT_EQ(time_until_next_expiry({Goal(2, 12, GOAL_STATE_EXECUTING)}, 12 * s, 5 * s), std::nullopt);
}

}  // namespace
