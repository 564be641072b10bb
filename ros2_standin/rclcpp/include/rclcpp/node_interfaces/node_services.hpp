/*
 * Implements the services interface for a single node on top of that node's base interface. The
 * base is held as a raw pointer, so this object takes no share in its ownership.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_SERVICES_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_SERVICES_HPP_

#include <string>

#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

class NodeServices : public NodeServicesInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeServices)

  explicit NodeServices(rclcpp::node_interfaces::NodeBaseInterface * node_base);
  ~NodeServices() override;

  void add_client(rclcpp::ClientBase::SharedPtr client_base_ptr, rclcpp::CallbackGroup::SharedPtr group) override;
  void add_service(rclcpp::ServiceBase::SharedPtr service_base_ptr,
    rclcpp::CallbackGroup::SharedPtr group) override;
  // The default argument is repeated from the interface. Default arguments bind to the static
  // type, so a call made through NodeServicesInterface uses the interface's default, not this one.
  std::string resolve_service_name(const std::string & name, bool only_expand = false) const override;

private:
  // Copying is disabled, so one base pointer stays tied to one object.
  RCLCPP_DISABLE_COPY(NodeServices)

  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_SERVICES_HPP_
