/*
 * Instantiates the generic getter for NodeBaseInterface, so functions can accept a node in any
 * form and reach its base interface.
 */
#ifndef RCLCPP__NODE_INTERFACES__GET_NODE_BASE_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__GET_NODE_BASE_INTERFACE_HPP_

#include <memory>

#include "rclcpp/node_interfaces/detail/get_node_interface.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

RCLCPP_STANDIN_GET_NODE_INTERFACE(NodeBaseInterface, get_node_base_interface)

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__GET_NODE_BASE_INTERFACE_HPP_
