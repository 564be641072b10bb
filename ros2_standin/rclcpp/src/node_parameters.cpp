// Parameters as ROS 2 Humble handles them: statically typed unless the descriptor asks for dynamic typing,
// overrides taking the place of defaults, ranges, read-only parameters and the callbacks that may refuse a change
// (also called for the initial value at declaration).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/node_interfaces/node_parameters.hpp"

namespace rclcpp
{
namespace node_interfaces
{

namespace
{

// Rejects parameter changes made from inside a set-parameters callback, as ROS 2 does.
class RecursionGuard
{
public:
  // Shares one flag with the owning NodeParameters. Constructing a guard while the flag is already
  // false, for example from inside a set-parameters callback on the same thread, throws. The
  // recursive mutex would otherwise let that thread back in.
  explicit RecursionGuard(bool & allowed) : allowed_(allowed)
  {
    if (!allowed_) {
      throw exceptions::ParameterModifiedInCallbackException(
              "cannot set or declare a parameter, or change the callback from within set callback");
    }
    allowed_ = false;
  }
  // Restores the flag on every exit, including exceptions thrown while the guard is alive, so a
  // failed declaration does not leave later changes blocked.
  ~RecursionGuard() {allowed_ = true;}

private:
  bool & allowed_;
};

// The text begins with "Wrong parameter type", which declare_parameter_helper compares against
// when it picks the exception to throw.
std::string format_type_reason(const std::string & name, const std::string & old_type,
  const std::string & new_type)
{
  std::ostringstream ss;
  // declare_parameter tells type errors from other refusals by this beginning.
  ss << "Wrong parameter type, parameter {" << name << "} is of type {" << old_type << "}, setting it to {" <<
    new_type << "} is not allowed.";
  return ss.str();
}

rcl_interfaces::msg::SetParametersResult result_ok()
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  return result;
}

rcl_interfaces::msg::SetParametersResult result_fail(const std::string & reason)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

bool within_step(double value, double from, double step)
{
  double steps = (value - from) / step;
  return std::fabs(steps - std::round(steps)) < 1e-9 * std::max(1.0, std::fabs(steps));
}

rcl_interfaces::msg::SetParametersResult check_range(const rcl_interfaces::msg::ParameterDescriptor & descriptor,
  const rclcpp::ParameterValue & value)
{
  // Only the first range entry is used, and only when the value's type matches the range type.
  // Values of other types skip the range check.
  if (!descriptor.integer_range.empty() && value.get_type() == PARAMETER_INTEGER) {
    const auto & range = descriptor.integer_range.front();
    int64_t v = value.get<int64_t>();
    bool inside = v >= range.from_value && v <= range.to_value;
    // The upper bound is always accepted even when it is off the step grid. For 0 to 10 with step
    // 3, the values 9 and 10 pass, while 5 fails because 5 % 3 is 2.
    if (inside && range.step != 0 && v != range.to_value) {
      inside = (v - range.from_value) % static_cast<int64_t>(range.step) == 0;
    }
    if (!inside) {
      return result_fail("Parameter {" + descriptor.name + "} doesn't comply with integer range.");
    }
  }
  if (!descriptor.floating_point_range.empty() && value.get_type() == PARAMETER_DOUBLE) {
    const auto & range = descriptor.floating_point_range.front();
    double v = value.get<double>();
    bool inside = v >= range.from_value && v <= range.to_value;
    // Same rule as the integer range: to_value is always accepted, and other values must lie
    // within tolerance of a step from from_value.
    if (inside && range.step != 0.0 && v != range.to_value) {
      inside = within_step(v, range.from_value, range.step);
    }
    if (!inside) {
      return result_fail("Parameter {" + descriptor.name + "} doesn't comply with floating point range.");
    }
  }
  return result_ok();
}

}  // namespace

// With automatic declaration, each override not yet declared becomes a dynamically typed
// parameter. ignore_override is true because the override value is already passed in as the
// default.
NodeParameters::NodeParameters(std::map<std::string, rclcpp::ParameterValue> parameter_overrides,
  bool allow_undeclared_parameters, bool automatically_declare_parameters_from_overrides)
: parameter_overrides_(std::move(parameter_overrides)), allow_undeclared_(allow_undeclared_parameters)
{
  if (automatically_declare_parameters_from_overrides) {
    rcl_interfaces::msg::ParameterDescriptor descriptor;
    descriptor.dynamic_typing = true;
    for (const auto & pair : parameter_overrides_) {
      if (!has_parameter(pair.first)) {
        declare_parameter(pair.first, pair.second, descriptor, true);
      }
    }
  }
}

namespace
{

// Global "-p" rules and parameter files under the node's own under the node options' parameter_overrides.
std::map<std::string, rclcpp::ParameterValue> resolve_overrides(NodeBaseInterface & node_base,
  const std::vector<rclcpp::Parameter> & parameter_overrides)
{
  // Later writes win. Global rules are read only when use_global_arguments is set or the base is
  // not a NodeBase, then the node's local arguments overwrite them, then the node options'
  // parameter_overrides overwrite both.
  std::map<std::string, rclcpp::ParameterValue> overrides;
  const std::string fqn = node_base.get_fully_qualified_name();
  // Only a NodeBase exposes the local arguments and the use-global flag; for any other
  // implementation the global overrides are always used.
  auto * base = dynamic_cast<NodeBase *>(&node_base);
  if (base == nullptr || base->get_use_global_arguments()) {
    overrides = rclcpp::detail::parameter_overrides_for(node_base.get_context()->get_global_arguments(), fqn);
  }
  if (base != nullptr) {
    for (auto & pair : rclcpp::detail::parameter_overrides_for(base->get_local_arguments(), fqn)) {
      overrides[pair.first] = pair.second;
    }
  }
  for (const auto & parameter : parameter_overrides) {
    overrides[parameter.get_name()] = parameter.get_parameter_value();
  }
  return overrides;
}

}  // namespace

NodeParameters::NodeParameters(
  const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
  const rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr /*node_logging*/,
  const rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr /*node_topics*/,
  const rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services,
  const rclcpp::node_interfaces::NodeClockInterface::SharedPtr /*node_clock*/,
  const std::vector<rclcpp::Parameter> & parameter_overrides,
  bool start_parameter_services,
  bool /*start_parameter_event_publisher*/,
  const rclcpp::QoS & /*parameter_event_qos*/,
  const rclcpp::PublisherOptionsBase & /*parameter_event_publisher_options*/,
  bool allow_undeclared_parameters,
  bool automatically_declare_parameters_from_overrides)
: NodeParameters(resolve_overrides(*node_base, parameter_overrides), allow_undeclared_parameters,
    automatically_declare_parameters_from_overrides)
{
  // The service receives this raw pointer, so it depends on this NodeParameters staying alive for
  // as long as the service exists.
  if (start_parameter_services) {
    parameter_service_ = std::make_shared<rclcpp::ParameterService>(node_base, node_services, this);
  }
}

NodeParameters::~NodeParameters() = default;

const rclcpp::ParameterValue & NodeParameters::declare_parameter(const std::string & name,
  const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  // PARAMETER_NOT_SET asks the helper to take the type from default_value.
  return declare_parameter_helper(name, PARAMETER_NOT_SET, default_value, parameter_descriptor,
           ignore_override);
}

const rclcpp::ParameterValue & NodeParameters::declare_parameter(const std::string & name,
  rclcpp::ParameterType type, const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor,
  bool ignore_override)
{
  if (type == PARAMETER_NOT_SET) {
    throw std::invalid_argument{
            "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET"};
  }
  if (parameter_descriptor.dynamic_typing) {
    throw std::invalid_argument{
            "declare_parameter(): cannot declare parameter of specific type and pass descriptor with "
            "`dynamic_typing=true`"};
  }
  // The default is left unset, so the parameter can only be declared if an override supplies a
  // value. Otherwise the helper throws NoParameterOverrideProvided.
  return declare_parameter_helper(name, type, rclcpp::ParameterValue{}, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & NodeParameters::declare_parameter_helper(const std::string & name,
  rclcpp::ParameterType type, const rclcpp::ParameterValue & default_value,
  rcl_interfaces::msg::ParameterDescriptor descriptor, bool ignore_override)
{
  // The lock is taken before the guard, so the recursion flag is read and changed only while the
  // mutex is held.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RecursionGuard guard(parameter_modification_enabled_);
  if (name.empty()) {
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  }
  if (parameters_.count(name) != 0) {
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name + "' has already been declared");
  }
  // For static typing the type comes from the explicit argument, or else from the default, and is
  // written into the descriptor. For dynamic typing the descriptor's type is left as the caller
  // gave it.
  if (!descriptor.dynamic_typing) {
    if (type == PARAMETER_NOT_SET) {
      type = default_value.get_type();
    }
    if (type == PARAMETER_NOT_SET) {
      throw exceptions::InvalidParameterTypeException{name,
              "cannot declare a statically typed parameter with an uninitialized value"};
    }
    descriptor.type = static_cast<uint8_t>(type);
  }
  auto override_it = parameter_overrides_.find(name);
  // ignore_override makes the default win even when an override exists for this name.
  bool use_override = !ignore_override && override_it != parameter_overrides_.end();
  if (!descriptor.dynamic_typing && default_value.get_type() == PARAMETER_NOT_SET && !use_override) {
    throw exceptions::NoParameterOverrideProvided(name);
  }
  rclcpp::ParameterValue initial = use_override ? override_it->second : default_value;
  descriptor.name = name;

  // The new parameter is staged in a local map, so a refusal by the type check, the range check or
  // a callback leaves parameters_ unchanged.
  std::map<std::string, ParameterInfo> infos;
  infos[name].descriptor = descriptor;
  rcl_interfaces::msg::SetParametersResult result;
  if (initial.get_type() == PARAMETER_NOT_SET) {
    result = result_ok();  // a dynamically typed parameter may start unset
    infos[name].value = initial;
  } else {
    // The initial value goes through the same type, range and callback checks as any later set, so
    // on-set callbacks also see values at declaration time.
    result = set_atomically_locked({rclcpp::Parameter(name, initial)}, infos);
  }
  if (!result.successful) {
    constexpr const char type_error_msg_start[] = "Wrong parameter type";
    // The reason prefix is compared without its terminating NUL, so type refusals become
    // InvalidParameterTypeException and all other refusals become InvalidParameterValueException.
    if (std::strncmp(result.reason.c_str(), type_error_msg_start, sizeof(type_error_msg_start) - 1) == 0) {
      throw exceptions::InvalidParameterTypeException(name, result.reason);
    }
    throw exceptions::InvalidParameterValueException(
            "parameter '" + name + "' could not be set: " + result.reason);
  }
  parameters_[name] = infos[name];
  return parameters_.at(name).value;
}

// Checks types and ranges, asks the callbacks (last added first) and commits to `infos` when all agree.
rcl_interfaces::msg::SetParametersResult NodeParameters::set_atomically_locked(
  const std::vector<rclcpp::Parameter> & parameters, std::map<std::string, ParameterInfo> & infos)
{
  for (const auto & parameter : parameters) {
    // Every name passed in must already have an entry in infos, as both callers stage one.
    // operator[] would otherwise create an empty, statically typed descriptor.
    const auto & descriptor = infos[parameter.get_name()].descriptor;
    auto specified = static_cast<rclcpp::ParameterType>(descriptor.type);
    // A statically typed parameter only accepts its declared type, so setting it to
    // PARAMETER_NOT_SET also fails here. Dynamically typed parameters skip this check.
    if (!descriptor.dynamic_typing && specified != parameter.get_type()) {
      return result_fail(format_type_reason(parameter.get_name(), rclcpp::to_string(specified),
               rclcpp::to_string(parameter.get_type())));
    }
    auto range = check_range(descriptor, parameter.get_parameter_value());
    if (!range.successful) {
      return range;
    }
  }
  auto result = result_ok();
  // Callbacks whose handle has expired are removed here. The first callback that refuses ends the
  // loop: later callbacks are not asked and infos is left unchanged.
  for (auto it = on_set_callbacks_.begin(); it != on_set_callbacks_.end(); ) {
    auto handle = it->lock();
    if (!handle) {
      it = on_set_callbacks_.erase(it);
      continue;
    }
    result = handle->callback(parameters);
    if (!result.successful) {
      return result;
    }
    ++it;
  }
  // Values are written only after every check and callback has agreed. If a name appears twice,
  // the later value is the one stored.
  for (const auto & parameter : parameters) {
    infos[parameter.get_name()].value = parameter.get_parameter_value();
  }
  return result;
}

// Only a dynamically typed parameter that is not read-only can be undeclared. The checks run in
// the order: missing, read-only, statically typed.
void NodeParameters::undeclare_parameter(const std::string & name)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RecursionGuard guard(parameter_modification_enabled_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException("cannot undeclare parameter '" + name +
            "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw exceptions::ParameterImmutableException("cannot undeclare parameter '" + name +
            "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw exceptions::InvalidParameterTypeException{name, "cannot undeclare an statically typed parameter"};
  }
  parameters_.erase(it);
}

bool NodeParameters::has_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parameters_.count(name) != 0;
}

std::vector<rcl_interfaces::msg::SetParametersResult> NodeParameters::set_parameters(
  const std::vector<rclcpp::Parameter> & parameters)
{
  // Each parameter is applied independently under its own lock, so one refusal does not stop the
  // others. An exception, such as for an undeclared name, stops the loop and loses the results
  // gathered so far.
  std::vector<rcl_interfaces::msg::SetParametersResult> results;
  for (const auto & p : parameters) {
    results.push_back(set_parameters_atomically({p}));
  }
  return results;
}

rcl_interfaces::msg::SetParametersResult NodeParameters::set_parameters_atomically(
  const std::vector<rclcpp::Parameter> & parameters)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RecursionGuard guard(parameter_modification_enabled_);
  // Changes are staged on copies. undeclare collects dynamically typed parameters being set to
  // PARAMETER_NOT_SET, which are removed after a successful commit.
  std::map<std::string, ParameterInfo> staged;
  std::vector<std::string> undeclare;
  for (const auto & parameter : parameters) {
    const std::string & name = parameter.get_name();
    if (name.empty()) {
      throw exceptions::InvalidParametersException("parameter name must not be empty");
    }
    auto it = parameters_.find(name);
    if (it == parameters_.end()) {
      // When undeclared parameters are allowed, an unknown name is staged with a fresh,
      // dynamically typed descriptor, so it accepts any type.
      if (!allow_undeclared_) {
        throw exceptions::ParameterNotDeclaredException("parameter '" + name +
                "' cannot be set because it was not declared");
      }
      staged[name].descriptor.name = name;
      staged[name].descriptor.dynamic_typing = true;  // implicitly declared parameters are dynamically typed
    } else {
      if (it->second.descriptor.read_only) {
        // One read-only parameter makes the whole batch fail, and nothing in it is applied.
        return result_fail("parameter '" + name + "' cannot be set because it is read-only");
      }
      staged[name] = it->second;
      if (parameter.get_type() == PARAMETER_NOT_SET && it->second.descriptor.dynamic_typing) {
        undeclare.push_back(name);
      }
    }
  }
  auto result = set_atomically_locked(parameters, staged);
  if (!result.successful) {
    return result;
  }
  // The staged entries are copied in first and the erasures run after them, so a parameter set to
  // PARAMETER_NOT_SET ends up removed rather than stored.
  for (auto & pair : staged) {
    parameters_[pair.first] = pair.second;
  }
  for (const auto & name : undeclare) {
    parameters_.erase(name);
  }
  return result;
}

