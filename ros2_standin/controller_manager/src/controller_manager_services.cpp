// The service callbacks of the controller manager.

#include <memory>
#include <string>
#include <vector>

#include "controller_manager/controller_manager.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp_lifecycle/state.hpp"

namespace controller_manager
{

namespace
{

// Compares the controller's lifecycle state id with the primary active state, so any other state
// (unconfigured, inactive, finalized) gives false.
bool is_active(const controller_interface::ControllerInterfaceBase & controller)
{
  return controller.get_state().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE;
}

// Resolves which interface names a controller asks for. ALL gives every currently available name
// of that kind, INDIVIDUAL gives the controller's own list, and any other configuration type gives
// an empty list. For example, with ALL on a system exposing "joint1/position" and
// "joint2/position", both names are reported.
std::vector<std::string> required_names(const controller_interface::InterfaceConfiguration & configuration,
  const std::vector<std::string> & all)
{
  switch (configuration.type) {
    case controller_interface::interface_configuration_type::ALL:
      return all;
    case controller_interface::interface_configuration_type::INDIVIDUAL:
      return configuration.names;
    default:
      return {};
  }
}

}  // namespace

// Builds one ControllerState entry per loaded controller. services_lock_ is taken before
// controllers_lock_, the same order used by every callback here that takes both, so two callbacks
// never wait on each other in reverse order. The lists of available interfaces are fetched once,
// before the loop, and reused for every controller whose configuration is ALL.
void ControllerManager::list_controllers_srv_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ListControllers::Request>,
  std::shared_ptr<controller_manager_msgs::srv::ListControllers::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  const auto available_command = resource_manager_->available_command_interfaces();
  const auto available_state = resource_manager_->available_state_interfaces();
  for (const auto & controller : get_loaded_controllers()) {
    controller_manager_msgs::msg::ControllerState state;
    state.name = controller.info.name;
    state.type = controller.info.type;
    state.state = controller.c->get_state().label();
    state.claimed_interfaces = controller.info.claimed_interfaces;
    state.required_command_interfaces =
      required_names(controller.c->command_interface_configuration(), available_command);
    state.required_state_interfaces =
      required_names(controller.c->state_interface_configuration(), available_state);
    // Chaining is not reported here: both flags are fixed to false for every controller.
    state.is_chainable = false;
    state.is_chained = false;
    response->controller.push_back(state);
  }
}

// Each declared plugin class is paired with the same base class string, so types and base_classes
// always have equal length and matching indices.
void ControllerManager::list_controller_types_srv_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ListControllerTypes::Request>,
  std::shared_ptr<controller_manager_msgs::srv::ListControllerTypes::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  for (const auto & type : loader_->getDeclaredClasses()) {
    response->types.push_back(type);
    response->base_classes.push_back("controller_interface::ControllerInterface");
  }
}

// ok only reflects whether a non-null controller pointer came back; the response carries no reason
// for a failure.
void ControllerManager::load_controller_service_cb(
  const std::shared_ptr<controller_manager_msgs::srv::LoadController::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::LoadController::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  response->ok = load_controller(request->name).get() != nullptr;
}

// ok is true only for return_type::OK; any other return value maps to false.
void ControllerManager::configure_controller_service_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ConfigureController::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::ConfigureController::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  response->ok = configure_controller(request->name) == controller_interface::return_type::OK;
}

