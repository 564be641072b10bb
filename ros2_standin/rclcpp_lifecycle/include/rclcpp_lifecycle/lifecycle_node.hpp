/*
 * Declares a managed node that keeps a plain rclcpp::Node in node_ and further state in impl_,
 * whose type is only forward-declared. The inline templates pass each call straight to node_;
 * create_publisher alone adds a step, handing the new publisher to add_managed_entity so the node
 * holds a weak reference to it for on_activate and on_deactivate. State queries, transition
 * triggers, the register_on_* setters and the non-template parameter, clock and interface calls
 * are defined out of line.
 */
#ifndef RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_
#define RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/node.hpp"
#include "rclcpp_lifecycle/lifecycle_publisher.hpp"
#include "rclcpp_lifecycle/managed_entity.hpp"
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "rclcpp_lifecycle/transition.hpp"

namespace rclcpp_lifecycle
{

class LifecycleNodeInterfaceImpl;

// A managed node: a ROS node with the lifecycle state machine (unconfigured, inactive, active, finalized and the
// transition states between them). The node's entities are those of a plain node; publishers made here are
// lifecycle publishers, which the default on_activate/on_deactivate switch together.
class LifecycleNode : public node_interfaces::LifecycleNodeInterface,
  public std::enable_shared_from_this<LifecycleNode>
{
public:
  // Gives LifecycleNode the rclcpp SharedPtr, WeakPtr and UniquePtr aliases and the make_shared
  // and make_unique helpers.
  RCLCPP_SMART_PTR_DEFINITIONS(LifecycleNode)

  // With enable_communication_interface the node serves ~/change_state, ~/get_state, ~/get_available_states,
  // ~/get_available_transitions and ~/get_transition_graph and publishes ~/transition_event.
  explicit LifecycleNode(const std::string & node_name, const rclcpp::NodeOptions & options = rclcpp::NodeOptions(),
    bool enable_communication_interface = true);
  // Same options and communication flag as the constructor above, with the namespace passed as its
  // own argument.
  LifecycleNode(const std::string & node_name, const std::string & namespace_,
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(), bool enable_communication_interface = true);
  // impl_ is a unique_ptr to a type incomplete in this header, so the destructor must be defined
  // where LifecycleNodeInterfaceImpl is complete; defaulting it inline here would not compile.
  virtual ~LifecycleNode();

  const char * get_name() const;
  const char * get_namespace() const;
  const char * get_fully_qualified_name() const;
  rclcpp::Logger get_logger() const;

  // With automatically_add_to_executor_with_node false, the group does not come along when the
  // node is added to an executor and must be added separately.
  rclcpp::CallbackGroup::SharedPtr create_callback_group(rclcpp::CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true);

  template<typename MessageT, typename AllocatorT = std::allocator<void>>
  std::shared_ptr<rclcpp_lifecycle::LifecyclePublisher<MessageT, AllocatorT>> create_publisher(
    const std::string & topic_name, const rclcpp::QoS & qos,
    const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options =
    rclcpp::PublisherOptionsWithAllocator<AllocatorT>())
  {
    using PublisherT = rclcpp_lifecycle::LifecyclePublisher<MessageT, AllocatorT>;
    // Passing PublisherT as the third template argument makes node_ construct a LifecyclePublisher
    // rather than a plain rclcpp::Publisher.
    auto publisher = node_->create_publisher<MessageT, AllocatorT, PublisherT>(topic_name, qos, options);
    // The shared_ptr converts to a weak_ptr<ManagedEntityInterface>, so the node does not keep the
    // publisher alive; only the pointer returned to the caller owns it.
    add_managed_entity(publisher);
    return publisher;
  }

  // Subscriptions, services, clients and timers are not managed: they work in every state.
  template<typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
    typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>,
    typename MessageMemoryStrategyT = typename SubscriptionT::MessageMemoryStrategyType>
  std::shared_ptr<SubscriptionT> create_subscription(const std::string & topic_name, const rclcpp::QoS & qos,
    CallbackT && callback,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
    rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>(),
    typename MessageMemoryStrategyT::SharedPtr msg_mem_strat = (MessageMemoryStrategyT::create_default()))
  {
    // The template arguments are spelled out so that a custom SubscriptionT and memory strategy
    // reach node_. The callback is forwarded, so a callable passed as an rvalue is moved, not
    // copied.
    return node_->create_subscription<MessageT, CallbackT, AllocatorT, SubscriptionT, MessageMemoryStrategyT>(
      topic_name, qos, std::forward<CallbackT>(callback), options, msg_mem_strat);
  }

  // All three template parameters are deduced from the arguments; CallbackT comes last because it
  // has no default.
  template<typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::WallTimer<CallbackT>::SharedPtr create_wall_timer(
    std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    // Goes straight to node_: the timer is not passed to add_timer_handle, and a null group leaves
    // the choice of callback group to node_.
    return node_->create_wall_timer(period, std::move(callback), group);
  }

  template<typename ServiceT>
  typename rclcpp::Client<ServiceT>::SharedPtr create_client(const std::string & service_name,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    // Takes an rmw_qos_profile_t rather than rclcpp::QoS, unlike the topic creators above.
    return node_->create_client<ServiceT>(service_name, qos_profile, group);
  }

  template<typename ServiceT, typename CallbackT>
  typename rclcpp::Service<ServiceT>::SharedPtr create_service(const std::string & service_name,
    CallbackT && callback, const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    return node_->create_service<ServiceT>(service_name, std::forward<CallbackT>(callback), qos_profile, group);
  }

  // ---- parameters (as rclcpp::Node) ----
  const rclcpp::ParameterValue & declare_parameter(const std::string & name,
    const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  // Declares by type alone, with no default value. With ignore_override true, overrides given on
  // the command line or in parameter files are not applied.
  const rclcpp::ParameterValue & declare_parameter(const std::string & name, rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor{},
    bool ignore_override = false);

  template<typename ParameterT>
  auto declare_parameter(const std::string & name, const ParameterT & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    // The auto return type drops any reference, so these template overloads return by value,
    // unlike the ParameterValue overloads that return a const reference.
    return node_->declare_parameter<ParameterT>(name, default_value, parameter_descriptor, ignore_override);
  }

  // ParameterT cannot be deduced here and must be named, as in declare_parameter<int>(name).
  template<typename ParameterT>
  auto declare_parameter(const std::string & name,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    return node_->declare_parameter<ParameterT>(name, parameter_descriptor, ignore_override);
  }

  void undeclare_parameter(const std::string & name);
  bool has_parameter(const std::string & name) const;

  rcl_interfaces::msg::SetParametersResult set_parameter(const rclcpp::Parameter & parameter);
  // Gives one result per parameter, in order; set_parameters_atomically gives a single result for
  // the whole list.
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters);
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters);

