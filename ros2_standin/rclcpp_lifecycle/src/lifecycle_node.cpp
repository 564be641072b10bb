/*
 * Pairs a plain rclcpp::Node with a LifecycleNodeInterfaceImpl. The node serves names, parameters,
 * clocks and node interfaces by direct forwarding, and the impl holds the current state and runs
 * transitions. Every transition request, whether by Transition object, numeric id or one of the
 * fixed labels, ends in the impl's trigger_by_id or trigger_by_label and returns a reference to
 * the impl's current state. Callbacks live in the impl, keyed by transition state. The constructor
 * installs the node's virtual on_* methods, and on_activate/on_deactivate fan out to the managed
 * entities added through add_managed_entity (a LifecyclePublisher is one, through
 * SimpleManagedEntity).
 */
#include "rclcpp_lifecycle/lifecycle_node.hpp"

#include <utility>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_node_interface_impl.hpp"

namespace rclcpp_lifecycle
{

using StateMsg = lifecycle_msgs::msg::State;
using CallbackReturn = node_interfaces::LifecycleNodeInterface::CallbackReturn;
using TransitionCallback = std::function<CallbackReturn(const State &)>;

// Delegates with an empty namespace string, which is passed unchanged to rclcpp::Node.
LifecycleNode::LifecycleNode(const std::string & node_name, const rclcpp::NodeOptions & options,
  bool enable_communication_interface)
: LifecycleNode(node_name, "", options, enable_communication_interface) {}

// The impl gets a reference to *node_ and, when enable_communication_interface is true, creates
// its publisher and services on it at once, so node_ must already be constructed by then.
LifecycleNode::LifecycleNode(const std::string & node_name, const std::string & namespace_,
  const rclcpp::NodeOptions & options, bool enable_communication_interface)
: node_(std::make_shared<rclcpp::Node>(node_name, namespace_, options)),
  impl_(std::make_unique<LifecycleNodeInterfaceImpl>(*node_, enable_communication_interface))
{
  // The node's own (virtual) callbacks until register_on_* replaces them.
  using namespace std::placeholders;  // NOLINT
  // std::bind through a pointer to a virtual member still dispatches dynamically, so a subclass's
  // override is what runs. A later register_on_* call replaces the entry for that transition
  // state; replacing the activate or deactivate entry also bypasses
  // LifecycleNode::on_activate/on_deactivate, which is where managed entities get switched.
  register_on_configure(std::bind(&LifecycleNodeInterface::on_configure, this, _1));
  register_on_cleanup(std::bind(&LifecycleNodeInterface::on_cleanup, this, _1));
  register_on_shutdown(std::bind(&LifecycleNodeInterface::on_shutdown, this, _1));
  register_on_activate(std::bind(&LifecycleNodeInterface::on_activate, this, _1));
  register_on_deactivate(std::bind(&LifecycleNodeInterface::on_deactivate, this, _1));
  register_on_error(std::bind(&LifecycleNodeInterface::on_error, this, _1));
}

// The services go before the node they are served on.
LifecycleNode::~LifecycleNode() {impl_.reset();}

const char * LifecycleNode::get_name() const {return node_->get_name();}
const char * LifecycleNode::get_namespace() const {return node_->get_namespace();}
const char * LifecycleNode::get_fully_qualified_name() const {return node_->get_fully_qualified_name();}
rclcpp::Logger LifecycleNode::get_logger() const {return node_->get_logger();}

rclcpp::CallbackGroup::SharedPtr LifecycleNode::create_callback_group(rclcpp::CallbackGroupType group_type,
  bool automatically_add_to_executor_with_node)
{
  return node_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

// Parameter calls are plain forwarders, so any exception the wrapped node throws, such as on a
// duplicate declaration, reaches the caller unchanged.
const rclcpp::ParameterValue & LifecycleNode::declare_parameter(const std::string & name,
  const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return node_->declare_parameter(name, default_value, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & LifecycleNode::declare_parameter(const std::string & name,
  rclcpp::ParameterType type, const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor,
  bool ignore_override)
{
  return node_->declare_parameter(name, type, parameter_descriptor, ignore_override);
}

void LifecycleNode::undeclare_parameter(const std::string & name) {node_->undeclare_parameter(name);}
bool LifecycleNode::has_parameter(const std::string & name) const {return node_->has_parameter(name);}

rcl_interfaces::msg::SetParametersResult LifecycleNode::set_parameter(const rclcpp::Parameter & parameter)
{
  return node_->set_parameter(parameter);
}

std::vector<rcl_interfaces::msg::SetParametersResult> LifecycleNode::set_parameters(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return node_->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult LifecycleNode::set_parameters_atomically(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return node_->set_parameters_atomically(parameters);
}

rclcpp::Parameter LifecycleNode::get_parameter(const std::string & name) const
{
  return node_->get_parameter(name);
}

bool LifecycleNode::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  return node_->get_parameter(name, parameter);
}

std::vector<rclcpp::Parameter> LifecycleNode::get_parameters(const std::vector<std::string> & names) const
{
  return node_->get_parameters(names);
}

rcl_interfaces::msg::ParameterDescriptor LifecycleNode::describe_parameter(const std::string & name) const
{
  return node_->describe_parameter(name);
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> LifecycleNode::describe_parameters(
  const std::vector<std::string> & names) const
{
  return node_->describe_parameters(names);
}

std::vector<uint8_t> LifecycleNode::get_parameter_types(const std::vector<std::string> & names) const
{
  return node_->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult LifecycleNode::list_parameters(const std::vector<std::string> & prefixes,
  uint64_t depth) const
{
  return node_->list_parameters(prefixes, depth);
}

LifecycleNode::OnSetParametersCallbackHandle::SharedPtr LifecycleNode::add_on_set_parameters_callback(
  OnParametersSetCallbackType callback)
{
  return node_->add_on_set_parameters_callback(std::move(callback));
}

void LifecycleNode::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  node_->remove_on_set_parameters_callback(handler);
}

rclcpp::Clock::SharedPtr LifecycleNode::get_clock() {return node_->get_clock();}
rclcpp::Clock::ConstSharedPtr LifecycleNode::get_clock() const
{
  // Casting node_ to pointer-to-const selects the const overload of rclcpp::Node::get_clock, which
  // yields the ConstSharedPtr this method returns.
  return std::const_pointer_cast<const rclcpp::Node>(node_)->get_clock();
}
rclcpp::Time LifecycleNode::now() const {return node_->now();}

// Each getter returns the wrapped node's own interface object, so a publisher or timer built from
// it is attached to that node.
rclcpp::node_interfaces::NodeBaseInterface::SharedPtr LifecycleNode::get_node_base_interface()
{
  return node_->get_node_base_interface();
}
rclcpp::node_interfaces::NodeClockInterface::SharedPtr LifecycleNode::get_node_clock_interface()
{
  return node_->get_node_clock_interface();
}
rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr LifecycleNode::get_node_logging_interface()
{
  return node_->get_node_logging_interface();
}
rclcpp::node_interfaces::NodeParametersInterface::SharedPtr LifecycleNode::get_node_parameters_interface()
{
  return node_->get_node_parameters_interface();
}
rclcpp::node_interfaces::NodeServicesInterface::SharedPtr LifecycleNode::get_node_services_interface()
{
  return node_->get_node_services_interface();
}
rclcpp::node_interfaces::NodeTimersInterface::SharedPtr LifecycleNode::get_node_timers_interface()
{
  return node_->get_node_timers_interface();
}
rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr LifecycleNode::get_node_topics_interface()
{
  return node_->get_node_topics_interface();
}
rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr LifecycleNode::get_node_waitables_interface()
{
  return node_->get_node_waitables_interface();
}
const rclcpp::NodeOptions & LifecycleNode::get_node_options() const {return node_->get_node_options();}

// ---- lifecycle ----

const State & LifecycleNode::get_current_state() {return impl_->get_current_state();}
std::vector<State> LifecycleNode::get_available_states() const
{
  return impl_->get_available_states();
}
// Only the transitions leaving the current state, read under the impl's lock.
std::vector<Transition> LifecycleNode::get_available_transitions() const
{
  return impl_->get_available_transitions();
}
std::vector<Transition> LifecycleNode::get_transition_graph() const {return impl_->get_transition_graph();}

// Only the id is used; the label and the start and goal states are ignored, so a Transition built
// from an id alone behaves the same.
const State & LifecycleNode::trigger_transition(const Transition & transition)
{
  return trigger_transition(transition.id());
}

const State & LifecycleNode::trigger_transition(const Transition & transition,
  CallbackReturn & cb_return_code)
{
  return trigger_transition(transition.id(), cb_return_code);
}

// cb_return_code starts at SUCCESS and stays untouched when the id has no edge from the current
// state. In that case the caller gets SUCCESS together with an unchanged state.
const State & LifecycleNode::trigger_transition(uint8_t transition_id)
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return trigger_transition(transition_id, cb_return_code);
}

// The impl's bool result is dropped. The returned reference is the impl's current_state_ member
// itself, so it shows later transitions rather than a snapshot.
const State & LifecycleNode::trigger_transition(uint8_t transition_id,
  CallbackReturn & cb_return_code)
{
  impl_->trigger_by_id(transition_id, cb_return_code);
  return impl_->get_current_state();
}

namespace
{
// The label is matched only against edges leaving the current state, so the same label can succeed
// or fail depending on where the node is. When nothing matches, the state is unchanged and
// cb_return_code keeps its prior value.
const State & by_label(LifecycleNodeInterfaceImpl & impl, const char * label,
  CallbackReturn & cb_return_code)
{
  impl.trigger_by_label(label, cb_return_code);
  return impl.get_current_state();
}
}  // namespace

// Each no-argument form supplies a local SUCCESS code and discards it; use the overload taking
// cb_return_code to learn what the callback returned.
const State & LifecycleNode::configure()
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return configure(cb_return_code);
}
const State & LifecycleNode::configure(CallbackReturn & cb_return_code)
{
  return by_label(*impl_, "configure", cb_return_code);
}
const State & LifecycleNode::cleanup()
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return cleanup(cb_return_code);
}
const State & LifecycleNode::cleanup(CallbackReturn & cb_return_code)
{
  return by_label(*impl_, "cleanup", cb_return_code);
}
const State & LifecycleNode::activate()
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return activate(cb_return_code);
}
const State & LifecycleNode::activate(CallbackReturn & cb_return_code)
{
  return by_label(*impl_, "activate", cb_return_code);
}
const State & LifecycleNode::deactivate()
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return deactivate(cb_return_code);
}
const State & LifecycleNode::deactivate(CallbackReturn & cb_return_code)
{
  return by_label(*impl_, "deactivate", cb_return_code);
}
const State & LifecycleNode::shutdown()
{
  CallbackReturn cb_return_code = CallbackReturn::SUCCESS;
  return shutdown(cb_return_code);
}
const State & LifecycleNode::shutdown(CallbackReturn & cb_return_code)
{
  return by_label(*impl_, "shutdown", cb_return_code);
}