// Reloading unloads every loaded controller and then replaces the plugin class loader, so the next
// load goes through a new ClassLoader. Names are copied out before anything is unloaded, so the
// later loops walk a fixed list.
void ControllerManager::reload_controller_libraries_service_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ReloadControllerLibraries::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::ReloadControllerLibraries::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  std::vector<std::string> loaded, active;
  for (const auto & controller : get_loaded_controllers()) {
    loaded.push_back(controller.info.name);
    if (is_active(*controller.c)) {
      active.push_back(controller.info.name);
    }
  }
  // Without force_kill, any active controller blocks the reload. For example, two active
  // controllers produce the error with a count of 2, and nothing is changed.
  if (!active.empty() && !request->force_kill) {
    RCLCPP_ERROR(get_logger(),
      "Controller manager: Cannot reload controller libraries because there are still %zu active controllers",
      active.size());
    response->ok = false;
    return;
  }
  // With force_kill, all active controllers are deactivated in one best-effort switch before
  // anything is unloaded. If that switch fails, the reload stops with ok false and every
  // controller stays loaded.
  if (!active.empty()) {
    RCLCPP_INFO(get_logger(), "Controller manager: Killing all active controllers");
    if (switch_controller({}, active, controller_manager_msgs::srv::SwitchController::Request::BEST_EFFORT) !=
      controller_interface::return_type::OK)
    {
      RCLCPP_ERROR(get_logger(), "Controller manager: Cannot reload controller libraries because failed to "
        "deactivate all active controllers");
      response->ok = false;
      return;
    }
  }
  // The first unload failure stops the loop. Controllers earlier in the list are then already
  // unloaded, and the old loader stays in place.
  for (const auto & name : loaded) {
    if (unload_controller(name) != controller_interface::return_type::OK) {
      RCLCPP_ERROR(get_logger(), "Controller manager: Cannot reload controller libraries because failed to "
        "unload controller '%s'", name.c_str());
      response->ok = false;
      return;
    }
  }
  // The loader is replaced only after every loaded controller has been unloaded successfully.
  loader_ = std::make_shared<pluginlib::ClassLoader<controller_interface::ControllerInterface>>(
    "controller_interface", "controller_interface::ControllerInterface");
  RCLCPP_DEBUG(get_logger(), "Controller manager: reloaded controller libraries");
  response->ok = true;
}

// Merges the deprecated request fields into the current ones before the single switch_controller
// call. For example, activate_controllers ["a"] and start_controllers ["b"] give ["a", "b"]; names
// are appended, not deduplicated.
void ControllerManager::switch_controller_service_cb(
  const std::shared_ptr<controller_manager_msgs::srv::SwitchController::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::SwitchController::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  auto activate_controllers = request->activate_controllers;
  auto deactivate_controllers = request->deactivate_controllers;
  if (!request->start_controllers.empty()) {
    RCLCPP_WARN(get_logger(), "'start_controllers' field is deprecated, use 'activate_controllers' field instead!");
    activate_controllers.insert(activate_controllers.end(), request->start_controllers.begin(),
      request->start_controllers.end());
  }
  if (!request->stop_controllers.empty()) {
    RCLCPP_WARN(get_logger(), "'stop_controllers' field is deprecated, use 'deactivate_controllers' field instead!");
    deactivate_controllers.insert(deactivate_controllers.end(), request->stop_controllers.begin(),
      request->stop_controllers.end());
  }
  // start_asap can only turn activate_asap on. When start_asap is false, activate_asap keeps its
  // value; when it is true, the result is true.
  auto activate_asap = request->activate_asap;
  if (request->start_asap) {
    RCLCPP_WARN(get_logger(), "'start_asap' field is deprecated, use 'activate_asap' field instead!");
    activate_asap = request->start_asap;
  }
  // The request timeout is converted to an rclcpp::Duration; ok is true only when the switch
  // returns OK.
  response->ok = switch_controller(activate_controllers, deactivate_controllers, request->strictness,
      activate_asap, rclcpp::Duration(request->timeout)) == controller_interface::return_type::OK;
}

// Only return_type::OK from unload_controller counts as success.
void ControllerManager::unload_controller_service_cb(
  const std::shared_ptr<controller_manager_msgs::srv::UnloadController::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::UnloadController::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  response->ok = unload_controller(request->name) == controller_interface::return_type::OK;
}

