// The plain rmw value types that rclcpp's public API hands out: QoS profiles, durations and request ids.
#ifndef RMW__TYPES_H_
#define RMW__TYPES_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RMW_GID_STORAGE_SIZE 16u

// Each policy enum starts with SYSTEM_DEFAULT, leaving the choice to the middleware, and ends with
// UNKNOWN.
enum rmw_qos_history_policy_e
{
  RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_HISTORY_KEEP_LAST,
  RMW_QOS_POLICY_HISTORY_KEEP_ALL,
  RMW_QOS_POLICY_HISTORY_UNKNOWN
};
typedef enum rmw_qos_history_policy_e rmw_qos_history_policy_t;

enum rmw_qos_reliability_policy_e
{
  RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
  RMW_QOS_POLICY_RELIABILITY_UNKNOWN
};
typedef enum rmw_qos_reliability_policy_e rmw_qos_reliability_policy_t;

enum rmw_qos_durability_policy_e
{
  RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
  RMW_QOS_POLICY_DURABILITY_VOLATILE,
  RMW_QOS_POLICY_DURABILITY_UNKNOWN
};
typedef enum rmw_qos_durability_policy_e rmw_qos_durability_policy_t;

enum rmw_qos_liveliness_policy_e
{
  RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT = 0,
  RMW_QOS_POLICY_LIVELINESS_AUTOMATIC = 1,
  RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_NODE = 2,
  RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC = 3,
  RMW_QOS_POLICY_LIVELINESS_UNKNOWN = 4
};
typedef enum rmw_qos_liveliness_policy_e rmw_qos_liveliness_policy_t;

// A depth of zero asks for the middleware's default depth.
#define RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT 0

typedef struct rmw_time_s
{
  uint64_t sec;
  uint64_t nsec;
} rmw_time_t;

// An all-zero duration means the policy's default.
#define RMW_DURATION_DEFAULT {0, 0}
// 9223372036 s plus 854775807 ns is 9223372036854775807 ns, the largest int64_t, used as infinity.
#define RMW_DURATION_INFINITE {9223372036LL, 854775807LL}
#define RMW_QOS_DEADLINE_DEFAULT RMW_DURATION_DEFAULT
#define RMW_QOS_LIFESPAN_DEFAULT RMW_DURATION_DEFAULT
#define RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT RMW_DURATION_DEFAULT

typedef struct rmw_qos_profile_s
{
  enum rmw_qos_history_policy_e history;
  // Queue length, which matters under KEEP_LAST history.
  size_t depth;
  enum rmw_qos_reliability_policy_e reliability;
  enum rmw_qos_durability_policy_e durability;
  struct rmw_time_s deadline;
  struct rmw_time_s lifespan;
  enum rmw_qos_liveliness_policy_e liveliness;
  struct rmw_time_s liveliness_lease_duration;
  bool avoid_ros_namespace_conventions;
} rmw_qos_profile_t;

// The client's writer guid plus a per-client sequence number identify one request; a reply reuses
// it so the client can match it.
typedef struct rmw_request_id_s
{
  int8_t writer_guid[16];
  int64_t sequence_number;
} rmw_request_id_t;

typedef int64_t rmw_time_point_value_t;

typedef struct rmw_gid_s
{
  const char * implementation_identifier;
  uint8_t data[24];
} rmw_gid_t;

typedef struct rmw_message_info_s
{
  // Both timestamps are signed 64-bit rmw_time_point_value_t values.
  rmw_time_point_value_t source_timestamp;
  rmw_time_point_value_t received_timestamp;
  rmw_gid_t publisher_gid;
  // True when the message came through intra-process delivery rather than the middleware.
  bool from_intra_process;
} rmw_message_info_t;

#ifdef __cplusplus
}
#endif

#endif  // RMW__TYPES_H_
