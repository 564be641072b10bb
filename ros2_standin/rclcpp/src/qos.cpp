/*
 * Builds and edits QoS settings as a wrapper around one rmw_qos_profile_t. A QoSInitialization,
 * made by KeepAll, KeepLast or from_rmw, supplies only history and depth. Each QoS constructor
 * copies a starting profile and then overwrites those two fields from it. The fluent setters each
 * write one profile field and return *this so calls chain, and the getters cast fields back to
 * rclcpp enums or Duration. The named subclasses differ only in the starting profile they pass,
 * plus RosoutQoS forcing its durability.
 */
#include <string>

#include "rclcpp/logging.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

QoSInitialization::QoSInitialization(rmw_qos_history_policy_t history_policy_arg, size_t depth_arg,
  bool print_depth_warning)
: history_policy(history_policy_arg), depth(depth_arg)
{
  // Warns only once for this call site, only for KEEP_LAST with depth 0, and only when the caller
  // asks for it; the stored values are kept as given.
  if (history_policy == RMW_QOS_POLICY_HISTORY_KEEP_LAST && depth == 0 && print_depth_warning) {
    RCLCPP_WARN_ONCE(rclcpp::get_logger("rclcpp"),
      "A zero depth with KEEP_LAST doesn't make sense; no data could be stored. "
      "This will be interpreted as SYSTEM_DEFAULT");
  }
}

// Any history other than KEEP_ALL, system default or unknown values included, becomes KEEP_LAST
// with the profile's depth. The warning flag is false, so a zero depth read from an rmw profile
// logs nothing.
QoSInitialization QoSInitialization::from_rmw(const rmw_qos_profile_t & rmw_qos)
{
  if (rmw_qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return KeepAll();
  }
  return KeepLast(rmw_qos.depth, false);
}

// KEEP_ALL always carries depth 0, the same value keep_all() writes.
KeepAll::KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}

KeepLast::KeepLast(size_t depth, bool print_depth_warning)
: QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth, print_depth_warning) {}

// Order matters: the whole initial profile is copied first, so the initialization's history and
// depth win over the profile's own.
QoS::QoS(const QoSInitialization & qos_initialization, const rmw_qos_profile_t & initial_profile)
: rmw_qos_profile_(initial_profile)
{
  rmw_qos_profile_.history = qos_initialization.history_policy;
  rmw_qos_profile_.depth = qos_initialization.depth;
}

// Becomes KEEP_LAST with the given depth over the default initial profile declared for the
// two-argument constructor.
QoS::QoS(size_t history_depth) : QoS(KeepLast(history_depth)) {}

rmw_qos_profile_t & QoS::get_rmw_qos_profile() {return rmw_qos_profile_;}
const rmw_qos_profile_t & QoS::get_rmw_qos_profile() const {return rmw_qos_profile_;}

// Sets only the history kind; depth keeps whatever it held, unlike keep_last and keep_all.
QoS & QoS::history(rmw_qos_history_policy_t history) {rmw_qos_profile_.history = history; return *this;}
QoS & QoS::history(HistoryPolicy history)
{
  // The typed overload casts straight to the rmw enum, so the rclcpp enum values must equal the
  // rmw constants. The reliability, durability and liveliness overloads rely on the same match.
  return this->history(static_cast<rmw_qos_history_policy_t>(history));
}
QoS & QoS::keep_last(size_t depth)
{
  rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  rmw_qos_profile_.depth = depth;
  return *this;
}
QoS & QoS::keep_all()
{
  rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  // Resets depth to 0, so two KEEP_ALL profiles compare equal under operator== whatever depth they
  // held before.
  rmw_qos_profile_.depth = 0;
  return *this;
}
QoS & QoS::reliability(rmw_qos_reliability_policy_t reliability)
{
  rmw_qos_profile_.reliability = reliability;
  return *this;
}
QoS & QoS::reliability(ReliabilityPolicy reliability)
{
  return this->reliability(static_cast<rmw_qos_reliability_policy_t>(reliability));
}
QoS & QoS::reliable() {return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE);}
QoS & QoS::best_effort() {return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT);}
QoS & QoS::durability(rmw_qos_durability_policy_t durability)
{
  rmw_qos_profile_.durability = durability;
  return *this;
}
QoS & QoS::durability(DurabilityPolicy durability)
{
  return this->durability(static_cast<rmw_qos_durability_policy_t>(durability));
}
QoS & QoS::durability_volatile() {return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE);}
QoS & QoS::transient_local() {return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL);}
QoS & QoS::deadline(rmw_time_t deadline) {rmw_qos_profile_.deadline = deadline; return *this;}
// Duration overloads go through to_rmw_time, which throws std::runtime_error for a negative
// duration before the profile is touched.
QoS & QoS::deadline(const Duration & deadline) {return this->deadline(deadline.to_rmw_time());}
QoS & QoS::lifespan(rmw_time_t lifespan) {rmw_qos_profile_.lifespan = lifespan; return *this;}
QoS & QoS::lifespan(const Duration & lifespan) {return this->lifespan(lifespan.to_rmw_time());}
QoS & QoS::liveliness(rmw_qos_liveliness_policy_t liveliness)
{
  rmw_qos_profile_.liveliness = liveliness;
  return *this;
}
QoS & QoS::liveliness(LivelinessPolicy liveliness)
{
  return this->liveliness(static_cast<rmw_qos_liveliness_policy_t>(liveliness));
}
QoS & QoS::liveliness_lease_duration(rmw_time_t d) {rmw_qos_profile_.liveliness_lease_duration = d; return *this;}
QoS & QoS::liveliness_lease_duration(const Duration & d) {return liveliness_lease_duration(d.to_rmw_time());}
QoS & QoS::avoid_ros_namespace_conventions(bool avoid)
{
  rmw_qos_profile_.avoid_ros_namespace_conventions = avoid;
  return *this;
}