  rclcpp::Parameter get_parameter(const std::string & name) const;
  // Out-parameter form: the bool reports whether the parameter was found, instead of the overload
  // above returning a Parameter.
  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;

  template<typename ParameterT>
  bool get_parameter(const std::string & name, ParameterT & parameter) const
  {
    // node_ converts the stored value to ParameterT.
    return node_->get_parameter(name, parameter);
  }

  template<typename ParameterT>
  bool get_parameter_or(const std::string & name, ParameterT & value, const ParameterT & alternative_value) const
  {
    // value receives alternative_value when the parameter is not set; the bool tells which case
    // happened.
    return node_->get_parameter_or(name, value, alternative_value);
  }

  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const;

  template<typename ParameterT>
  bool get_parameters(const std::string & prefix, std::map<std::string, ParameterT> & values) const
  {
    return node_->get_parameters(prefix, values);
  }

  rcl_interfaces::msg::ParameterDescriptor describe_parameter(const std::string & name) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;
  // depth limits how many name levels below each prefix are listed.
  rcl_interfaces::msg::ListParametersResult list_parameters(const std::vector<std::string> & prefixes,
    uint64_t depth) const;

  using OnSetParametersCallbackHandle = rclcpp::node_interfaces::OnSetParametersCallbackHandle;
  using OnParametersSetCallbackType = rclcpp::node_interfaces::NodeParametersInterface::OnParametersSetCallbackType;

