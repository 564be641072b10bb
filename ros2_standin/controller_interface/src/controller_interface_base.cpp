/*
 * Implements the controller base's node handling. init creates the lifecycle node, declares
 * update_rate and runs the controller's on_init. Only when on_init succeeds does it route the
 * node's transitions to this object's on_* callbacks. configure copies update_rate into
 * update_rate_ before it runs the transition. The destructor shuts a still-live node down, and
 * get_node and get_state throw until init has made the node.
 */
#include "controller_interface/controller_interface_base.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lifecycle_msgs/msg/state.hpp"

namespace controller_interface
{

ControllerInterfaceBase::~ControllerInterfaceBase()
{
  // Only while a context is still there to run the transition in.
  if (node_ && node_->get_current_state().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED &&
    rclcpp::ok())
  {
    RCLCPP_DEBUG(node_->get_logger(), "Calling shutdown transition of controller node '%s' due to destruction.",
      node_->get_name());
    node_->shutdown();
  }
}

return_type ControllerInterfaceBase::init(const std::string & controller_name, const std::string & namespace_,
  const rclcpp::NodeOptions & node_options)
{
  // The last argument leaves out the node's lifecycle services, such as get_state. A second init
  // replaces any node held before.
  node_ = std::make_shared<rclcpp_lifecycle::LifecycleNode>(controller_name, namespace_, node_options, false);

  // Declaring throws when an override gives update_rate another type than int. The error is
  // reported before on_init runs, and the node stays unconfigured.
  try {
    auto_declare<int>("update_rate", 0);
  } catch (const std::exception & e) {
    fprintf(stderr, "Exception thrown during init stage with message: %s \n", e.what());
    return return_type::ERROR;
  }

  // A failing or erroring on_init shuts the node down, which leaves it finalized, and no callbacks
  // are registered.
  switch (on_init()) {
    case CallbackReturn::SUCCESS:
      break;
    case CallbackReturn::ERROR:
    case CallbackReturn::FAILURE:
      node_->shutdown();
      return return_type::ERROR;
  }

  using std::placeholders::_1;
  // Each registration replaces the lifecycle node's own callback with this controller's on_*
  // member, bound to this object.
  node_->register_on_configure(std::bind(&ControllerInterfaceBase::on_configure, this, _1));
  node_->register_on_cleanup(std::bind(&ControllerInterfaceBase::on_cleanup, this, _1));
  node_->register_on_activate(std::bind(&ControllerInterfaceBase::on_activate, this, _1));
  node_->register_on_deactivate(std::bind(&ControllerInterfaceBase::on_deactivate, this, _1));
  node_->register_on_shutdown(std::bind(&ControllerInterfaceBase::on_shutdown, this, _1));
  node_->register_on_error(std::bind(&ControllerInterfaceBase::on_error, this, _1));
  return return_type::OK;
}

const rclcpp_lifecycle::State & ControllerInterfaceBase::configure()
{
  // The rate is read only from unconfigured. For example, an override of 50 is read at the first
  // configure. A configure from inactive keeps 50. After set_parameter(20) and cleanup, the next
  // configure reads 20.
  if (get_state().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED) {
    update_rate_ = static_cast<unsigned int>(get_node()->get_parameter("update_rate").as_int());
  }
  return get_node()->configure();
}

void ControllerInterfaceBase::assign_interfaces(
  std::vector<hardware_interface::LoanedCommandInterface> && command_interfaces,
  std::vector<hardware_interface::LoanedStateInterface> && state_interfaces)
{
  // Move-assigning destroys any loans held before and takes over the new ones.
  command_interfaces_ = std::move(command_interfaces);
  state_interfaces_ = std::move(state_interfaces);
}

void ControllerInterfaceBase::release_interfaces()
{
  // Clearing destroys each loan, which runs a command loan's release callback once.
  command_interfaces_.clear();
  state_interfaces_.clear();
}

std::shared_ptr<rclcpp_lifecycle::LifecycleNode> ControllerInterfaceBase::get_node()
{
  if (!node_) {
    throw std::runtime_error("Lifecycle node hasn't been initialized yet!");
  }
  return node_;
}

const rclcpp_lifecycle::State & ControllerInterfaceBase::get_state() const
{
  if (!node_) {
    throw std::runtime_error("Lifecycle node hasn't been initialized yet!");
  }
  return node_->get_current_state();
}

unsigned int ControllerInterfaceBase::get_update_rate() const {return update_rate_;}

}  // namespace controller_interface
