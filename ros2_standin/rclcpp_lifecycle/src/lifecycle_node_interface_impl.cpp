/*
 * Runs the lifecycle state machine for one node: the current state, callbacks keyed by transition
 * state, managed entities and timers, all guarded by one recursive mutex. A trigger by id or label
 * resolves an edge from the current state through state_machine. run_transition then enters the
 * intermediate state, runs its callback with the starting primary state, and enters the state
 * state_machine::outcome chooses; if that is error processing, it runs the error callback and
 * enters that outcome too. Each entered state is published as a TransitionEvent when the
 * communication interface exists, and the optional services expose the same queries and triggers.
 */
#include "lifecycle_node_interface_impl.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp/logging.hpp"
#include "state_machine.hpp"

namespace rclcpp_lifecycle
{

namespace
{

State state_of(uint8_t id) {return State(id, state_machine::state_label(id));}

lifecycle_msgs::msg::State to_msg(const State & state)
{
  lifecycle_msgs::msg::State msg;
  msg.id = state.id();
  msg.label = state.label();
  return msg;
}

Transition to_transition(const state_machine::Edge & edge)
{
  return Transition(edge.id, edge.label, state_of(edge.start), state_of(edge.goal));
}

lifecycle_msgs::msg::TransitionDescription to_description(const state_machine::Edge & edge)
{
  lifecycle_msgs::msg::TransitionDescription description;
  description.transition.id = edge.id;
  description.transition.label = edge.label;
  description.start_state = to_msg(state_of(edge.start));
  description.goal_state = to_msg(state_of(edge.goal));
  return description;
}

rclcpp::Logger logger() {return rclcpp::get_logger("rclcpp_lifecycle");}

}  // namespace

// Every node starts unconfigured. Without the communication interface the event publisher stays
// null, which publish_transition treats as publishing nothing.
LifecycleNodeInterfaceImpl::LifecycleNodeInterfaceImpl(rclcpp::Node & node, bool enable_communication_interface)
: node_(node), current_state_(state_of(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED))
{
  if (enable_communication_interface) {
    create_communication_interface();
  }
}

LifecycleNodeInterfaceImpl::~LifecycleNodeInterfaceImpl() = default;

void LifecycleNodeInterfaceImpl::create_communication_interface()
{
  using namespace lifecycle_msgs::srv;  // NOLINT
  // The event topic keeps the last 10 events in its history.
  transition_event_publisher_ = node_.create_publisher<lifecycle_msgs::msg::TransitionEvent>(
    "~/transition_event", rclcpp::QoS(rclcpp::KeepLast(10)));

  change_state_service_ = node_.create_service<ChangeState>("~/change_state",
      [this](const std::shared_ptr<ChangeState::Request> request, std::shared_ptr<ChangeState::Response> response)
      {
        // A failing trigger leaves the result as an error: the reply says the change did not succeed.
        CallbackReturn cb_return_code = CallbackReturn::ERROR;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // A non-empty label takes precedence over the id. A label with no edge from the current
        // state replies failure without the log that trigger_by_id writes. A matching label
        // becomes its id and is resolved again in trigger_by_id under the same recursive lock, so
        // both lookups see the same state.
        if (!request->transition.label.empty()) {
          auto edge = state_machine::trigger_by_label(current_state_.id(), request->transition.label);
          if (!edge) {
            response->success = false;
            return;
          }
          trigger_by_id(edge->id, cb_return_code);
        } else {
          trigger_by_id(request->transition.id, cb_return_code);
        }
        // Reflects only the main callback's result: if it failed and error processing then
        // recovered, the reply is still false.
        response->success = cb_return_code == CallbackReturn::SUCCESS;
      });

  get_state_service_ = node_.create_service<GetState>("~/get_state",
      [this](const std::shared_ptr<GetState::Request>, std::shared_ptr<GetState::Response> response)
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        response->current_state = to_msg(current_state_);
      });

  get_available_states_service_ = node_.create_service<GetAvailableStates>("~/get_available_states",
      [this](const std::shared_ptr<GetAvailableStates::Request>,
      std::shared_ptr<GetAvailableStates::Response> response)
      {
        // No lock is taken, since the states are the fixed list from state_machine.
        for (const auto & state : get_available_states()) {
          response->available_states.push_back(to_msg(state));
        }
      });

  get_available_transitions_service_ = node_.create_service<GetAvailableTransitions>(
    "~/get_available_transitions",
    [this](const std::shared_ptr<GetAvailableTransitions::Request>,
    std::shared_ptr<GetAvailableTransitions::Response> response)
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      for (const auto & edge : state_machine::triggers_from(current_state_.id())) {
        response->available_transitions.push_back(to_description(edge));
      }
    });

  // Captures nothing and takes no lock, because the full graph does not depend on the current
  // state.
  get_transition_graph_service_ = node_.create_service<GetAvailableTransitions>("~/get_transition_graph",
      [](const std::shared_ptr<GetAvailableTransitions::Request>,
      std::shared_ptr<GetAvailableTransitions::Response> response)
      {
        for (const auto & edge : state_machine::graph()) {
          response->available_transitions.push_back(to_description(edge));
        }
      });
}

bool LifecycleNodeInterfaceImpl::register_callback(uint8_t transition_state, Callback callback)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callbacks_[transition_state] = std::move(callback);
  return true;
}

// The lock covers only the return; the caller keeps a reference to current_state_ itself, which
// later transitions overwrite.
const State & LifecycleNodeInterfaceImpl::get_current_state() const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return current_state_;
}

