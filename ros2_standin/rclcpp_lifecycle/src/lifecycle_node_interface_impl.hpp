/*
 * Declares the per-node lifecycle state machine object that the node's triggers go through. It
 * keeps the current state, one callback per transition state, weak handles to managed entities and
 * timers, and, when asked at construction, a transition-event publisher plus five services for
 * changing and querying state. Private helpers split a transition into running the callback,
 * entering a state and publishing the event, while one recursive mutex guards the shared state.
 */
#ifndef RCLCPP_LIFECYCLE__LIFECYCLE_NODE_INTERFACE_IMPL_HPP_
#define RCLCPP_LIFECYCLE__LIFECYCLE_NODE_INTERFACE_IMPL_HPP_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "lifecycle_msgs/msg/transition_event.hpp"
#include "lifecycle_msgs/srv/change_state.hpp"
#include "lifecycle_msgs/srv/get_available_states.hpp"
#include "lifecycle_msgs/srv/get_available_transitions.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp_lifecycle/managed_entity.hpp"
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "rclcpp_lifecycle/transition.hpp"

namespace rclcpp_lifecycle
{

// The state machine of one lifecycle node: the current state, the transition callbacks, the managed entities and
// the optional communication interface (services and transition events).
class LifecycleNodeInterfaceImpl
{
public:
  using CallbackReturn = node_interfaces::LifecycleNodeInterface::CallbackReturn;
  using Callback = std::function<CallbackReturn(const State &)>;

  // The node is held by reference, so it must outlive this object; the flag decides whether the
  // communication interface is created.
  LifecycleNodeInterfaceImpl(rclcpp::Node & node, bool enable_communication_interface);
  ~LifecycleNodeInterfaceImpl();

  // Installs or replaces the callback run in a transition state (configuring, cleaningup, ...).
  bool register_callback(uint8_t transition_state, Callback callback);

  // The returned reference points into this object and stays valid only while it lives.
  const State & get_current_state() const;
  std::vector<State> get_available_states() const;
  std::vector<Transition> get_available_transitions() const;
  std::vector<Transition> get_transition_graph() const;

  // Returns false (after an error log) when the trigger does not leave the current state.
  bool trigger_by_id(uint8_t transition_id, CallbackReturn & cb_return_code);
  bool trigger_by_label(const char * label, CallbackReturn & cb_return_code);

  // Entities and timers are held as weak pointers, so this object never keeps them alive; one that
  // is gone when switching happens is skipped, as the publisher test relies on.
  void add_managed_entity(std::weak_ptr<ManagedEntityInterface> managed_entity);
  void add_timer_handle(std::shared_ptr<rclcpp::TimerBase> timer);
  void on_activate();
  void on_deactivate();

private:
  void run_transition(uint8_t transition_id, const char * label, uint8_t transition_state,
    CallbackReturn & cb_return_code);
  CallbackReturn execute_callback(uint8_t transition_state, const State & previous_state);
  void enter(uint8_t transition_id, const char * label, uint8_t goal);
  void publish_transition(uint8_t transition_id, const char * label, const State & start, const State & goal);
  void create_communication_interface();

  rclcpp::Node & node_;
  // Mutable so the const getters can lock it too; recursive so code already holding it can take it
  // again.
  mutable std::recursive_mutex mutex_;
  State current_state_;
  // Keyed by transition-state id; registering twice for the same state replaces the earlier
  // callback.
  std::map<uint8_t, Callback> callbacks_;
  std::vector<std::weak_ptr<ManagedEntityInterface>> managed_entities_;
  std::vector<std::weak_ptr<rclcpp::TimerBase>> timers_;

  rclcpp::Publisher<lifecycle_msgs::msg::TransitionEvent>::SharedPtr transition_event_publisher_;
  rclcpp::Service<lifecycle_msgs::srv::ChangeState>::SharedPtr change_state_service_;
  rclcpp::Service<lifecycle_msgs::srv::GetState>::SharedPtr get_state_service_;
  rclcpp::Service<lifecycle_msgs::srv::GetAvailableStates>::SharedPtr get_available_states_service_;
  rclcpp::Service<lifecycle_msgs::srv::GetAvailableTransitions>::SharedPtr get_available_transitions_service_;
  // The graph query reuses the available-transitions service type, since both answer with a list
  // of transitions.
  rclcpp::Service<lifecycle_msgs::srv::GetAvailableTransitions>::SharedPtr get_transition_graph_service_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__LIFECYCLE_NODE_INTERFACE_IMPL_HPP_