  // Keep the returned handle: dropping it, or passing it to remove_on_set_parameters_callback,
  // unregisters the callback.
  OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(OnParametersSetCallbackType callback);
  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler);

  // ---- time ----
  rclcpp::Clock::SharedPtr get_clock();
  // A const node hands out only a ConstSharedPtr to its clock.
  rclcpp::Clock::ConstSharedPtr get_clock() const;
  rclcpp::Time now() const;

  // ---- interfaces ----
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface();
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr get_node_clock_interface();
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr get_node_logging_interface();
  rclcpp::node_interfaces::NodeParametersInterface::SharedPtr get_node_parameters_interface();
  rclcpp::node_interfaces::NodeServicesInterface::SharedPtr get_node_services_interface();
  rclcpp::node_interfaces::NodeTimersInterface::SharedPtr get_node_timers_interface();
  rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr get_node_topics_interface();
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr get_node_waitables_interface();
  const rclcpp::NodeOptions & get_node_options() const;

  // ---- lifecycle ----
  const State & get_current_state();
  // These three are const, unlike get_current_state, and return copies in vectors.
  std::vector<State> get_available_states() const;
  std::vector<Transition> get_available_transitions() const;
  std::vector<Transition> get_transition_graph() const;

  // A trigger that is not valid in the current state logs an error and changes nothing (cb_return_code is left as
  // it was). Otherwise the transition's callback runs and decides the new state.
  const State & trigger_transition(const Transition & transition);
  // cb_return_code receives the result of the transition's callback; the overloads without it do
  // not report that result.
  const State & trigger_transition(const Transition & transition, LifecycleNodeInterface::CallbackReturn & cb_return_code);
  // The uint8_t overloads name the transition by its id instead of a Transition object.
  const State & trigger_transition(uint8_t transition_id);
  const State & trigger_transition(uint8_t transition_id, LifecycleNodeInterface::CallbackReturn & cb_return_code);

  // Each shortcut triggers one fixed transition, in the same two forms as trigger_transition, with
  // and without cb_return_code.
  const State & configure();
  const State & configure(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & cleanup();
  const State & cleanup(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & activate();
  const State & activate(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & deactivate();
  const State & deactivate(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & shutdown();
  const State & shutdown(LifecycleNodeInterface::CallbackReturn & cb_return_code);

  // Each replaces the callback of its transition (the constructor installs this node's own on_* functions).
  bool register_on_configure(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_cleanup(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_shutdown(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_activate(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_deactivate(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_error(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);

  // Activates (deactivates) every managed entity still alive.
  CallbackReturn on_activate(const State & previous_state) override;
  // A subclass that overrides these replaces this behaviour, so its managed publishers are
  // switched only if it calls LifecycleNode::on_activate or on_deactivate itself.
  CallbackReturn on_deactivate(const State & previous_state) override;

  // Takes a weak_ptr, so registering never extends the entity's lifetime; it also accepts entities
  // not made by create_publisher.
  void add_managed_entity(std::weak_ptr<rclcpp_lifecycle::ManagedEntityInterface> managed_entity);
  // Timers are not switched by the lifecycle; the node only remembers them.
  void add_timer_handle(std::shared_ptr<rclcpp::TimerBase> timer);

private:
  // Copy construction and copy assignment are deleted, so node_ and impl_ each keep a single
  // owner.
  RCLCPP_DISABLE_COPY(LifecycleNode)

  std::shared_ptr<rclcpp::Node> node_;
  // Sole owner of the impl object; node_ is a shared_ptr, so the plain node outlives this object
  // if another shared_ptr to it exists.
  std::unique_ptr<LifecycleNodeInterfaceImpl> impl_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_