std::vector<rclcpp::Parameter> NodeParameters::get_parameters(const std::vector<std::string> & names) const
{
  std::vector<rclcpp::Parameter> results;
  for (const auto & name : names) {
    results.push_back(get_parameter(name));
  }
  return results;
}

// Throws ParameterUninitializedException for a statically typed parameter with no value. An
// undeclared name gives an unset Parameter when undeclared parameters are allowed, and
// ParameterNotDeclaredException otherwise.
rclcpp::Parameter NodeParameters::get_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it != parameters_.end()) {
    if (it->second.value.get_type() == PARAMETER_NOT_SET && !it->second.descriptor.dynamic_typing) {
      throw exceptions::ParameterUninitializedException(name);
    }
    return rclcpp::Parameter(name, it->second.value);
  }
  if (allow_undeclared_) {
    return rclcpp::Parameter(name);
  }
  throw exceptions::ParameterNotDeclaredException(name);
}

// Returns false for both missing and unset parameters and never throws, leaving the output
// untouched in those cases.
bool NodeParameters::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it != parameters_.end() && it->second.value.get_type() != PARAMETER_NOT_SET) {
    parameter = rclcpp::Parameter(name, it->second.value);
    return true;
  }
  return false;
}

bool NodeParameters::get_parameters_by_prefix(const std::string & prefix,
  std::map<std::string, rclcpp::Parameter> & parameters) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Matching is done on prefix plus a dot, so prefix "a" matches "a.b", stored under key "b", but
  // not "ab". An empty prefix matches every parameter and keeps full names as keys.
  std::string prefix_with_dot = prefix.empty() ? prefix : prefix + ".";
  bool ret = false;
  for (const auto & pair : parameters_) {
    if (pair.first.compare(0, prefix_with_dot.size(), prefix_with_dot) == 0) {
      std::string allowed = pair.first.substr(prefix_with_dot.size());
      parameters[allowed] = rclcpp::Parameter(pair.first, pair.second.value);
      ret = true;
    }
  }
  return ret;
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> NodeParameters::describe_parameters(
  const std::vector<std::string> & names) const
{
  // Throws on the first undeclared name unless undeclared names are allowed; in that case the name
  // gets a descriptor holding only the name.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rcl_interfaces::msg::ParameterDescriptor> results;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      results.push_back(it->second.descriptor);
    } else if (allow_undeclared_) {
      rcl_interfaces::msg::ParameterDescriptor d;
      d.name = name;
      results.push_back(d);
    } else {
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

std::vector<uint8_t> NodeParameters::get_parameter_types(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> results;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      // Reports the type of the current value, so a dynamically typed parameter that is still
      // unset reports PARAMETER_NOT_SET.
      results.push_back(it->second.value.get_type());
    } else if (allow_undeclared_) {
      results.push_back(PARAMETER_NOT_SET);
    } else {
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

rcl_interfaces::msg::ListParametersResult NodeParameters::list_parameters(
  const std::vector<std::string> & prefixes, uint64_t depth) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rcl_interfaces::msg::ListParametersResult result;
  const char separator = '.';
  for (const auto & kv : parameters_) {
    // With no prefixes, a name is listed when its dot count is below depth, or when depth is
    // DEPTH_RECURSIVE. For depth 1, "a" (0 dots) is listed and "a.b" is not.
    bool get_all = prefixes.empty() &&
      (depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE ||
      static_cast<uint64_t>(std::count(kv.first.begin(), kv.first.end(), separator)) < depth);
    bool prefix_matches = false;
    for (const auto & prefix : prefixes) {
      if (kv.first == prefix) {
        prefix_matches = true;
        break;
      } else if (kv.first.find(prefix + separator) == 0) {
        size_t length = prefix.length();
        std::string substr = kv.first.substr(length);
        prefix_matches = (depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE) ||
          (static_cast<uint64_t>(std::count(substr.begin(), substr.end(), separator)) < depth);
        if (prefix_matches) {
          break;
        }
      }
    }
    if (get_all || prefix_matches) {
      result.names.push_back(kv.first);
      // The part before the last dot is recorded once as a prefix; "a.b.c" adds "a.b".
      size_t last_separator = kv.first.find_last_of(separator);
      if (std::string::npos != last_separator) {
        std::string prefix = kv.first.substr(0, last_separator);
        if (std::find(result.prefixes.cbegin(), result.prefixes.cend(), prefix) == result.prefixes.cend()) {
          result.prefixes.push_back(prefix);
        }
      }
    }
  }
  return result;
}

// Guarded like a parameter change, so callbacks cannot be added from within a callback. Adding at
// the front makes the newest callback run first. Callbacks are reached through the handle's
// lock(), so a callback stays registered only while the caller keeps the returned handle alive.
OnSetParametersCallbackHandle::SharedPtr NodeParameters::add_on_set_parameters_callback(
  OnParametersSetCallbackType callback)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RecursionGuard guard(parameter_modification_enabled_);
  auto handle = std::make_shared<OnSetParametersCallbackHandle>();
  handle->callback = std::move(callback);
  on_set_callbacks_.emplace_front(handle);
  return handle;
}

// Matches by raw handle address. Expired entries lock to null and never match. If no entry
// matches, the method throws.
void NodeParameters::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RecursionGuard guard(parameter_modification_enabled_);
  for (auto it = on_set_callbacks_.begin(); it != on_set_callbacks_.end(); ++it) {
    if (it->lock().get() == handler) {
      on_set_callbacks_.erase(it);
      return;
    }
  }
  throw std::runtime_error("Callback doesn't exist");
}

// These are the merged overrides resolved at construction, not the values the parameters currently
// hold.
const std::map<std::string, rclcpp::ParameterValue> & NodeParameters::get_parameter_overrides() const
{
  return parameter_overrides_;
}

}  // namespace node_interfaces
}  // namespace rclcpp