// Keyed by the transition state entered during the transition (CONFIGURING here), not by the
// transition id, because run_transition looks callbacks up by that state. Registering again
// replaces the previous callback, and the result is always true.
bool LifecycleNode::register_on_configure(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_CONFIGURING, std::move(fcn));
}
bool LifecycleNode::register_on_cleanup(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_CLEANINGUP, std::move(fcn));
}
bool LifecycleNode::register_on_shutdown(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_SHUTTINGDOWN, std::move(fcn));
}
bool LifecycleNode::register_on_activate(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_ACTIVATING, std::move(fcn));
}
bool LifecycleNode::register_on_deactivate(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_DEACTIVATING, std::move(fcn));
}
bool LifecycleNode::register_on_error(TransitionCallback fcn)
{
  return impl_->register_callback(StateMsg::TRANSITION_STATE_ERRORPROCESSING, std::move(fcn));
}

// Runs inside run_transition while the impl's mutex is held, and impl_->on_activate locks it
// again, which works because the mutex is recursive. A subclass that overrides on_activate must
// call this one for managed entities to be activated.
CallbackReturn LifecycleNode::on_activate(const State &)
{
  impl_->on_activate();
  return CallbackReturn::SUCCESS;
}

// Always reports SUCCESS without looking at the previous state.
CallbackReturn LifecycleNode::on_deactivate(const State &)
{
  impl_->on_deactivate();
  return CallbackReturn::SUCCESS;
}

// Only a weak reference is kept, so the node does not extend the entity's life. An entity already
// destroyed is skipped at the next activation or deactivation.
void LifecycleNode::add_managed_entity(std::weak_ptr<rclcpp_lifecycle::ManagedEntityInterface> managed_entity)
{
  impl_->add_managed_entity(std::move(managed_entity));
}

// The impl keeps a shared copy, which holds the timer alive as long as the impl exists.
void LifecycleNode::add_timer_handle(std::shared_ptr<rclcpp::TimerBase> timer)
{
  impl_->add_timer_handle(std::move(timer));
}

}  // namespace rclcpp_lifecycle
