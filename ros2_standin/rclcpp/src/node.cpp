/*
 * Builds a node's component interfaces in the order their constructors need and forwards the
 * public Node calls to them. Argument parsing and NodeBase construction come first, because
 * NodeBase turns the name and namespace into their final remapped form and every later component
 * is built from that base. NodeTimers is created before NodeTopics, which is handed a raw pointer
 * to it. NodeParameters is built last because it takes shared pointers to the base, logging,
 * topics, services and clock components. After construction, the Node methods only delegate to
 * these components. The logger name is worked out once, from the final namespace and name.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/node_interfaces/node_parameters.hpp"
#include "rclcpp/node_interfaces/node_services.hpp"
#include "rclcpp/node_interfaces/node_timers.hpp"
#include "rclcpp/node_interfaces/node_topics.hpp"
#include "rclcpp/node_interfaces/node_waitables.hpp"

namespace rclcpp
{

namespace
{

// Copies the node's own argument list and parses it. Any ROS argument the parser does not
// recognise makes node construction fail with UnknownROSArgsError, so no component is ever built
// for such a node.
detail::Arguments parse_local_arguments(const NodeOptions & options)
{
  std::vector<std::string> args = options.arguments();
  detail::Arguments parsed = detail::parse_arguments(args);
  if (!parsed.unknown_ros_arguments.empty()) {
    throw exceptions::UnknownROSArgsError(std::move(parsed.unknown_ros_arguments));
  }
  return parsed;
}

}  // namespace

// Delegates with an empty namespace, which NodeBase turns into the root namespace "/".
Node::Node(const std::string & node_name, const NodeOptions & options) : Node(node_name, "", options) {}

Node::Node(const std::string & node_name, const std::string & namespace_, const NodeOptions & options)
: node_options_(options)
{
  // NodeBase throws if the context is not valid or if the name or namespace breaks the naming
  // rules, so nothing else is built for a bad node. It also applies node-name and namespace
  // remaps, so get_name() can differ from node_name.
  auto base = std::make_shared<node_interfaces::NodeBase>(node_name, namespace_, options.context(),
      parse_local_arguments(options), options.use_global_arguments(), options.use_intra_process_comms(),
      options.enable_topic_statistics());
  node_base_ = base;
  // The logger name is read from the base here, after remapping, so it reflects the remapped name
  // and namespace.
  node_logging_ = std::make_shared<node_interfaces::NodeLogging>(node_base_.get());
  // Kept in a local shared pointer so that NodeTopics below can be given the raw timers pointer
  // while node_timers_ holds ownership.
  auto timers = std::make_shared<node_interfaces::NodeTimers>(node_base_.get());
  node_timers_ = timers;
  node_topics_ = std::make_shared<node_interfaces::NodeTopics>(node_base_.get(), timers.get());
  node_services_ = std::make_shared<node_interfaces::NodeServices>(node_base_.get());
  node_waitables_ = std::make_shared<node_interfaces::NodeWaitables>(node_base_.get());
  node_clock_ = std::make_shared<node_interfaces::NodeClock>();
  // Parameter overrides from the node options, global arguments and local arguments are merged
  // inside NodeParameters, and it may declare them automatically before this constructor
  // continues.
  node_parameters_ = std::make_shared<node_interfaces::NodeParameters>(node_base_, node_logging_, node_topics_,
      node_services_, node_clock_, options.parameter_overrides(), options.start_parameter_services(),
      options.start_parameter_event_publisher(), options.parameter_event_qos(),
      options.parameter_event_publisher_options(), options.allow_undeclared_parameters(),
      options.automatically_declare_parameters_from_overrides());
  // Every ROS 2 node has this parameter (its time source reads it); simulated time is not modelled here.
  if (!node_parameters_->has_parameter("use_sim_time")) {
    // Skipped when the parameter already exists, for example after automatic declaration from
    // overrides, because declaring it a second time throws ParameterAlreadyDeclaredException.
    node_parameters_->declare_parameter("use_sim_time", rclcpp::ParameterValue(false));
  }
}

Node::~Node() = default;

const char * Node::get_name() const {return node_base_->get_name();}
const char * Node::get_namespace() const {return node_base_->get_namespace();}
const char * Node::get_fully_qualified_name() const {return node_base_->get_fully_qualified_name();}
rclcpp::Logger Node::get_logger() const {return node_logging_->get_logger();}

rclcpp::CallbackGroup::SharedPtr Node::create_callback_group(rclcpp::CallbackGroupType group_type,
  bool automatically_add_to_executor_with_node)
{
  return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

const rclcpp::ParameterValue & Node::declare_parameter(const std::string & name,
  const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return node_parameters_->declare_parameter(name, default_value, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & Node::declare_parameter(const std::string & name, rclcpp::ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return node_parameters_->declare_parameter(name, type, parameter_descriptor, ignore_override);
}

void Node::undeclare_parameter(const std::string & name) {node_parameters_->undeclare_parameter(name);}
bool Node::has_parameter(const std::string & name) const {return node_parameters_->has_parameter(name);}

rcl_interfaces::msg::SetParametersResult Node::set_parameter(const rclcpp::Parameter & parameter)
{
  // Wraps the single parameter in a one-element vector and takes the atomic path, so the caller
  // gets one result instead of a vector.
  return set_parameters_atomically({parameter});
}

std::vector<rcl_interfaces::msg::SetParametersResult> Node::set_parameters(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return node_parameters_->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult Node::set_parameters_atomically(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return node_parameters_->set_parameters_atomically(parameters);
}

rclcpp::Parameter Node::get_parameter(const std::string & name) const
{
  return node_parameters_->get_parameter(name);
}

bool Node::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  return node_parameters_->get_parameter(name, parameter);
}

std::vector<rclcpp::Parameter> Node::get_parameters(const std::vector<std::string> & names) const
{
  return node_parameters_->get_parameters(names);
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string & name) const
{
  // For an undeclared name, describe_parameters throws, or returns a bare descriptor that holds
  // only the name when undeclared parameters are allowed.
  auto result = node_parameters_->describe_parameters({name});
  if (result.empty()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(name);
  }
  return result.front();
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> Node::describe_parameters(
  const std::vector<std::string> & names) const
{
  return node_parameters_->describe_parameters(names);
}

std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string> & names) const
{
  return node_parameters_->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult Node::list_parameters(const std::vector<std::string> & prefixes,
  uint64_t depth) const
{
  return node_parameters_->list_parameters(prefixes, depth);
}

Node::OnSetParametersCallbackHandle::SharedPtr Node::add_on_set_parameters_callback(
  OnParametersSetCallbackType callback)
{
  return node_parameters_->add_on_set_parameters_callback(callback);
}

void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  node_parameters_->remove_on_set_parameters_callback(handler);
}

rclcpp::Clock::SharedPtr Node::get_clock() {return node_clock_->get_clock();}
rclcpp::Clock::ConstSharedPtr Node::get_clock() const {return node_clock_->get_clock();}
// Reads the time from the clock owned by the clock component, so a clock set on that component
// changes what now() returns.
Time Node::now() const {return node_clock_->get_clock()->now();}

rclcpp::node_interfaces::NodeBaseInterface::SharedPtr Node::get_node_base_interface() {return node_base_;}
rclcpp::node_interfaces::NodeClockInterface::SharedPtr Node::get_node_clock_interface() {return node_clock_;}
rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr Node::get_node_logging_interface()
{
  return node_logging_;
}
rclcpp::node_interfaces::NodeParametersInterface::SharedPtr Node::get_node_parameters_interface()
{
  return node_parameters_;
}

rclcpp::node_interfaces::NodeServicesInterface::SharedPtr Node::get_node_services_interface()
{
  return node_services_;
}
rclcpp::node_interfaces::NodeTimersInterface::SharedPtr Node::get_node_timers_interface() {return node_timers_;}
rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr Node::get_node_topics_interface() {return node_topics_;}
rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr Node::get_node_waitables_interface()
{
  return node_waitables_;
}

const rclcpp::NodeOptions & Node::get_node_options() const {return node_options_;}
// Returns the node's own namespace, after any remapping applied by NodeBase.
std::string Node::get_effective_namespace() const {return get_namespace();}

// ---- logging interface ----

namespace node_interfaces
{

// Turns the namespace into a dotted prefix. For namespace "/a/b" and node "n", dropping the
// leading '/' gives "a/b", then "a.b", and the result is "a.b.n". For the root "/", substr(1) is
// empty and the result is just "n".
static std::string logger_name_of(NodeBaseInterface * node_base)
{
  std::string ns = node_base->get_namespace();
  std::string name;
  for (char c : ns.substr(1)) {
    name += c == '/' ? '.' : c;
  }
  return name.empty() ? node_base->get_name() : name + "." + node_base->get_name();
}

// The logger is looked up once, at construction, so later changes to the base's name would not
// rename it.
NodeLogging::NodeLogging(NodeBaseInterface * node_base)
: logger_(rclcpp::get_logger(logger_name_of(node_base))) {}

rclcpp::Logger NodeLogging::get_logger() const {return logger_;}
const char * NodeLogging::get_logger_name() const {return logger_.get_name();}

}  // namespace node_interfaces

}  // namespace rclcpp