HistoryPolicy QoS::history() const {return static_cast<HistoryPolicy>(rmw_qos_profile_.history);}
size_t QoS::depth() const {return rmw_qos_profile_.depth;}
ReliabilityPolicy QoS::reliability() const {return static_cast<ReliabilityPolicy>(rmw_qos_profile_.reliability);}
DurabilityPolicy QoS::durability() const {return static_cast<DurabilityPolicy>(rmw_qos_profile_.durability);}
// Reverse of the setter: sec and nsec are joined into signed nanoseconds, so {1, 500000000} gives
// 1500000000 ns.
Duration QoS::deadline() const {return Duration::from_rmw_time(rmw_qos_profile_.deadline);}
Duration QoS::lifespan() const {return Duration::from_rmw_time(rmw_qos_profile_.lifespan);}
LivelinessPolicy QoS::liveliness() const {return static_cast<LivelinessPolicy>(rmw_qos_profile_.liveliness);}
Duration QoS::liveliness_lease_duration() const
{
  return Duration::from_rmw_time(rmw_qos_profile_.liveliness_lease_duration);
}
bool QoS::avoid_ros_namespace_conventions() const {return rmw_qos_profile_.avoid_ros_namespace_conventions;}

// File-local equality for rmw_time_t, needed by the QoS operator== below. It compares field by
// field, so {1, 0} and {0, 1000000000} are unequal.
static bool operator==(const rmw_time_t & left, const rmw_time_t & right)
{
  return left.sec == right.sec && left.nsec == right.nsec;
}

bool operator==(const QoS & left, const QoS & right)
{
  const auto & l = left.get_rmw_qos_profile();
  const auto & r = right.get_rmw_qos_profile();
  // Equality is decided by exactly these nine profile fields, history and depth included.
  return l.history == r.history && l.depth == r.depth && l.reliability == r.reliability &&
         l.durability == r.durability && l.deadline == r.deadline && l.lifespan == r.lifespan &&
         l.liveliness == r.liveliness && l.liveliness_lease_duration == r.liveliness_lease_duration &&
         l.avoid_ros_namespace_conventions == r.avoid_ros_namespace_conventions;
}

bool operator!=(const QoS & left, const QoS & right) {return !(left == right);}

// Starts from the sensor-data profile, the same starting point as SensorDataQoS.
ClockQoS::ClockQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
SensorDataQoS::SensorDataQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
ParametersQoS::ParametersQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_parameters) {}
ServicesQoS::ServicesQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_services_default) {}
ParameterEventsQoS::ParameterEventsQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_parameter_events) {}
// Durability is forced to TRANSIENT_LOCAL after construction, overriding the default profile's
// durability; history and depth still come from the initialization.
RosoutQoS::RosoutQoS(const QoSInitialization & rosout_qos_initialization)
: QoS(rosout_qos_initialization, rmw_qos_profile_default)
{
  transient_local();
}
SystemDefaultsQoS::SystemDefaultsQoS(const QoSInitialization & qos_initialization)
: QoS(qos_initialization, rmw_qos_profile_system_default) {}

}  // namespace rclcpp
