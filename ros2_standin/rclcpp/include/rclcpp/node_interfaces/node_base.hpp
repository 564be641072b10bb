/*
 * NodeBase implements the base interface: the context, the node's name, namespace and fully
 * qualified name, its argument and default settings, and its callback groups. The default group is
 * held strongly, while the others are tracked as weak pointers under a mutex. The
 * executor-association flag is an atomic that is handed out by reference.
 */
#ifndef RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

class NodeBase : public NodeBaseInterface
{
public:
  // Gives aliases only, with no make_shared or make_unique factories.
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeBase)

  // Validates the names (after the __node/__ns remapping rules) and throws the naming exceptions as ROS 2 does.
  NodeBase(const std::string & node_name, const std::string & node_namespace, rclcpp::Context::SharedPtr context,
    const detail::Arguments & local_arguments, bool use_global_arguments, bool use_intra_process_default,
    bool enable_topic_statistics_default);
  ~NodeBase() override;

  const char * get_name() const override;
  const char * get_namespace() const override;
  const char * get_fully_qualified_name() const override;
  rclcpp::Context::SharedPtr get_context() override;
  rclcpp::CallbackGroup::SharedPtr create_callback_group(
    rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true) override;
  rclcpp::CallbackGroup::SharedPtr get_default_callback_group() override;
  bool callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group) override;
  void for_each_callback_group(const CallbackGroupFunction & func) override;
  // Returns a reference to associated_with_executor_, so callers read and set the flag directly.
  std::atomic_bool & get_associated_with_executor_atomic() override;
  bool get_use_intra_process_default() const override;
  bool get_enable_topic_statistics_default() const override;
  std::string resolve_topic_or_service_name(
    const std::string & name, bool is_service, bool only_expand = false) const override;

  // The node's own arguments (NodeOptions::arguments) and whether the global ones apply too.
  const detail::Arguments & get_local_arguments() const;
  bool get_use_global_arguments() const;

private:
  rclcpp::Context::SharedPtr context_;
  detail::Arguments local_arguments_;
  bool use_global_arguments_;
  bool use_intra_process_default_;
  bool enable_topic_statistics_default_;
  std::string name_;
  std::string namespace_;
  std::string fqn_;
  // Mutable, so it can be locked from const members too.
  mutable std::mutex groups_mutex_;
  // Held strongly for the node's lifetime.
  rclcpp::CallbackGroup::SharedPtr default_callback_group_;
  // Weak entries do not keep groups alive, so any entry may have expired.
  std::vector<rclcpp::CallbackGroup::WeakPtr> callback_groups_;
  // Starts false.
  std::atomic_bool associated_with_executor_{false};
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_
