// Options of an action server.
#ifndef RCL_ACTION__ACTION_SERVER_H_
#define RCL_ACTION__ACTION_SERVER_H_

#include "rcl_action/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcl_action_server_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  rcl_allocator_t allocator;
  // How long a finished goal's result stays available, counted from the goal's acceptance.
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

// Services with the services default QoS, feedback with the default QoS, status with
// rcl_action_qos_profile_status_default, results kept 15 minutes.
rcl_action_server_options_t rcl_action_server_get_default_options(void);

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__ACTION_SERVER_H_
