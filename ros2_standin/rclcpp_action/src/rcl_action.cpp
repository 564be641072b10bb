// The C layer's defaults and the goal state machine.
#include "rcl_action/action_client.h"
#include "rcl_action/action_server.h"
#include "rcl_action/goal_state_machine.h"
#include "rmw/qos_profiles.h"

extern "C" {

// Keeps only the last sample, reliably and transient-local, so a subscriber that joins late still
// receives the most recent status array.
const rmw_qos_profile_t rcl_action_qos_profile_status_default = {
  RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL, RMW_QOS_DEADLINE_DEFAULT, RMW_QOS_LIFESPAN_DEFAULT,
  RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT, RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT, false};

// Services use the service default profile, feedback uses the general default and status uses the
// profile above. Finished goals are kept fifteen minutes before the server's expiry removes them.
rcl_action_server_options_t rcl_action_server_get_default_options(void)
{
  rcl_action_server_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.allocator = rcutils_get_default_allocator();
  options.result_timeout.nanoseconds = RCL_S_TO_NS(15 * 60);
  return options;
}

// These are the same profiles as the server's, without a result time-out, so both ends of each
// endpoint ask for compatible QoS.
rcl_action_client_options_t rcl_action_client_get_default_options(void)
{
  rcl_action_client_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.allocator = rcutils_get_default_allocator();
  return options;
}

// A pure transition table that returns the next state, or GOAL_STATE_UNKNOWN for any event the
// current state does not accept. ACCEPTED cannot jump to a terminal state without EXECUTE or
// CANCEL_GOAL first. CANCELING may still end succeeded or aborted, not only canceled. Terminal
// states and UNKNOWN accept no event at all.
rcl_action_goal_state_t rcl_action_transition_goal_state(const rcl_action_goal_state_t state,
  const rcl_action_goal_event_t event)
{
  switch (state) {
    case GOAL_STATE_ACCEPTED:
      if (event == GOAL_EVENT_EXECUTE) {return GOAL_STATE_EXECUTING;}
      if (event == GOAL_EVENT_CANCEL_GOAL) {return GOAL_STATE_CANCELING;}
      break;
    case GOAL_STATE_EXECUTING:
      if (event == GOAL_EVENT_CANCEL_GOAL) {return GOAL_STATE_CANCELING;}
      if (event == GOAL_EVENT_SUCCEED) {return GOAL_STATE_SUCCEEDED;}
      if (event == GOAL_EVENT_ABORT) {return GOAL_STATE_ABORTED;}
      break;
    case GOAL_STATE_CANCELING:
      if (event == GOAL_EVENT_SUCCEED) {return GOAL_STATE_SUCCEEDED;}
      if (event == GOAL_EVENT_ABORT) {return GOAL_STATE_ABORTED;}
      if (event == GOAL_EVENT_CANCELED) {return GOAL_STATE_CANCELED;}
      break;
    default:
      break;
  }
  return GOAL_STATE_UNKNOWN;
}

}  // extern "C"
