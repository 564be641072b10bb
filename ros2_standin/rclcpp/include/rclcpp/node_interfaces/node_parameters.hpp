/*
 * NodeParameters stores the declared parameters by name as value plus descriptor, next to a map of
 * override values. Both are guarded by a recursive mutex. On-set callbacks are kept as weak
 * handles, and the object can own a parameter service. The first constructor resolves overrides
 * from the node's arguments and options, while the second takes them already resolved.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/parameter_service.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{

class NodeParameters : public NodeParametersInterface
{
public:
  // Gives aliases only, with no factories.
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeParameters)

  // As a node makes it: the overrides are `parameter_overrides` (the node options') over the node's own "-p" rules
  // and parameter files over the global ones (when the node uses them); with start_parameter_services the
  // parameter services are offered. There are no parameter events here: their publisher settings are not used.
  NodeParameters(
    const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    const rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics,
    const rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services,
    const rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock,
    const std::vector<rclcpp::Parameter> & parameter_overrides,
    bool start_parameter_services,
    bool start_parameter_event_publisher,
    const rclcpp::QoS & parameter_event_qos,
    const rclcpp::PublisherOptionsBase & parameter_event_publisher_options,
    bool allow_undeclared_parameters,
    bool automatically_declare_parameters_from_overrides);

  // With the overrides already resolved.
  NodeParameters(std::map<std::string, rclcpp::ParameterValue> parameter_overrides,
    bool allow_undeclared_parameters, bool automatically_declare_parameters_from_overrides);
  ~NodeParameters() override;

  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false) override;
  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false) override;
  void undeclare_parameter(const std::string & name) override;
  bool has_parameter(const std::string & name) const override;
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters) override;
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters) override;
  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const override;
  rclcpp::Parameter get_parameter(const std::string & name) const override;
  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const override;
  bool get_parameters_by_prefix(
    const std::string & prefix, std::map<std::string, rclcpp::Parameter> & parameters) const override;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const override;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const override;
  rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const override;
  OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
    OnParametersSetCallbackType callback) override;
  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler) override;
  // The reference stays valid only while this object lives.
  const std::map<std::string, rclcpp::ParameterValue> & get_parameter_overrides() const override;

private:
  // Takes both a type and a default, so either public declare form can be expressed through it.
  // The descriptor is taken by value, so changes to it never reach the caller's copy.
  const rclcpp::ParameterValue & declare_parameter_helper(
    const std::string & name, rclcpp::ParameterType type, const rclcpp::ParameterValue & default_value,
    rcl_interfaces::msg::ParameterDescriptor descriptor, bool ignore_override);
  // Works on the info map passed by reference, not necessarily on parameters_.
  rcl_interfaces::msg::SetParametersResult set_atomically_locked(
    const std::vector<rclcpp::Parameter> & parameters, std::map<std::string, ParameterInfo> & infos);

  // Recursive, so a thread that already holds it may lock it again without deadlocking.
  mutable std::recursive_mutex mutex_;
  // Starts true.
  bool parameter_modification_enabled_ = true;
  // Override values by parameter name, returned by reference from get_parameter_overrides.
  std::map<std::string, rclcpp::ParameterValue> parameter_overrides_;
  bool allow_undeclared_;
  // Ordered by name.
  std::map<std::string, ParameterInfo> parameters_;
  // The list does not keep handles alive, so entries may have expired.
  std::list<OnSetParametersCallbackHandle::WeakPtr> on_set_callbacks_;
  // The parameter service, owned through this shared pointer.
  rclcpp::ParameterService::SharedPtr parameter_service_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_