std::vector<State> LifecycleNodeInterfaceImpl::get_available_states() const
{
  std::vector<State> states;
  for (uint8_t id : state_machine::all_states()) {
    states.push_back(state_of(id));
  }
  return states;
}

std::vector<Transition> LifecycleNodeInterfaceImpl::get_available_transitions() const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<Transition> transitions;
  for (const auto & edge : state_machine::triggers_from(current_state_.id())) {
    transitions.push_back(to_transition(edge));
  }
  return transitions;
}

std::vector<Transition> LifecycleNodeInterfaceImpl::get_transition_graph() const
{
  std::vector<Transition> transitions;
  for (const auto & edge : state_machine::graph()) {
    transitions.push_back(to_transition(edge));
  }
  return transitions;
}

// The lock stays held across every callback run_transition invokes, so a callback that calls back
// into this object, as LifecycleNode::on_activate does, relies on the mutex being recursive. With
// no matching edge, the state and cb_return_code stay untouched and the result is false.
bool LifecycleNodeInterfaceImpl::trigger_by_id(uint8_t transition_id, CallbackReturn & cb_return_code)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto edge = state_machine::trigger_by_id(current_state_.id(), transition_id);
  if (!edge) {
    RCLCPP_ERROR(logger(), "Unable to start transition %u from current state %s: Transition is not registered.",
      static_cast<unsigned>(transition_id), current_state_.label().c_str());
    return false;
  }
  run_transition(edge->id, edge->label, edge->goal, cb_return_code);
  return true;
}

bool LifecycleNodeInterfaceImpl::trigger_by_label(const char * label, CallbackReturn & cb_return_code)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto edge = state_machine::trigger_by_label(current_state_.id(), label);
  if (!edge) {
    RCLCPP_ERROR(logger(), "Unable to start transition %s from current state %s: Transition is not registered.",
      label, current_state_.label().c_str());
    return false;
  }
  run_transition(edge->id, edge->label, edge->goal, cb_return_code);
  return true;
}

void LifecycleNodeInterfaceImpl::run_transition(uint8_t transition_id, const char * label,
  uint8_t transition_state, CallbackReturn & cb_return_code)
{
  // Copied before the first enter overwrites current_state_, so both callbacks receive the
  // starting primary state. Example: activating from inactive enters activating (event inactive to
  // activating), then calls that callback with inactive. It then enters the outcome for the
  // result, a second event; a path through error processing adds a third.
  const State initial_state = current_state_;
  enter(transition_id, label, transition_state);

  cb_return_code = execute_callback(transition_state, initial_state);
  auto result = state_machine::outcome(transition_state, cb_return_code);
  enter(result.id, result.label, result.goal);

  if (current_state_.id() == lifecycle_msgs::msg::State::TRANSITION_STATE_ERRORPROCESSING) {
    // The error callback sees the state the failed transition started from.
    auto error_result = execute_callback(current_state_.id(), initial_state);
    auto recovery = state_machine::outcome(current_state_.id(), error_result);
    enter(recovery.id, recovery.label, recovery.goal);
  }
}

// A transition state with no registered callback counts as SUCCESS. An exception derived from
// std::exception becomes ERROR after two log lines naming the transition state id; other exception
// types propagate to the caller.
LifecycleNodeInterfaceImpl::CallbackReturn LifecycleNodeInterfaceImpl::execute_callback(uint8_t transition_state,
  const State & previous_state)
{
  auto it = callbacks_.find(transition_state);
  if (it == callbacks_.end()) {
    return CallbackReturn::SUCCESS;
  }
  try {
    return it->second(previous_state);
  } catch (const std::exception & e) {
    RCLCPP_ERROR(logger(), "Caught exception in callback for transition %d", static_cast<int>(it->first));
    RCLCPP_ERROR(logger(), "Original error: %s", e.what());
    return CallbackReturn::ERROR;
  }
}

void LifecycleNodeInterfaceImpl::enter(uint8_t transition_id, const char * label, uint8_t goal)
{
  const State start = current_state_;
  current_state_ = state_of(goal);
  publish_transition(transition_id, label, start, current_state_);
}

void LifecycleNodeInterfaceImpl::publish_transition(uint8_t transition_id, const char * label, const State & start,
  const State & goal)
{
  if (!transition_event_publisher_) {
    return;
  }
  lifecycle_msgs::msg::TransitionEvent event;
  // Stamped from the system clock in nanoseconds since the epoch, not from the node's clock.
  event.timestamp = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  event.transition.id = transition_id;
  event.transition.label = label;
  event.start_state = to_msg(start);
  event.goal_state = to_msg(goal);
  transition_event_publisher_->publish(event);
}

void LifecycleNodeInterfaceImpl::add_managed_entity(std::weak_ptr<ManagedEntityInterface> managed_entity)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Duplicates are kept, so an entity added twice is switched twice. Expired entries are never
  // removed, only skipped.
  managed_entities_.push_back(std::move(managed_entity));
}

void LifecycleNodeInterfaceImpl::add_timer_handle(std::shared_ptr<rclcpp::TimerBase> timer)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  timers_.push_back(timer);
}

void LifecycleNodeInterfaceImpl::on_activate()
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Entities are switched in the order they were added; lock() yields null for an entity already
  // destroyed, which is then skipped.
  for (const auto & weak_entity : managed_entities_) {
    if (auto entity = weak_entity.lock()) {
      entity->on_activate();
    }
  }
}

void LifecycleNodeInterfaceImpl::on_deactivate()
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto & weak_entity : managed_entities_) {
    if (auto entity = weak_entity.lock()) {
      entity->on_deactivate();
    }
  }
}

}  // namespace rclcpp_lifecycle
