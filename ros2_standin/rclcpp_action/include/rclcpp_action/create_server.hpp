/*
 * Builds typed action servers in two forms: one from the four node interfaces, and one that pulls
 * those interfaces from any node-like object and forwards to the first. The server is owned by a
 * shared pointer whose deleter unregisters it, and it is added as a waitable right after
 * construction. Shared ownership is required because the server's goal handling calls
 * shared_from_this.
 */
#ifndef RCLCPP_ACTION__CREATE_SERVER_HPP_
#define RCLCPP_ACTION__CREATE_SERVER_HPP_

#include <memory>
#include <string>

#include "rcl_action/action_server.h"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"
#include "rclcpp_action/server.hpp"

namespace rclcpp_action
{

// Creates an action server and adds it to the group (the node's default group when null); destroying the server
// takes it out of the group again.
template<typename ActionT>
typename Server<ActionT>::SharedPtr create_server(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_interface,
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock_interface,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging_interface,
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_interface,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  std::weak_ptr<rclcpp::node_interfaces::NodeWaitablesInterface> weak_node = node_waitables_interface;
  std::weak_ptr<rclcpp::CallbackGroup> weak_group = group;
  bool group_is_null = (nullptr == group.get());

  // Holding the node and group weakly keeps a living server from extending their lives; when
  // either is already gone, the server is deleted without being removed. group_is_null tells a
  // default-group server apart from one whose group has expired.
  auto deleter = [weak_node, weak_group, group_is_null](Server<ActionT> * ptr) {
      if (nullptr == ptr) {
        return;
      }
      auto shared_node = weak_node.lock();
      if (shared_node) {
        // The interface takes a shared pointer: one that does not own the server.
        std::shared_ptr<Server<ActionT>> fake_shared_ptr(ptr, [](Server<ActionT> *) {});
        if (group_is_null) {
          shared_node->remove_waitable(fake_shared_ptr, nullptr);
        } else if (auto shared_group = weak_group.lock()) {
          shared_node->remove_waitable(fake_shared_ptr, shared_group);
        }
      }
      delete ptr;
    };

  // The server's constructor creates its services and feedback publisher, so this call needs the
  // node's interfaces to be alive; the three callbacks are stored for the server's whole lifetime.
  std::shared_ptr<Server<ActionT>> action_server(new Server<ActionT>(
      node_base_interface, node_clock_interface, node_logging_interface, name, options,
      handle_goal, handle_cancel, handle_accepted), deleter);
  node_waitables_interface->add_waitable(action_server, group);
  return action_server;
}

// This overload takes options before group, the reverse of create_client, so a call that sets only
// the group must also pass options. NodeT only needs the four get_node_*_interface calls through
// operator->.
template<typename ActionT, typename NodeT>
typename Server<ActionT>::SharedPtr create_server(
  NodeT node,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  return create_server<ActionT>(
    node->get_node_base_interface(),
    node->get_node_clock_interface(),
    node->get_node_logging_interface(),
    node->get_node_waitables_interface(),
    name, handle_goal, handle_cancel, handle_accepted, options, group);
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_SERVER_HPP_
