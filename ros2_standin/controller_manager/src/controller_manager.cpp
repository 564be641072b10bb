/*
 * Loads controller plugins, initialises and configures them on the executor's threads, and hands
 * each activation and deactivation to the real-time loop. switch_controller checks a switch,
 * prepares the hardware's command modes, sets switch_params_.do_switch and waits. update() picks
 * the switch up at the end of a pass, runs manage_switch under rt_controllers_mutex_ and wakes the
 * caller. controllers_ and rt_active_ are parallel vectors that change only under
 * rt_controllers_mutex_, and update() reads rt_active_ rather than lifecycle states. The hardware
 * comes from the robot description, either at construction or from the description topic, and the
 * services are created once it is loaded.
 */
#include "controller_manager/controller_manager.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp_lifecycle/state.hpp"

namespace controller_manager
{

namespace
{

// Package name and base class that pluginlib searches; load_controller only creates types that are
// declared for this base class.
constexpr auto kControllerInterfaceNamespace = "controller_interface";
constexpr auto kControllerInterfaceClassName = "controller_interface::ControllerInterface";

using lifecycle_msgs::msg::State;
using controller_manager_msgs::srv::SwitchController;

// Reads the controller's lifecycle state, which service threads change; update() never calls this
// and relies on rt_active_ instead.
bool is_controller_active(const controller_interface::ControllerInterfaceBase & controller)
{
  return controller.get_state().id() == State::PRIMARY_STATE_ACTIVE;
}

bool is_controller_inactive(const controller_interface::ControllerInterfaceBase & controller)
{
  return controller.get_state().id() == State::PRIMARY_STATE_INACTIVE;
}

// Linear search for an exact match of the whole string.
bool contains(const std::vector<std::string> & names, const std::string & name)
{
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Appends the names missing from `to` in their order and skips the rest, so a duplicate-free `to`
// stays duplicate-free; e.g. `to` {a} with names {b, a, c} becomes {a, b, c}.
void append_unique(std::vector<std::string> & to, const std::vector<std::string> & names)
{
  for (const auto & name : names) {
    if (!contains(to, name)) {
      to.push_back(name);
    }
  }
}

}  // namespace

rclcpp::NodeOptions get_cm_node_options()
{
  rclcpp::NodeOptions node_options;
  // Controller types and parameters of controllers that are loaded later cannot be declared in advance.
  node_options.allow_undeclared_parameters(true);
  node_options.automatically_declare_parameters_from_overrides(true);
  return node_options;
}

// All members are set before init_controller_manager() runs; the resource manager must already be
// in place because init_robot_description() asks it whether a URDF is loaded.
ControllerManager::ControllerManager(std::unique_ptr<hardware_interface::ResourceManager> resource_manager,
  std::shared_ptr<rclcpp::Executor> executor, const std::string & manager_node_name,
  const std::string & namespace_, const rclcpp::NodeOptions & options)
: rclcpp::Node(manager_node_name, namespace_, options),
  resource_manager_(std::move(resource_manager)),
  executor_(executor),
  loader_(std::make_shared<pluginlib::ClassLoader<controller_interface::ControllerInterface>>(
      kControllerInterfaceNamespace, kControllerInterfaceClassName))
{
  init_controller_manager();
}

// Starts with an empty resource manager, so the hardware comes from the robot_description
// parameter or topic.
ControllerManager::ControllerManager(std::shared_ptr<rclcpp::Executor> executor,
  const std::string & manager_node_name, const std::string & namespace_, const rclcpp::NodeOptions & options)
: ControllerManager(std::make_unique<hardware_interface::ResourceManager>(), executor, manager_node_name,
    namespace_, options)
{}

// Unregisters the pre-shutdown callback, which captures this object and must not run after it is
// destroyed.
ControllerManager::~ControllerManager()
{
  get_node_base_interface()->get_context()->remove_pre_shutdown_callback(shutdown_callback_handle_);
}

void ControllerManager::init_controller_manager()
{
  // update_rate_ keeps its default of 100 when the parameter is missing. Zero is refused because
  // update() takes the loop counter modulo update_rate_ and divides by it.
  if (!get_parameter("update_rate", update_rate_)) {
    RCLCPP_WARN(get_logger(), "'update_rate' parameter not set, using default value.");
  }
  if (update_rate_ == 0) {
    throw std::invalid_argument("'update_rate' must be above 0");
  }

  init_robot_description();
  // Registered once construction can no longer fail: the callback uses this object.
  shutdown_callback_handle_ = get_node_base_interface()->get_context()->add_pre_shutdown_callback(
    [this]() {shutdown_controllers_and_hardware();});
}

void ControllerManager::init_robot_description()
{
  // A resource manager that arrives with its URDF already loaded needs no description, so the
  // services are created at once.
  if (resource_manager_->is_urdf_already_loaded()) {
    init_services();
    return;
  }

  // An unset parameter leaves robot_description_ empty, which selects the topic below.
  get_parameter("robot_description", robot_description_);
  if (robot_description_.empty()) {
    // Depth 1 with transient-local durability delivers the last description published before this
    // subscription existed.
    robot_description_subscription_ = create_subscription<std_msgs::msg::String>("~/robot_description",
        rclcpp::QoS(1).transient_local(),
        [this](const std_msgs::msg::String & msg) {robot_description_callback(msg);});
    RCLCPP_INFO(get_logger(), "Subscribing to '%s' topic for robot description.",
      robot_description_subscription_->get_topic_name());
    return;
  }
  RCLCPP_WARN(get_logger(),
    "[Deprecated] Passing the robot description parameter directly to the control_manager node is "
    "deprecated. Use '~/robot_description' topic from 'robot_state_publisher' instead.");
  // Not caught on this path, as in Humble: a description that cannot be loaded (a component whose on_init
  // fails) or a component that cannot reach its initial state ends the constructor, and ros2_control_node with it.
  init_resource_manager(robot_description_);
  init_services();
}

// Only the first description that loads takes effect; once the URDF is loaded, later messages are
// ignored. A std::runtime_error from loading or from setting the initial states is logged, and on
// that attempt the services are not created.
void ControllerManager::robot_description_callback(const std_msgs::msg::String & robot_description)
{
  RCLCPP_INFO(get_logger(), "Received robot description from topic.");
  try {
    if (resource_manager_->is_urdf_already_loaded()) {
      RCLCPP_WARN(get_logger(),
        "ResourceManager has already loaded an urdf file. Ignoring attempt to reload a robot description file.");
      return;
    }
    robot_description_ = robot_description.data;
    init_resource_manager(robot_description_);
    init_services();
  } catch (const std::runtime_error & e) {
    RCLCPP_ERROR(get_logger(),
      "The published robot description file (urdf) seems not to be genuine. The following error was caught: %s",
      e.what());
  }
}

void ControllerManager::init_resource_manager(const std::string & robot_description)
{
  resource_manager_->load_urdf(robot_description);

  // Components named in the parameters start in that state; every other one is activated.
  auto components_to_activate = resource_manager_->get_components_status();
  // Sets each named component to `state` and removes it from the set that is activated afterwards.
  // An unset parameter is ignored, empty names are skipped and unknown names only warn. The
  // unconfigured list runs first and erases what it sets, so a component that is also named in the
  // inactive list is then reported as unknown and stays unconfigured.
  auto set_components_to_state = [&](const std::string & parameter_name, rclcpp_lifecycle::State state) {
      std::vector<std::string> components_to_set;
      if (!get_parameter(parameter_name, components_to_set)) {
        return;
      }
      for (const auto & component : components_to_set) {
        if (component.empty()) {
          continue;
        }
        if (components_to_activate.find(component) == components_to_activate.end()) {
          RCLCPP_WARN(get_logger(), "Hardware component '%s' is unknown, therefore not set in '%s' state.",
            component.c_str(), state.label().c_str());
          continue;
        }
        RCLCPP_INFO(get_logger(), "Setting component '%s' to '%s' state.", component.c_str(),
          state.label().c_str());
        // A failure ends the whole initialisation by throwing; components that were handled before
        // it keep their new states.
        if (resource_manager_->set_component_state(component, state) ==
          hardware_interface::return_type::ERROR)
        {
          throw std::runtime_error("Failed to set the initial state of the component : " + component + " to " +
                  state.label());
        }
        components_to_activate.erase(component);
      }
    };
  set_components_to_state("hardware_components_initial_state.unconfigured",
    rclcpp_lifecycle::State(State::PRIMARY_STATE_UNCONFIGURED, "unconfigured"));
  set_components_to_state("hardware_components_initial_state.inactive",
    rclcpp_lifecycle::State(State::PRIMARY_STATE_INACTIVE, "inactive"));

  // Every component that no parameter named is taken to active.
  for (const auto & component : components_to_activate) {
    rclcpp_lifecycle::State active_state(State::PRIMARY_STATE_ACTIVE, "active");
    if (resource_manager_->set_component_state(component.first, active_state) ==
      hardware_interface::return_type::ERROR)
    {
      throw std::runtime_error("Failed to set the initial state of the component : " + component.first + " to " +
              active_state.label());
    }
  }
}

// Both description paths call this; the flag turns a second call into a no-op, so each service is
// created once.
void ControllerManager::init_services()
{
  if (services_initialized_) {
    return;
  }
  services_initialized_ = true;
  using namespace std::placeholders;
  // All services share one mutually exclusive group, so the executor never runs two of these
  // callbacks at the same time.
  best_effort_callback_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  const auto qos = rmw_qos_profile_services_default;
  const auto group = best_effort_callback_group_;
  list_controllers_service_ = create_service<controller_manager_msgs::srv::ListControllers>(
    "~/list_controllers", std::bind(&ControllerManager::list_controllers_srv_cb, this, _1, _2), qos, group);
  list_controller_types_service_ = create_service<controller_manager_msgs::srv::ListControllerTypes>(
    "~/list_controller_types", std::bind(&ControllerManager::list_controller_types_srv_cb, this, _1, _2), qos,
    group);
  load_controller_service_ = create_service<controller_manager_msgs::srv::LoadController>(
    "~/load_controller", std::bind(&ControllerManager::load_controller_service_cb, this, _1, _2), qos, group);
  configure_controller_service_ = create_service<controller_manager_msgs::srv::ConfigureController>(
    "~/configure_controller", std::bind(&ControllerManager::configure_controller_service_cb, this, _1, _2), qos,
    group);
  reload_controller_libraries_service_ = create_service<controller_manager_msgs::srv::ReloadControllerLibraries>(
    "~/reload_controller_libraries",
    std::bind(&ControllerManager::reload_controller_libraries_service_cb, this, _1, _2), qos, group);
  switch_controller_service_ = create_service<controller_manager_msgs::srv::SwitchController>(
    "~/switch_controller", std::bind(&ControllerManager::switch_controller_service_cb, this, _1, _2), qos, group);
  unload_controller_service_ = create_service<controller_manager_msgs::srv::UnloadController>(
    "~/unload_controller", std::bind(&ControllerManager::unload_controller_service_cb, this, _1, _2), qos, group);
  list_hardware_components_service_ = create_service<controller_manager_msgs::srv::ListHardwareComponents>(
    "~/list_hardware_components", std::bind(&ControllerManager::list_hardware_components_srv_cb, this, _1, _2),
    qos, group);
  list_hardware_interfaces_service_ = create_service<controller_manager_msgs::srv::ListHardwareInterfaces>(
    "~/list_hardware_interfaces", std::bind(&ControllerManager::list_hardware_interfaces_srv_cb, this, _1, _2),
    qos, group);
  set_hardware_component_state_service_ = create_service<controller_manager_msgs::srv::SetHardwareComponentState>(
    "~/set_hardware_component_state",
    std::bind(&ControllerManager::set_hardware_component_state_srv_cb, this, _1, _2), qos, group);
}

// Linear search by name that returns end() when the name is absent. Names are unique because
// add_controller_impl refuses a duplicate.
std::vector<LoadedController>::iterator ControllerManager::find_controller(const std::string & name)
{
  return std::find_if(controllers_.begin(), controllers_.end(),
           [&name](const LoadedController & loaded) {return loaded.info.name == name;});
}

// Turns the iterator into its index in controllers_. rt_active_ has the same length and order, so
// the flag at that index belongs to the same controller. Each caller holds rt_controllers_mutex_.
void ControllerManager::set_rt_active(std::vector<LoadedController>::iterator controller, bool active)
{
  rt_active_[static_cast<size_t>(controller - controllers_.begin())] = active;
}

// Reads '<name>.params_file'. A string gives one file, a string array gives all of its entries in
// order, and a missing parameter or any other type gives none; e.g. a two-entry array for 'arm'
// returns both paths.
std::vector<std::string> ControllerManager::controller_params_files(const std::string & controller_name)
{
  const std::string param_name = controller_name + ".params_file";
  rclcpp::Parameter parameter;
  if (!get_parameter(param_name, parameter)) {
    return {};
  }
  if (parameter.get_type() == rclcpp::ParameterType::PARAMETER_STRING) {
    return {parameter.as_string()};
  }
  if (parameter.get_type() == rclcpp::ParameterType::PARAMETER_STRING_ARRAY) {
    return parameter.as_string_array();
  }
  RCLCPP_WARN(get_logger(), "The 'params_file' param of '%s' is neither a string nor a string array, ignored.",
    controller_name.c_str());
  return {};
}

// Creates the plugin under controllers_lock_, records its parameter files and passes it to
// add_controller_impl. Returns nullptr when the type is unknown, pluginlib throws or adding fails.
controller_interface::ControllerInterfaceBaseSharedPtr ControllerManager::load_controller(
  const std::string & controller_name, const std::string & controller_type)
{
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  RCLCPP_INFO(get_logger(), "Loading controller '%s'", controller_name.c_str());

  controller_interface::ControllerInterfaceBaseSharedPtr controller;
  try {
    // An unknown type is reported together with every class declared for the base class.
    if (!loader_->isClassAvailable(controller_type)) {
      RCLCPP_ERROR(get_logger(), "Loader for controller '%s' (type '%s') not found.", controller_name.c_str(),
        controller_type.c_str());
      RCLCPP_INFO(get_logger(), "Available classes:");
      for (const auto & available_class : loader_->getDeclaredClasses()) {
        RCLCPP_INFO(get_logger(), "  %s", available_class.c_str());
      }
      return nullptr;
    }
    RCLCPP_DEBUG(get_logger(), "Loader for controller '%s' found.", controller_name.c_str());
    controller = loader_->createSharedInstance(controller_type);
  } catch (const pluginlib::PluginlibException & ex) {
    RCLCPP_ERROR(get_logger(), "Caught exception while loading the controller '%s' of plugin type '%s':\n%s",
      controller_name.c_str(), controller_type.c_str(), ex.what());
    return nullptr;
  }

  // Stored before add_controller_impl because controller_node_options() reads this map while the
  // controller's node is initialised; add_controller_impl erases the entry again when init fails.
  controller_params_files_[controller_name] = controller_params_files(controller_name);

  LoadedController loaded;
  loaded.c = controller;
  loaded.info.name = controller_name;
  loaded.info.type = controller_type;
  return add_controller_impl(loaded);
}

// The type must come from a set, non-empty '<name>.type' parameter; e.g. controller 'arm' reads
// 'arm.type'.
controller_interface::ControllerInterfaceBaseSharedPtr ControllerManager::load_controller(
  const std::string & controller_name)
{
  const std::string param_name = controller_name + ".type";
  std::string controller_type;
  if (!has_parameter(param_name) || !get_parameter(param_name, controller_type) || controller_type.empty()) {
    RCLCPP_ERROR(get_logger(), "The 'type' param was not defined for '%s'.", controller_name.c_str());
    return nullptr;
  }
  return load_controller(controller_name, controller_type);
}

rclcpp::NodeOptions ControllerManager::controller_node_options(const std::string & controller_name) const
{
  rclcpp::NodeOptions options;
  options.allow_undeclared_parameters(true);
  options.automatically_declare_parameters_from_overrides(true);
  std::vector<std::string> arguments;
  auto files = controller_params_files_.find(controller_name);
  if (files != controller_params_files_.end()) {
    for (const auto & file : files->second) {
      arguments.insert(arguments.end(), {"--ros-args", "--params-file", file});
    }
  }
  bool use_sim_time = false;
  if (get_parameter("use_sim_time", use_sim_time) && use_sim_time) {
    arguments.insert(arguments.end(), {"--ros-args", "-p", "use_sim_time:=true"});
  }
  options.arguments(arguments);
  return options;
}

// Refuses duplicates and null instances, initialises the controller with its node options, and
// adds its node to the executor so its callbacks run. Only then is it appended to controllers_
// with rt_active_ false, so update() never sees an uninitialised controller and does not run a new
// one until a switch activates it.
controller_interface::ControllerInterfaceBaseSharedPtr ControllerManager::add_controller_impl(
  const LoadedController & controller)
{
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  if (find_controller(controller.info.name) != controllers_.end()) {
    RCLCPP_WARN(get_logger(), "Controller already loaded, skipping load_controller");
    return nullptr;
  }
  if (!controller.c) {
    RCLCPP_ERROR(get_logger(), "Could not load the controller named '%s': no instance",
      controller.info.name.c_str());
    return nullptr;
  }
  if (controller.c->init(controller.info.name, get_namespace(), controller_node_options(controller.info.name)) ==
    controller_interface::return_type::ERROR)
  {
    RCLCPP_ERROR(get_logger(), "Could not initialize the controller named '%s'", controller.info.name.c_str());
    // Nothing has been added to the lists yet, so only the files recorded by load_controller are
    // dropped.
    controller_params_files_.erase(controller.info.name);
    return nullptr;
  }
  executor_->add_node(controller.c->get_node()->get_node_base_interface());
  {
    // Both vectors grow together under the real-time lock, which keeps rt_active_[i] tied to
    // controllers_[i].
    std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
    controllers_.push_back(controller);
    rt_active_.push_back(false);
  }
  return controller.c;
}

// Refuses unknown and active controllers. An inactive one is cleaned up first; then its node
// leaves the executor and its entries are erased under the real-time lock.
controller_interface::return_type ControllerManager::unload_controller(const std::string & controller_name)
{
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  auto found = find_controller(controller_name);
  if (found == controllers_.end()) {
    RCLCPP_ERROR(get_logger(), "Could not find controller with name '%s'", controller_name.c_str());
    return controller_interface::return_type::ERROR;
  }
  if (is_controller_active(*found->c)) {
    RCLCPP_ERROR(get_logger(), "Could not unload controller with name '%s' because it is still active",
      controller_name.c_str());
    return controller_interface::return_type::ERROR;
  }
  // The copy holds its own shared_ptr, so the instance stays alive after its entry is erased,
  // until this function returns.
  auto controller = *found;
  if (is_controller_inactive(*controller.c)) {
    RCLCPP_DEBUG(get_logger(), "Cleanup controller");
    controller.c->get_node()->cleanup();
  }
  executor_->remove_node(controller.c->get_node()->get_node_base_interface());
  {
    std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
    // The index is looked up again under the real-time lock, and both vectors are erased at that
    // same index so they stay aligned.
    auto index = find_controller(controller_name) - controllers_.begin();
    controllers_.erase(controllers_.begin() + index);
    rt_active_.erase(rt_active_.begin() + index);
  }
  controller_params_files_.erase(controller_name);
  RCLCPP_DEBUG(get_logger(), "Successfully unloaded controller '%s'", controller_name.c_str());
  return controller_interface::return_type::OK;
}

// Returns a copy taken under the real-time lock; the copied entries share the controller instances
// through their shared_ptrs.
std::vector<LoadedController> ControllerManager::get_loaded_controllers() const
{
  std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
  return controllers_;
}

// Refuses active and finalized controllers, and configure() must end in inactive. rt_active_ is
// not touched, so update() keeps skipping the controller until a switch activates it.
controller_interface::return_type ControllerManager::configure_controller(const std::string & controller_name)
{
  RCLCPP_INFO(get_logger(), "Configuring controller '%s'", controller_name.c_str());
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  auto found = find_controller(controller_name);
  if (found == controllers_.end()) {
    RCLCPP_ERROR(get_logger(), "Controller '%s' can not be configured since it is not loaded.",
      controller_name.c_str());
    return controller_interface::return_type::ERROR;
  }
  auto controller = found->c;
  auto state = controller->get_state();
  if (state.id() == State::PRIMARY_STATE_ACTIVE || state.id() == State::PRIMARY_STATE_FINALIZED) {
    RCLCPP_ERROR(get_logger(), "Controller '%s' can not be configured from '%s' state.", controller_name.c_str(),
      state.label().c_str());
    return controller_interface::return_type::ERROR;
  }
  // An inactive controller is configured again from scratch.
  if (state.id() == State::PRIMARY_STATE_INACTIVE) {
    RCLCPP_DEBUG(get_logger(), "Controller '%s' is cleaned-up before configuring", controller_name.c_str());
    auto new_state = controller->get_node()->cleanup();
    if (new_state.id() != State::PRIMARY_STATE_UNCONFIGURED) {
      RCLCPP_ERROR(get_logger(), "Controller '%s' can not be cleaned-up before configuring",
        controller_name.c_str());
      return controller_interface::return_type::ERROR;
    }
  }
  auto new_state = controller->configure();
  if (new_state.id() != State::PRIMARY_STATE_INACTIVE) {
    RCLCPP_ERROR(get_logger(), "After configuring, controller '%s' is in state '%s' , expected inactive.",
      controller_name.c_str(), new_state.label().c_str());
    return controller_interface::return_type::ERROR;
  }
  // A rate above the manager's only warns, because update() then runs the controller every cycle.
  // A rate that does not divide the manager's also warns; e.g. 30 Hz under 100 Hz runs every 100 /
  // 30 = 3 cycles, at counters 0, 3, ..., 99. That is 34 times per 100 cycles, with a single-cycle
  // step from 99 to 0. A rate of 0 gives no warning.
  const unsigned int controller_update_rate = controller->get_update_rate();
  if (controller_update_rate > update_rate_) {
    RCLCPP_WARN(get_logger(),
      "The controller : %s update rate : %d Hz should be less than or equal to controller manager's update "
      "rate : %d Hz!. The controller will be updated at controller_manager's update rate.",
      controller_name.c_str(), controller_update_rate, update_rate_);
  } else if (controller_update_rate != 0 && update_rate_ % controller_update_rate != 0) {
    RCLCPP_WARN(get_logger(),
      "The controller : %s update cycles won't be triggered at a constant period : %f sec, as the controller's "
      "update rate : %d Hz is not a perfect divisor of the controller manager's update rate : %d Hz!.",
      controller_name.c_str(), 1.0 / controller_update_rate, controller_update_rate, update_rate_);
  }
  return controller_interface::return_type::OK;
}

// switch_controller calls this at its start and on each return path, so the next manage_switch
// never reads the requests of an earlier switch.
void ControllerManager::clear_requests()
{
  activate_request_.clear();
  deactivate_request_.clear();
  activate_command_interface_request_.clear();
  deactivate_command_interface_request_.clear();
}

// ALL takes every command interface the resource manager lists, INDIVIDUAL takes the configured
// names, and any other type takes none.
std::vector<std::string> ControllerManager::get_command_interface_names(
  const controller_interface::ControllerInterfaceBase & controller) const
{
  auto configuration = controller.command_interface_configuration();
  switch (configuration.type) {
    case controller_interface::interface_configuration_type::ALL:
      return resource_manager_->available_command_interfaces();
    case controller_interface::interface_configuration_type::INDIVIDUAL:
      return configuration.names;
    default:
      return {};
  }
}

// Same rule as for command interfaces, applied to the state interfaces.
std::vector<std::string> ControllerManager::get_state_interface_names(
  const controller_interface::ControllerInterfaceBase & controller) const
{
  auto configuration = controller.state_interface_configuration();
  switch (configuration.type) {
    case controller_interface::interface_configuration_type::ALL:
      return resource_manager_->available_state_interfaces();
    case controller_interface::interface_configuration_type::INDIVIDUAL:
      return configuration.names;
    default:
      return {};
  }
}

// Holds controllers_lock_ throughout, so only one switch is built at a time. It validates the
// names, gathers the command interfaces and has the hardware prepare them. It then hands the
// request to update(), waits for it, and finally checks the lifecycle states the controllers
// reached.
controller_interface::return_type ControllerManager::switch_controller(
  const std::vector<std::string> & activate_controllers, const std::vector<std::string> & deactivate_controllers,
  int strictness, bool activate_asap, const rclcpp::Duration & timeout)
{
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  clear_requests();

  // Strictness 0 becomes best effort; any value other than STRICT also counts as best effort
  // below.
  if (strictness == 0) {
    RCLCPP_WARN(get_logger(),
      "Controller Manager: to switch controllers you need to specify a strictness level of "
      "controller_manager_msgs::SwitchController::STRICT (%d) or ::BEST_EFFORT (%d). Defaulting to ::BEST_EFFORT",
      SwitchController::Request::STRICT, SwitchController::Request::BEST_EFFORT);
    strictness = SwitchController::Request::BEST_EFFORT;
  }
  const bool strict = strictness == SwitchController::Request::STRICT;

  // Names that cannot be used fail a strict switch and are left out of a best-effort one.
  auto refuse = [&](const std::string & text) {
      if (strict) {
        RCLCPP_ERROR(get_logger(), "%s", text.c_str());
        RCLCPP_ERROR(get_logger(), "Aborting, no controller is switched! ('STRICT' switch)");
        clear_requests();
        return true;
      }
      RCLCPP_WARN(get_logger(), "%s", text.c_str());
      return false;
    };

  // Deactivations are gathered first because the activation check needs to know which active
  // controllers are also being deactivated.
  for (const auto & name : deactivate_controllers) {
    auto found = find_controller(name);
    if (found == controllers_.end()) {
      if (refuse("Could not deactivate controller with name '" + name +
        "' because no controller with this name exists"))
      {
        return controller_interface::return_type::ERROR;
      }
      continue;
    }
    if (!is_controller_active(*found->c)) {
      if (refuse("Could not deactivate controller '" + name + "' since it is not active")) {
        return controller_interface::return_type::ERROR;
      }
      continue;
    }
    if (!contains(deactivate_request_, name)) {
      deactivate_request_.push_back(name);
    }
  }
  for (const auto & name : activate_controllers) {
    auto found = find_controller(name);
    if (found == controllers_.end()) {
      if (refuse("Could not activate controller with name '" + name +
        "' because no controller with this name exists"))
      {
        return controller_interface::return_type::ERROR;
      }
      continue;
    }
    // An active controller may only be activated again when it is being deactivated in the same switch.
    const bool restart = is_controller_active(*found->c) && contains(deactivate_request_, name);
    if (!is_controller_inactive(*found->c) && !restart) {
      if (refuse("Could not activate controller '" + name + "' since it is not in inactive state")) {
        return controller_interface::return_type::ERROR;
      }
      continue;
    }
    if (!contains(activate_request_, name)) {
      activate_request_.push_back(name);
    }
  }

  // When best effort has dropped every name, the result is OK and neither the hardware nor the
  // real-time loop is involved.
  if (activate_request_.empty() && deactivate_request_.empty()) {
    RCLCPP_INFO(get_logger(), "Empty activate and deactivate list, not requesting switch");
    clear_requests();
    return controller_interface::return_type::OK;
  }

  // The interface lists are unions over the controllers, each interface once; e.g. restarting a
  // controller that commands j1 and j2 puts both names in the activate list and in the deactivate
  // list.
  for (const auto & name : activate_request_) {
    append_unique(activate_command_interface_request_, get_command_interface_names(*find_controller(name)->c));
  }
  for (const auto & name : deactivate_request_) {
    append_unique(deactivate_command_interface_request_, get_command_interface_names(*find_controller(name)->c));
  }

  // A switch that moves no command interface skips the hardware's preparation. A rejected
  // preparation aborts the switch whatever the strictness.
  if (!activate_command_interface_request_.empty() || !deactivate_command_interface_request_.empty()) {
    if (!resource_manager_->prepare_command_mode_switch(activate_command_interface_request_,
      deactivate_command_interface_request_))
    {
      RCLCPP_ERROR(get_logger(), "Could not switch controllers since prepare command mode switch was rejected.");
      clear_requests();
      return controller_interface::return_type::ERROR;
    }
  }

  // A zero timeout becomes one second; any other value is used as given.
  auto wait_time = timeout;
  if (wait_time == rclcpp::Duration::from_nanoseconds(kInfiniteTimeout)) {
    RCLCPP_INFO_ONCE(get_logger(), "Switch controller timeout is set to 0, using default 1s!");
    wait_time = rclcpp::Duration::from_seconds(1.0);
  }

  // A restarted controller is expected to be active at the end, so it is kept out of
  // expected_inactive.
  const auto expected_active = activate_request_;
  std::vector<std::string> expected_inactive;
  for (const auto & name : deactivate_request_) {
    if (!contains(activate_request_, name)) {
      expected_inactive.push_back(name);
    }
  }

  {
    // The parameters are written under switch_params_.mutex, and update() only try-locks it, so
    // update() never acts on a half-written request. The request lists were filled before
    // do_switch is set. wait_for releases the mutex while waiting and returns once update() has
    // cleared do_switch.
    std::unique_lock<std::mutex> switch_guard(switch_params_.mutex);
    switch_params_.strictness = strictness;
    switch_params_.activate_asap = activate_asap;
    switch_params_.do_switch = true;
    if (!switch_params_.cv.wait_for(switch_guard, wait_time.to_chrono<std::chrono::nanoseconds>(),
      [this] {return !switch_params_.do_switch;}))
    {
      // The real-time loop did not take the switch: it must not take it later.
      switch_params_.do_switch = false;
      RCLCPP_ERROR(get_logger(), "Switch controller timed out after %f seconds!", wait_time.seconds());
      clear_requests();
      return controller_interface::return_type::ERROR;
    }
  }
  // manage_switch has consumed the requests, so they are cleared before the outcome is checked.
  clear_requests();

  auto result = controller_interface::return_type::OK;
  // The outcome is read from lifecycle states under the real-time lock. A name that is no longer
  // found is not counted. Any controller left in the wrong state makes the result ERROR, while the
  // others stay switched.
  std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
  for (const auto & name : expected_active) {
    auto found = find_controller(name);
    if (found != controllers_.end() && !is_controller_active(*found->c)) {
      RCLCPP_ERROR(get_logger(), "Controller '%s' was not activated.", name.c_str());
      result = controller_interface::return_type::ERROR;
    }
  }
  for (const auto & name : expected_inactive) {
    auto found = find_controller(name);
    if (found != controllers_.end() && !is_controller_inactive(*found->c)) {
      RCLCPP_ERROR(get_logger(), "Controller '%s' was not deactivated.", name.c_str());
      result = controller_interface::return_type::ERROR;
    }
  }
  RCLCPP_DEBUG(get_logger(), "Successfully switched controllers");
  return result;
}

// Runs inside update() with rt_controllers_mutex_ held. The hardware changes modes first, then
// every deactivation runs before any activation, so a restarted controller releases its interfaces
// before claiming them again. A failed mode switch is only logged, and the controllers are still
// switched.
void ControllerManager::manage_switch()
{
  if (!resource_manager_->perform_command_mode_switch(activate_command_interface_request_,
    deactivate_command_interface_request_))
  {
    RCLCPP_ERROR(get_logger(), "Error while performing mode switch.");
  }
  deactivate_controllers();
  activate_controllers();
}

// Handles each requested controller that is still active; names missing from the list or no longer
// active are skipped.
void ControllerManager::deactivate_controllers()
{
  for (const auto & name : deactivate_request_) {
    auto found = find_controller(name);
    if (found == controllers_.end()) {
      RCLCPP_ERROR(get_logger(), "Got request to deactivate controller '%s' but it is not in the realtime list",
        name.c_str());
      continue;
    }
    auto controller = found->c;
    if (!is_controller_active(*controller)) {
      continue;
    }
    // on_deactivate still sees the interfaces; they are given back afterwards.
    const auto new_state = controller->get_node()->deactivate();
    controller->release_interfaces();
    found->info.claimed_interfaces.clear();
    // rt_active_ follows the state actually reached, so update() keeps calling the controller only
    // if it is still active.
    set_rt_active(found, new_state.id() == State::PRIMARY_STATE_ACTIVE);
    if (new_state.id() != State::PRIMARY_STATE_INACTIVE) {
      RCLCPP_ERROR(get_logger(), "After deactivating, controller '%s' is in state '%s', expected Inactive",
        name.c_str(), new_state.label().c_str());
    }
  }
}

// For each requested controller, claims all its command interfaces and then all its state
// interfaces. A conflict or a failed claim skips that controller alone, and the others still go
// ahead. The loans reach the controller, and its lifecycle is activated, only when every claim has
// succeeded.
void ControllerManager::activate_controllers()
{
  std::vector<std::string> failed_command_interfaces;
  for (const auto & name : activate_request_) {
    auto found = find_controller(name);
    if (found == controllers_.end()) {
      RCLCPP_ERROR(get_logger(), "Got request to activate controller '%s' but it is not in the realtime list",
        name.c_str());
      continue;
    }
    auto controller = found->c;
    const auto command_interface_names = get_command_interface_names(*controller);
    const auto state_interface_names = get_state_interface_names(*controller);

    bool assignment_successful = true;
    std::vector<hardware_interface::LoanedCommandInterface> command_loans;
    for (const auto & command_interface : command_interface_names) {
      // A command interface that is already claimed, for instance by a controller activated
      // earlier in this same list, makes this controller skip activation.
      if (resource_manager_->command_interface_is_claimed(command_interface)) {
        RCLCPP_ERROR(get_logger(), "Resource conflict for controller '%s'. Command interface '%s' is already claimed.",
          name.c_str(), command_interface.c_str());
        assignment_successful = false;
        break;
      }
      try {
        command_loans.emplace_back(resource_manager_->claim_command_interface(command_interface));
      } catch (const std::exception & e) {
        RCLCPP_ERROR(get_logger(), "Can't activate controller '%s': %s", name.c_str(), e.what());
        assignment_successful = false;
        break;
      }
    }
    if (!assignment_successful) {
      continue;
    }
    std::vector<hardware_interface::LoanedStateInterface> state_loans;
    for (const auto & state_interface : state_interface_names) {
      try {
        state_loans.emplace_back(resource_manager_->claim_state_interface(state_interface));
      } catch (const std::exception & e) {
        RCLCPP_ERROR(get_logger(), "Can't activate controller '%s': %s", name.c_str(), e.what());
        assignment_successful = false;
        break;
      }
    }
    if (!assignment_successful) {
      continue;
    }
    controller->assign_interfaces(std::move(command_loans), std::move(state_loans));
    // claimed_interfaces records the command interfaces only; state interfaces are not listed
    // there.
    found->info.claimed_interfaces = command_interface_names;

    const auto new_state = controller->get_node()->activate();
    // A failed activation leaves rt_active_ false, gives the interfaces back and collects its
    // command interfaces for the hardware step below.
    set_rt_active(found, new_state.id() == State::PRIMARY_STATE_ACTIVE);
    if (new_state.id() != State::PRIMARY_STATE_ACTIVE) {
      RCLCPP_ERROR(get_logger(), "After activating, controller '%s' is in state '%s', expected Active",
        name.c_str(), new_state.label().c_str());
      controller->release_interfaces();
      found->info.claimed_interfaces.clear();
      append_unique(failed_command_interfaces, command_interface_names);
    }
  }
  // The hardware goes back to the modes it had for the interfaces nobody took.
  if (!failed_command_interfaces.empty()) {
    // manage_switch already moved these interfaces to the new mode, so they go through prepare and
    // perform again as deactivations; perform is skipped when prepare fails.
    if (!resource_manager_->prepare_command_mode_switch({}, failed_command_interfaces)) {
      RCLCPP_ERROR(get_logger(), "Could not prepare the hardware to release the interfaces of failed controllers.");
    } else if (!resource_manager_->perform_command_mode_switch({}, failed_command_interfaces)) {
      RCLCPP_ERROR(get_logger(), "Could not switch the hardware back for the interfaces of failed controllers.");
    }
  }
}

// Called by the real-time loop before update(); it takes no controller lock.
void ControllerManager::read(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  // Failed components are left to the resource manager: controllers keep their interfaces.
  resource_manager_->read(time, period);
}

// Holds rt_controllers_mutex_ for the whole pass, so the list and rt_active_ cannot change
// underneath it; a non-real-time change to the list waits until the pass ends.
controller_interface::return_type ControllerManager::update(const rclcpp::Time & time,
  const rclcpp::Duration & period)
{
  std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
  // The counter runs 1, 2, ..., update_rate_ - 1, 0 and repeats; at 100 Hz it is 0 once every 100
  // cycles.
  ++update_loop_counter_;
  update_loop_counter_ %= update_rate_;

  auto ret = controller_interface::return_type::OK;
  for (size_t i = 0; i < controllers_.size(); ++i) {
    if (!rt_active_[i]) {
      continue;
    }
    const auto & loaded_controller = controllers_[i];
    const auto controller_update_rate = loaded_controller.c->get_update_rate();
    // A rate of 0, or one at or above the manager's, runs the controller every cycle with the real
    // period. A slower controller runs when the counter is a multiple of update_rate_ / rate and
    // gets the nominal period 1 / rate; e.g. 100 Hz and 25 Hz runs every 4th cycle, at counters 0,
    // 4, ..., 96, with period 0.04 s.
    const bool run_controller_at_cm_rate = controller_update_rate == 0 || controller_update_rate >= update_rate_;
    const auto controller_period = run_controller_at_cm_rate ?
      period : rclcpp::Duration::from_seconds(1.0 / controller_update_rate);
    const bool controller_go = run_controller_at_cm_rate ||
      update_loop_counter_ % (update_rate_ / controller_update_rate) == 0;
    if (!controller_go) {
      continue;
    }
    // A failing controller is still updated on later cycles; the return value is the result of the
    // last controller that failed in this pass.
    const auto controller_ret = loaded_controller.c->update(time, controller_period);
    if (controller_ret != controller_interface::return_type::OK) {
      // Every failing update, every cycle, as Humble logs it.
      RCLCPP_ERROR(get_logger(), "The update call of the following controller returned an error: %s",
        loaded_controller.info.name.c_str());
      ret = controller_ret;
    }
  }

  // A switch waits for a cycle in which its requests are not being written.
  std::unique_lock<std::mutex> switch_guard(switch_params_.mutex, std::try_to_lock);
  // try_to_lock keeps the loop from blocking while switch_controller writes its parameters; the
  // switch then runs on a later cycle. The mutex is released before notify_all, so the woken
  // caller can take it at once.
  if (switch_guard.owns_lock() && switch_params_.do_switch) {
    manage_switch();
    switch_params_.do_switch = false;
    switch_guard.unlock();
    switch_params_.cv.notify_all();
  }
  return ret;
}

// Called after update() in the loop; it passes straight through to the resource manager.
void ControllerManager::write(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  resource_manager_->write(time, period);
}

unsigned int ControllerManager::get_update_rate() const {return update_rate_;}

void ControllerManager::shutdown_controllers_and_hardware()
{
  // Controllers go first: afterwards rt_active_ is false for each of them, so update() calls none
  // while the components shut down.
  shutdown_controllers();
  // As in Humble, outside the controllers' lock: the resource manager takes its interfaces' lock and then each
  // component's transition lock, so a transition under way (an activation through ~/set_hardware_component_state)
  // holds this callback, and with it the shutdown of the context, until it has returned.
  if (resource_manager_->is_urdf_already_loaded()) {
    // Without a loaded URDF there are no components to shut down.
    resource_manager_->shutdown_components();
  }
}

// Takes controllers_lock_ and then rt_controllers_mutex_, the same order as add_controller_impl
// and unload_controller. The real-time lock is held for the whole walk, so update() waits until
// every controller is stopped.
void ControllerManager::shutdown_controllers()
{
  std::lock_guard<std::recursive_mutex> guard(controllers_lock_);
  std::lock_guard<std::mutex> rt_guard(rt_controllers_mutex_);
  for (auto controller = controllers_.begin(); controller != controllers_.end(); ++controller) {
    const auto name = controller->info.name.c_str();
    if (is_controller_active(*controller->c)) {
      RCLCPP_INFO(get_logger(), "Deactivating controller '%s'", name);
      // Same order as deactivate_controllers: on_deactivate runs before the interfaces are
      // released. rt_active_ is cleared whatever state the deactivation reached.
      controller->c->get_node()->deactivate();
      controller->c->release_interfaces();
      controller->info.claimed_interfaces.clear();
      set_rt_active(controller, false);
    }
    // Every controller not yet finalized is shut down, whether or not it was active.
    if (controller->c->get_state().id() != State::PRIMARY_STATE_FINALIZED) {
      RCLCPP_INFO(get_logger(), "Shutting down controller '%s'", name);
      controller->c->get_node()->shutdown();
    }
  }
}

}  // namespace controller_manager
