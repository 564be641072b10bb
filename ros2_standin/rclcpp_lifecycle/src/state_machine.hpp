#ifndef RCLCPP_LIFECYCLE__STATE_MACHINE_HPP_
#define RCLCPP_LIFECYCLE__STATE_MACHINE_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"

namespace rclcpp_lifecycle
{
namespace state_machine
{

// One edge of the default lifecycle graph.
struct Edge
{
  uint8_t id;
  const char * label;
  uint8_t start;
  uint8_t goal;
};

const char * state_label(uint8_t state_id);

// The primary and transition states, in id order.
std::vector<uint8_t> all_states();

// Every edge of the graph: the public triggers and the callback outcomes.
const std::vector<Edge> & graph();

// The public trigger with this id (or label) leaving a primary state; none if it does not leave that state.
std::optional<Edge> trigger_by_id(uint8_t primary_state, uint8_t transition_id);
std::optional<Edge> trigger_by_label(uint8_t primary_state, const std::string & label);

// The transitions leaving a state: the public triggers of a primary state, the outcomes of a transition state.
std::vector<Edge> triggers_from(uint8_t state);

// Where a transition state goes for its callback's result.
Edge outcome(uint8_t transition_state, node_interfaces::LifecycleNodeInterface::CallbackReturn result);

}  // namespace state_machine
}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__STATE_MACHINE_HPP_
