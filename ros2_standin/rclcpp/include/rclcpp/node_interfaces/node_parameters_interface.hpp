/*
 * Declares the abstract parameter interface that node kinds implement, with two small types it
 * uses. ParameterInfo pairs a stored value with its descriptor. OnSetParametersCallbackHandle
 * wraps a callback that gets a batch of parameters and gives back one SetParametersResult.
 * add_on_set_parameters_callback returns the handle as a SharedPtr, and the caller passes that
 * same object back by raw pointer to remove it.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp
{
namespace node_interfaces
{

// What an implementation keeps for each declared name: the current value together with its
// descriptor.
struct ParameterInfo
{
  rclcpp::ParameterValue value;
  rcl_interfaces::msg::ParameterDescriptor descriptor;
};

// The handle is identified by its address, so removal must be given the same object that the add
// call returned.
struct OnSetParametersCallbackHandle
{
  // Unlike the interfaces, this expands the full set, so a handle can also be built with
  // OnSetParametersCallbackHandle::make_shared().
  RCLCPP_SMART_PTR_DEFINITIONS(OnSetParametersCallbackHandle)

  using OnSetParametersCallbackType =
    std::function<rcl_interfaces::msg::SetParametersResult(const std::vector<rclcpp::Parameter> &)>;
  using OnParametersSetCallbackType = OnSetParametersCallbackType;

  // Gets the whole batch of parameters being set and returns a single verdict for that batch.
  // OnParametersSetCallbackType is only another name for the same std::function type.
  OnSetParametersCallbackType callback;
};

// A node's parameters: declaration (with overrides from the command line and the node options), reads, writes
// and the callbacks that may refuse a write.
class NodeParametersInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeParametersInterface)

  virtual ~NodeParametersInterface() = default;

  // Returns a reference to the stored value rather than a copy.
  virtual const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false) = 0;

  // Declares by type alone, with no default value to fall back on.
  virtual const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false) = 0;

  virtual void undeclare_parameter(const std::string & name) = 0;
  virtual bool has_parameter(const std::string & name) const = 0;

  // Returns a vector of results, while set_parameters_atomically returns a single result for the
  // whole batch.
  virtual std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters) = 0;
  virtual rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters) = 0;

  virtual std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const = 0;
  virtual rclcpp::Parameter get_parameter(const std::string & name) const = 0;
  // Reports a missing name through its bool instead of through its return value.
  virtual bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const = 0;
  // Fills the caller's map and returns a bool.
  virtual bool get_parameters_by_prefix(
    const std::string & prefix, std::map<std::string, rclcpp::Parameter> & parameters) const = 0;

  virtual std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const = 0;
  virtual std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const = 0;
  virtual rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const = 0;

  using OnParametersSetCallbackType = OnSetParametersCallbackHandle::OnParametersSetCallbackType;
  virtual OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
    OnParametersSetCallbackType callback) = 0;
  virtual void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler) = 0;

  // The overrides keyed by parameter name, returned by reference into the implementation.
  virtual const std::map<std::string, rclcpp::ParameterValue> & get_parameter_overrides() const = 0;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_
