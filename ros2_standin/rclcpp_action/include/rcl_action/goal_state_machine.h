// The goal state machine of ROS 2 actions.
#ifndef RCL_ACTION__GOAL_STATE_MACHINE_H_
#define RCL_ACTION__GOAL_STATE_MACHINE_H_

#include "rcl_action/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The state a goal in `state` reaches with `event`; GOAL_STATE_UNKNOWN when the transition is not allowed.
rcl_action_goal_state_t rcl_action_transition_goal_state(const rcl_action_goal_state_t state,
  const rcl_action_goal_event_t event);

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__GOAL_STATE_MACHINE_H_
