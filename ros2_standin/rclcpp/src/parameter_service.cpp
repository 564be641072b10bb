/*
 * Exposes a node's parameters over six services: get, get types, set, set atomically, describe and
 * list. Each service is built by make_service under the node's fully qualified name and registered
 * in the default callback group. Each handler forwards the request to the NodeParametersInterface
 * pointer captured by value. ParameterNotDeclaredException is the only exception caught, and how
 * it is caught differs by service. The interface pointer is raw, so it must stay valid for as long
 * as the services can be called.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/parameter_service.hpp"

namespace rclcpp
{

namespace
{

// Builds the service name as the node's fully qualified name, a slash and the short name. For a
// node "/ns/talker", "get_parameters" becomes "/ns/talker/get_parameters".
template<typename ServiceT, typename CallbackT>
typename rclcpp::Service<ServiceT>::SharedPtr make_service(
  const std::shared_ptr<node_interfaces::NodeBaseInterface> & node_base,
  const std::shared_ptr<node_interfaces::NodeServicesInterface> & node_services, const char * name,
  CallbackT && callback, const rmw_qos_profile_t & qos_profile)
{
  auto service = std::make_shared<rclcpp::Service<ServiceT>>(node_base.get(),
      std::string(node_base->get_fully_qualified_name()) + "/" + name, std::forward<CallbackT>(callback),
      qos_profile);
  // A null group makes NodeServices::add_service fall back to the node's default callback group.
  node_services->add_service(service, nullptr);
  return service;
}

}  // namespace

ParameterService::ParameterService(
  const std::shared_ptr<node_interfaces::NodeBaseInterface> node_base,
  const std::shared_ptr<node_interfaces::NodeServicesInterface> node_services,
  rclcpp::node_interfaces::NodeParametersInterface * node_params,
  const rmw_qos_profile_t & qos_profile)
{
  using namespace rcl_interfaces::srv;  // NOLINT
  // The logger is copied into each handler, so handlers do not depend on this constructor's stack
  // frame.
  const rclcpp::Logger logger = rclcpp::get_logger("rclcpp");

  get_parameters_service_ = make_service<GetParameters>(node_base, node_services, "get_parameters",
      [node_params, logger](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<GetParameters::Request> request, std::shared_ptr<GetParameters::Response> response)
      {
        try {
          // If any name is undeclared, get_parameters throws before returning. Nothing is pushed,
          // and the client receives an empty values list rather than partial results.
          for (const auto & parameter : node_params->get_parameters(request->names)) {
            response->values.push_back(parameter.get_value_message());
          }
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
          RCLCPP_DEBUG(logger, "Failed to get parameters: %s", ex.what());
        }
      }, qos_profile);

  get_parameter_types_service_ = make_service<GetParameterTypes>(node_base, node_services,
      "get_parameter_types",
      [node_params, logger](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<GetParameterTypes::Request> request,
      std::shared_ptr<GetParameterTypes::Response> response)
      {
        try {
          // As with get_parameters, an undeclared name leaves types empty, and the failure is only
          // logged at debug level.
          auto types = node_params->get_parameter_types(request->names);
          response->types.assign(types.begin(), types.end());
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
          RCLCPP_DEBUG(logger, "Failed to get parameter types: %s", ex.what());
        }
      }, qos_profile);

  set_parameters_service_ = make_service<SetParameters>(node_base, node_services, "set_parameters",
      [node_params, logger](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<SetParameters::Request> request, std::shared_ptr<SetParameters::Response> response)
      {
        // Each parameter on its own: one refused does not stop the others.
        for (const auto & p : request->parameters) {
          rcl_interfaces::msg::SetParametersResult result;
          try {
            // Each parameter is set atomically on its own. Converting the message is inside the
            // try, but only ParameterNotDeclaredException is caught, so an unknown type code
            // escapes the handler.
            result = node_params->set_parameters_atomically({rclcpp::Parameter::from_parameter_msg(p)});
          } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
            RCLCPP_DEBUG(logger, "Failed to set parameter: %s", ex.what());
            result.successful = false;
            // A caught failure becomes its own result entry. Results therefore line up one-to-one
            // with the requested parameters.
            result.reason = ex.what();
          }
          response->results.push_back(result);
        }
      }, qos_profile);

  set_parameters_atomically_service_ = make_service<SetParametersAtomically>(node_base, node_services,
      "set_parameters_atomically",
      [node_params, logger](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<SetParametersAtomically::Request> request,
      std::shared_ptr<SetParametersAtomically::Response> response)
      {
        // All conversions happen before the try block. An unknown type code throws here, outside
        // the handled exception, and no parameter is set.
        std::vector<rclcpp::Parameter> parameters;
        for (const auto & p : request->parameters) {
          parameters.push_back(rclcpp::Parameter::from_parameter_msg(p));
        }
        try {
          response->result = node_params->set_parameters_atomically(parameters);
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
          RCLCPP_DEBUG(logger, "Failed to set parameters atomically: %s", ex.what());
          response->result.successful = false;
          // One result covers the whole batch, so the reason cannot name which parameter was
          // undeclared.
          response->result.reason = "One or more parameters were not declared before setting";
        }
      }, qos_profile);

  describe_parameters_service_ = make_service<DescribeParameters>(node_base, node_services,
      "describe_parameters",
      [node_params, logger](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<DescribeParameters::Request> request,
      std::shared_ptr<DescribeParameters::Response> response)
      {
        try {
          // On an undeclared name, descriptors stays empty and the client gets no partial
          // description.
          response->descriptors = node_params->describe_parameters(request->names);
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
          RCLCPP_DEBUG(logger, "Failed to describe parameters: %s", ex.what());
        }
      }, qos_profile);

  list_parameters_service_ = make_service<ListParameters>(node_base, node_services, "list_parameters",
      [node_params](const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<ListParameters::Request> request, std::shared_ptr<ListParameters::Response> response)
      {
        // Listing has no try block and captures no logger. Any exception from list_parameters
        // leaves the handler unchanged.
        response->result = node_params->list_parameters(request->prefixes, request->depth);
      }, qos_profile);
}

}  // namespace rclcpp
