/*
 * Builds a typed action client owned by a shared pointer with a custom deleter and registers it as
 * a waitable with the node, so the executor serves it until its last owner releases it.
 */
#ifndef RCLCPP_ACTION__CREATE_CLIENT_HPP_
#define RCLCPP_ACTION__CREATE_CLIENT_HPP_

#include <memory>
#include <string>

#include "rcl_action/action_client.h"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"
#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

// Creates an action client and adds it to the group (the node's default group when null); destroying the client
// takes it out of the group again.
template<typename ActionT, typename NodeT>
typename Client<ActionT>::SharedPtr create_client(
  NodeT node,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  auto node_waitables_interface = node->get_node_waitables_interface();
  std::weak_ptr<rclcpp::node_interfaces::NodeWaitablesInterface> weak_node = node_waitables_interface;
  std::weak_ptr<rclcpp::CallbackGroup> weak_group = group;
  bool group_is_null = (nullptr == group.get());

  // Only weak references to the waitables interface and the group are captured, so a living client
  // keeps neither alive; if the node is gone, or a given group has expired, the client is deleted
  // without being removed. group_is_null tells the default group apart from an expired one.
  auto deleter = [weak_node, weak_group, group_is_null](Client<ActionT> * ptr) {
      if (nullptr == ptr) {
        return;
      }
      auto shared_node = weak_node.lock();
      if (shared_node) {
        // A no-op deleter lets remove_waitable take a shared pointer without deleting a second
        // time the object that is already being destroyed.
        std::shared_ptr<Client<ActionT>> fake_shared_ptr(ptr, [](Client<ActionT> *) {});
        if (group_is_null) {
          shared_node->remove_waitable(fake_shared_ptr, nullptr);
        } else if (auto shared_group = weak_group.lock()) {
          shared_node->remove_waitable(fake_shared_ptr, shared_group);
        }
      }
      delete ptr;
    };

  std::shared_ptr<Client<ActionT>> action_client(new Client<ActionT>(
      node->get_node_base_interface(), node->get_node_logging_interface(), name, options), deleter);
  node_waitables_interface->add_waitable(action_client, group);
  return action_client;
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_CLIENT_HPP_
