/*
 * Defines the default lifecycle graph as one table of edges and answers every graph question by
 * scanning it in order. Public triggers lead from a primary state into a transition state; each
 * transition state then has three outcome edges, chosen by its callback's result, leading to a
 * primary state or to error processing. Lookups return copies of edges, and the order of the table
 * is the order callers see.
 */
#include "state_machine.hpp"

#include <cstring>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"

namespace rclcpp_lifecycle
{
namespace state_machine
{

namespace
{
using S = lifecycle_msgs::msg::State;
using T = lifecycle_msgs::msg::Transition;

// Outcome edges are told apart by these labels; outcome() compares them by text, so every outcome
// edge must use exactly one of these strings.
constexpr const char kSuccess[] = "transition_success";
constexpr const char kFailure[] = "transition_failure";
constexpr const char kError[] = "transition_error";

// Public triggers first, then the outcome of each transition state as success, failure, error.
const std::vector<Edge> kGraph = {
  {T::TRANSITION_CONFIGURE, "configure", S::PRIMARY_STATE_UNCONFIGURED, S::TRANSITION_STATE_CONFIGURING},
  {T::TRANSITION_CLEANUP, "cleanup", S::PRIMARY_STATE_INACTIVE, S::TRANSITION_STATE_CLEANINGUP},
  {T::TRANSITION_ACTIVATE, "activate", S::PRIMARY_STATE_INACTIVE, S::TRANSITION_STATE_ACTIVATING},
  {T::TRANSITION_DEACTIVATE, "deactivate", S::PRIMARY_STATE_ACTIVE, S::TRANSITION_STATE_DEACTIVATING},
  {T::TRANSITION_UNCONFIGURED_SHUTDOWN, "shutdown", S::PRIMARY_STATE_UNCONFIGURED,
    S::TRANSITION_STATE_SHUTTINGDOWN},
  {T::TRANSITION_INACTIVE_SHUTDOWN, "shutdown", S::PRIMARY_STATE_INACTIVE, S::TRANSITION_STATE_SHUTTINGDOWN},
  {T::TRANSITION_ACTIVE_SHUTDOWN, "shutdown", S::PRIMARY_STATE_ACTIVE, S::TRANSITION_STATE_SHUTTINGDOWN},

  {T::TRANSITION_ON_CONFIGURE_SUCCESS, kSuccess, S::TRANSITION_STATE_CONFIGURING, S::PRIMARY_STATE_INACTIVE},
  {T::TRANSITION_ON_CONFIGURE_FAILURE, kFailure, S::TRANSITION_STATE_CONFIGURING, S::PRIMARY_STATE_UNCONFIGURED},
  {T::TRANSITION_ON_CONFIGURE_ERROR, kError, S::TRANSITION_STATE_CONFIGURING, S::TRANSITION_STATE_ERRORPROCESSING},

  {T::TRANSITION_ON_CLEANUP_SUCCESS, kSuccess, S::TRANSITION_STATE_CLEANINGUP, S::PRIMARY_STATE_UNCONFIGURED},
  {T::TRANSITION_ON_CLEANUP_FAILURE, kFailure, S::TRANSITION_STATE_CLEANINGUP, S::PRIMARY_STATE_INACTIVE},
  {T::TRANSITION_ON_CLEANUP_ERROR, kError, S::TRANSITION_STATE_CLEANINGUP, S::TRANSITION_STATE_ERRORPROCESSING},

  {T::TRANSITION_ON_ACTIVATE_SUCCESS, kSuccess, S::TRANSITION_STATE_ACTIVATING, S::PRIMARY_STATE_ACTIVE},
  {T::TRANSITION_ON_ACTIVATE_FAILURE, kFailure, S::TRANSITION_STATE_ACTIVATING, S::PRIMARY_STATE_INACTIVE},
  {T::TRANSITION_ON_ACTIVATE_ERROR, kError, S::TRANSITION_STATE_ACTIVATING, S::TRANSITION_STATE_ERRORPROCESSING},

  {T::TRANSITION_ON_DEACTIVATE_SUCCESS, kSuccess, S::TRANSITION_STATE_DEACTIVATING, S::PRIMARY_STATE_INACTIVE},
  {T::TRANSITION_ON_DEACTIVATE_FAILURE, kFailure, S::TRANSITION_STATE_DEACTIVATING, S::PRIMARY_STATE_ACTIVE},
  {T::TRANSITION_ON_DEACTIVATE_ERROR, kError, S::TRANSITION_STATE_DEACTIVATING,
    S::TRANSITION_STATE_ERRORPROCESSING},

  // A failed shutdown still ends the node.
  {T::TRANSITION_ON_SHUTDOWN_SUCCESS, kSuccess, S::TRANSITION_STATE_SHUTTINGDOWN, S::PRIMARY_STATE_FINALIZED},
  {T::TRANSITION_ON_SHUTDOWN_FAILURE, kFailure, S::TRANSITION_STATE_SHUTTINGDOWN, S::PRIMARY_STATE_FINALIZED},
  {T::TRANSITION_ON_SHUTDOWN_ERROR, kError, S::TRANSITION_STATE_SHUTTINGDOWN, S::TRANSITION_STATE_ERRORPROCESSING},

  {T::TRANSITION_ON_ERROR_SUCCESS, kSuccess, S::TRANSITION_STATE_ERRORPROCESSING, S::PRIMARY_STATE_UNCONFIGURED},
  {T::TRANSITION_ON_ERROR_FAILURE, kFailure, S::TRANSITION_STATE_ERRORPROCESSING, S::PRIMARY_STATE_FINALIZED},
  {T::TRANSITION_ON_ERROR_ERROR, kError, S::TRANSITION_STATE_ERRORPROCESSING, S::PRIMARY_STATE_FINALIZED},
};

// Relies on every public trigger id being numerically below the first outcome id, so the seven
// public entries must keep ids under TRANSITION_ON_CONFIGURE_SUCCESS; an outcome id passed as a
// trigger is then never matched.
bool is_public_trigger(const Edge & edge) {return edge.id < T::TRANSITION_ON_CONFIGURE_SUCCESS;}

}  // namespace

const char * state_label(uint8_t state_id)
{
  // PRIMARY_STATE_UNKNOWN and any id not listed fall to the default and read as unknown.
  switch (state_id) {
    case S::PRIMARY_STATE_UNCONFIGURED: return "unconfigured";
    case S::PRIMARY_STATE_INACTIVE: return "inactive";
    case S::PRIMARY_STATE_ACTIVE: return "active";
    case S::PRIMARY_STATE_FINALIZED: return "finalized";
    case S::TRANSITION_STATE_CONFIGURING: return "configuring";
    case S::TRANSITION_STATE_CLEANINGUP: return "cleaningup";
    case S::TRANSITION_STATE_SHUTTINGDOWN: return "shuttingdown";
    case S::TRANSITION_STATE_ACTIVATING: return "activating";
    case S::TRANSITION_STATE_DEACTIVATING: return "deactivating";
    case S::TRANSITION_STATE_ERRORPROCESSING: return "errorprocessing";
    default: return "unknown";
  }
}

std::vector<uint8_t> all_states()
{
  // Ten ids, four primary states then six transition states.
  return {S::PRIMARY_STATE_UNCONFIGURED, S::PRIMARY_STATE_INACTIVE, S::PRIMARY_STATE_ACTIVE,
    S::PRIMARY_STATE_FINALIZED, S::TRANSITION_STATE_CONFIGURING, S::TRANSITION_STATE_CLEANINGUP,
    S::TRANSITION_STATE_SHUTTINGDOWN, S::TRANSITION_STATE_ACTIVATING, S::TRANSITION_STATE_DEACTIVATING,
    S::TRANSITION_STATE_ERRORPROCESSING};
}

const std::vector<Edge> & graph() {return kGraph;}

// The start test rejects a trigger that does not leave the given state: from INACTIVE,
// TRANSITION_CONFIGURE finds no edge and yields nullopt, while TRANSITION_ACTIVATE yields the edge
// to ACTIVATING.
std::optional<Edge> trigger_by_id(uint8_t primary_state, uint8_t transition_id)
{
  for (const auto & edge : kGraph) {
    if (is_public_trigger(edge) && edge.start == primary_state && edge.id == transition_id) {
      return edge;
    }
  }
  return std::nullopt;
}

std::optional<Edge> trigger_by_label(uint8_t primary_state, const std::string & label)
{
  for (const auto & edge : kGraph) {
    // The label alone is ambiguous, as three edges are labelled shutdown; the start state picks
    // one, so from ACTIVE shutdown resolves to TRANSITION_ACTIVE_SHUTDOWN.
    if (is_public_trigger(edge) && edge.start == primary_state && label == edge.label) {
      return edge;
    }
  }
  return std::nullopt;
}

std::vector<Edge> triggers_from(uint8_t state)
{
  // No public-trigger filter here: INACTIVE yields cleanup, activate and shutdown in table order,
  // CONFIGURING its three outcomes, and FINALIZED an empty list.
  std::vector<Edge> edges;
  for (const auto & edge : kGraph) {
    if (edge.start == state) {
      edges.push_back(edge);
    }
  }
  return edges;
}

Edge outcome(uint8_t transition_state, node_interfaces::LifecycleNodeInterface::CallbackReturn result)
{
  using CallbackReturn = node_interfaces::LifecycleNodeInterface::CallbackReturn;
  // Any result other than SUCCESS or FAILURE is treated as an error.
  const char * wanted = result == CallbackReturn::SUCCESS ? kSuccess :
    result == CallbackReturn::FAILURE ? kFailure : kError;
  for (const auto & edge : kGraph) {
    // Example: ACTIVATING with FAILURE picks transition_failure and returns the edge back to
    // INACTIVE.
    if (edge.start == transition_state && std::strcmp(edge.label, wanted) == 0) {
      return edge;
    }
  }
  // Only transition states have outcomes; reaching here is a fault of this file.
  return Edge{T::TRANSITION_ON_ERROR_ERROR, kError, transition_state, S::PRIMARY_STATE_FINALIZED};
}

}  // namespace state_machine
}  // namespace rclcpp_lifecycle