// Reports every hardware component with its lifecycle state and each of its interfaces. describe
// looks up each interface by name in the resource manager, for both availability and claim status.
void ControllerManager::list_hardware_components_srv_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ListHardwareComponents::Request>,
  std::shared_ptr<controller_manager_msgs::srv::ListHardwareComponents::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  auto describe = [this](const std::string & name, bool command) {
      controller_manager_msgs::msg::HardwareInterface interface;
      interface.name = name;
      // Only command interfaces can be claimed, so state interfaces always report is_claimed
      // false.
      if (command) {
        interface.is_available = resource_manager_->command_interface_is_available(name);
        interface.is_claimed = resource_manager_->command_interface_is_claimed(name);
      } else {
        interface.is_available = resource_manager_->state_interface_is_available(name);
        interface.is_claimed = false;
      }
      return interface;
    };
  for (const auto & [name, info] : resource_manager_->get_components_status()) {
    controller_manager_msgs::msg::HardwareComponentState component;
    component.name = name;
    component.type = info.type;
    // class_type and plugin_name are both filled from the component's plugin name.
    component.class_type = info.plugin_name;
    component.plugin_name = info.plugin_name;
    component.state.id = info.state.id();
    component.state.label = info.state.label();
    for (const auto & interface : info.command_interfaces) {
      component.command_interfaces.push_back(describe(interface, true));
    }
    for (const auto & interface : info.state_interfaces) {
      component.state_interfaces.push_back(describe(interface, false));
    }
    response->component.push_back(component);
  }
}

// Lists all command interface keys, then all state interface keys. Each key is checked against the
// resource manager on its own, so an interface can be listed and still be unavailable.
void ControllerManager::list_hardware_interfaces_srv_cb(
  const std::shared_ptr<controller_manager_msgs::srv::ListHardwareInterfaces::Request>,
  std::shared_ptr<controller_manager_msgs::srv::ListHardwareInterfaces::Response> response)
{
  std::lock_guard<std::mutex> services_guard(services_lock_);
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  for (const auto & name : resource_manager_->command_interface_keys()) {
    controller_manager_msgs::msg::HardwareInterface interface;
    interface.name = name;
    interface.is_available = resource_manager_->command_interface_is_available(name);
    interface.is_claimed = resource_manager_->command_interface_is_claimed(name);
    response->command_interfaces.push_back(interface);
  }
  for (const auto & name : resource_manager_->state_interface_keys()) {
    controller_manager_msgs::msg::HardwareInterface interface;
    interface.name = name;
    interface.is_available = resource_manager_->state_interface_is_available(name);
    // State interfaces are never reported as claimed.
    interface.is_claimed = false;
    response->state_interfaces.push_back(interface);
  }
}

void ControllerManager::set_hardware_component_state_srv_cb(
  const std::shared_ptr<controller_manager_msgs::srv::SetHardwareComponentState::Request> request,
  std::shared_ptr<controller_manager_msgs::srv::SetHardwareComponentState::Response> response)
{
  // services_lock_ only, as in Humble: the controllers' lock stays free, and the whole transition runs under the
  // resource manager's own lock (which the pre-shutdown callback's shutdown of the components waits for).
  std::lock_guard<std::mutex> services_guard(services_lock_);
  // The status map is read first only to check that the component exists. An unknown name returns
  // ok false without any transition being attempted.
  auto components = resource_manager_->get_components_status();
  if (components.find(request->name) == components.end()) {
    RCLCPP_ERROR(get_logger(), "hardware component with name '%s' does not exist", request->name.c_str());
    response->ok = false;
    return;
  }
  // A state label cannot be empty.
  rclcpp_lifecycle::State target_state(request->target_state.id,
    request->target_state.label.empty() ? "-" : request->target_state.label);
  // The transition is left to the resource manager with the requested id; ok is true only for
  // hardware_interface::return_type::OK.
  response->ok = resource_manager_->set_component_state(request->name, target_state) ==
    hardware_interface::return_type::OK;
  // Status is read again after the transition, so the response carries the component's current
  // state whether or not the transition succeeded. For example, a rejected transition reports the
  // unchanged state.
  components = resource_manager_->get_components_status();
  response->state.id = components[request->name].state.id();
  response->state.label = components[request->name].state.label();
}

}  // namespace controller_manager
