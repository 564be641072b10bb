/*
 * Owns the loaded system components and tracks which of their interfaces controllers may use.
 * ResourceManager parses the URDF, and ResourceStorage loads each system plug-in through
 * pluginlib, initializes it and files its exported handles in maps keyed by full name. Lifecycle
 * requests go through set_state, which chains System transitions. Reaching inactive makes a
 * component's interfaces available, while cleanup or a failed read or write withdraws them. Claims
 * lend out available interfaces, and a command interface can be held by only one claim at a time.
 * Three recursive mutexes guard components, interfaces and claims; load_urdf, import_component,
 * set_component_state and run_cycle take theirs together with std::scoped_lock.
 */
#include "hardware_interface/resource_manager.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hardware_interface/component_parser.hpp"
#include "hardware_interface/system.hpp"
#include "hardware_interface/types/lifecycle_state_names.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "pluginlib/class_loader.hpp"
#include "rclcpp/logging.hpp"

namespace hardware_interface
{

using lifecycle_msgs::msg::State;

namespace
{
constexpr const char kPackageName[] = "hardware_interface";
constexpr const char kSystemInterfaceName[] = "hardware_interface::SystemInterface";

// The named logger is looked up on each call rather than stored.
rclcpp::Logger logger() {return rclcpp::get_logger("resource_manager");}

void remove_name(std::vector<std::string> & names, const std::string & name)
{
  // Removes every copy of the name. A name that is not present leaves the list unchanged.
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

void add_name_once(std::vector<std::string> & names, const std::string & name)
{
  // The linear search keeps the list free of duplicates, so configuring a component twice lists
  // each of its interfaces once.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
}
}  // namespace

// The loaded components, their interfaces and which of those are available. The loader is declared first so
// that the components (made from its libraries) go before it.
class ResourceStorage
{
public:
  // The loader finds SystemInterface plug-ins declared for the hardware_interface package by their
  // class name.
  ResourceStorage() : system_loader_(kPackageName, kSystemInterfaceName) {}

  void load_system(const HardwareInfo & hardware_info)
  {
    // The name is checked before the plug-in is created, so a duplicate throws without loading a
    // library.
    check_unique_name(hardware_info.name);
    RCLCPP_INFO(logger(), "Loading hardware '%s' ", hardware_info.name.c_str());
    // pluginlib hands back a raw pointer, and the unique_ptr takes ownership so the plug-in is
    // destroyed with its System.
    std::unique_ptr<SystemInterface> plugin(
      system_loader_.createUnmanagedInstance(hardware_info.hardware_class_type));
    add_system(std::move(plugin), hardware_info);
  }

  void add_system(std::unique_ptr<SystemInterface> plugin, const HardwareInfo & hardware_info)
  {
    // The name is checked again because import_component reaches this method without going through
    // load_system.
    check_unique_name(hardware_info.name);
    // The System is kept even when initialization fails, so it still counts in
    // system_components_size.
    systems_.emplace_back(std::move(plugin));
    HardwareComponentInfo component_info;
    component_info.name = hardware_info.name;
    component_info.type = hardware_info.type;
    component_info.plugin_name = hardware_info.hardware_class_type;
    // The entry is made before initialization, so a component that fails still blocks a later load
    // under the same name.
    hardware_info_map_[component_info.name] = component_info;

    System & system = systems_.back();
    // Interfaces are exported only after a successful initialize, as SystemInterface requires.
    if (initialize(hardware_info, system)) {
      import_state_interfaces(system);
      import_command_interfaces(system);
    } else {
      RCLCPP_WARN(logger(), "System hardware component '%s' from plugin '%s' failed to initialize.",
        hardware_info.name.c_str(), hardware_info.hardware_class_type.c_str());
    }
  }

  bool initialize(const HardwareInfo & hardware_info, System & system)
  {
    RCLCPP_INFO(logger(), "Initialize hardware '%s' ", hardware_info.name.c_str());
    // Success means that System moved the plug-in to unconfigured.
    bool result = system.initialize(hardware_info).id() == State::PRIMARY_STATE_UNCONFIGURED;
    if (result) {
      RCLCPP_INFO(logger(), "Successful initialization of hardware '%s'", hardware_info.name.c_str());
    } else {
      RCLCPP_INFO(logger(), "Failed to initialize hardware '%s'", hardware_info.name.c_str());
    }
    return result;
  }

  // Interfaces are stored under their full names; a name exported twice keeps its first handle.
  void import_state_interfaces(System & system)
  {
    std::vector<std::string> names;
    for (auto & interface : system.export_state_interfaces()) {
      auto key = interface.get_name();
      // The key still goes into this component's own list even when another component already
      // holds the handle for it.
      state_interface_map_.emplace(key, std::move(interface));
      names.push_back(key);
    }
    hardware_info_map_[system.get_name()].state_interfaces = names;
  }

  void import_command_interfaces(System & system)
  {
    std::vector<std::string> names;
    for (auto & interface : system.export_command_interfaces()) {
      auto key = interface.get_name();
      command_interface_map_.emplace(key, std::move(interface));
      // Every new command key starts out unclaimed.
      claimed_command_interface_map_.emplace(key, false);
      names.push_back(key);
    }
    hardware_info_map_[system.get_name()].command_interfaces = names;
  }

  bool transition(System & system, const std::function<const rclcpp_lifecycle::State &()> & action,
    const char * transition_name, uint8_t target_state)
  {
    const std::string name = system.get_name();
    RCLCPP_INFO(logger(), "'%s' hardware '%s' ", transition_name, name.c_str());
    // Success is judged by the state reached. System ignores a call made from the wrong state, so
    // activate on an unconfigured component leaves it unconfigured and reports failure.
    bool result = action().id() == target_state;
    if (result) {
      RCLCPP_INFO(logger(), "Successful '%s' of hardware '%s'", transition_name, name.c_str());
    } else {
      RCLCPP_INFO(logger(), "Failed to '%s' hardware '%s'", transition_name, name.c_str());
    }
    return result;
  }

  bool configure(System & system)
  {
    bool result = transition(system, [&]() -> const rclcpp_lifecycle::State & {return system.configure();},
        "configure", State::PRIMARY_STATE_INACTIVE);
    // Only a successful configure adds names to the available lists. A later deactivate or
    // activate leaves the lists as they are.
    if (result) {
      const auto & info = hardware_info_map_[system.get_name()];
      for (const auto & name : info.state_interfaces) {
        add_name_once(available_state_interfaces_, name);
      }
      for (const auto & name : info.command_interfaces) {
        add_name_once(available_command_interfaces_, name);
      }
    }
    return result;
  }

  bool cleanup(System & system)
  {
    bool result = transition(system, [&]() -> const rclcpp_lifecycle::State & {return system.cleanup();},
        "cleanup", State::PRIMARY_STATE_UNCONFIGURED);
    if (result) {
      // Back in unconfigured, the component's interfaces can no longer be claimed.
      make_unavailable(system.get_name());
    }
    return result;
  }

  bool shutdown(System & system)
  {
    return transition(system, [&]() -> const rclcpp_lifecycle::State & {return system.shutdown();},
             "shutdown", State::PRIMARY_STATE_FINALIZED);
  }

  bool activate(System & system)
  {
    return transition(system, [&]() -> const rclcpp_lifecycle::State & {return system.activate();},
             "activate", State::PRIMARY_STATE_ACTIVE);
  }

  bool deactivate(System & system)
  {
    return transition(system, [&]() -> const rclcpp_lifecycle::State & {return system.deactivate();},
             "deactivate", State::PRIMARY_STATE_INACTIVE);
  }

  // The chain of transitions from the component's state to the target.
  bool set_state(System & system, const rclcpp_lifecycle::State & target_state)
  {
    const auto current = system.get_state().id();
    // A finalized component may only be asked to stay finalized.
    if (current == State::PRIMARY_STATE_FINALIZED && target_state.id() != State::PRIMARY_STATE_FINALIZED) {
      RCLCPP_WARN(logger(), "hardware '%s' is in finalized state and can be only destroyed.",
        system.get_name().c_str());
      return false;
    }
    // A target can take two steps. For example, active from unconfigured runs configure and then
    // activate, and && skips activate when configure fails. A component whose initialization
    // failed matches no case and gets false for every target.
    switch (target_state.id()) {
      case State::PRIMARY_STATE_UNCONFIGURED:
        switch (current) {
          case State::PRIMARY_STATE_UNCONFIGURED: return true;
          case State::PRIMARY_STATE_INACTIVE: return cleanup(system);
          case State::PRIMARY_STATE_ACTIVE: return deactivate(system) && cleanup(system);
          default: return false;
        }
      case State::PRIMARY_STATE_INACTIVE:
        switch (current) {
          case State::PRIMARY_STATE_UNCONFIGURED: return configure(system);
          case State::PRIMARY_STATE_INACTIVE: return true;
          case State::PRIMARY_STATE_ACTIVE: return deactivate(system);
          default: return false;
        }
      case State::PRIMARY_STATE_ACTIVE:
        switch (current) {
          case State::PRIMARY_STATE_UNCONFIGURED: return configure(system) && activate(system);
          case State::PRIMARY_STATE_INACTIVE: return activate(system);
          case State::PRIMARY_STATE_ACTIVE: return true;
          default: return false;
        }
      // Unconfigured and inactive both shut down directly, while active must first be deactivated.
      case State::PRIMARY_STATE_FINALIZED:
        switch (current) {
          case State::PRIMARY_STATE_UNCONFIGURED:
          case State::PRIMARY_STATE_INACTIVE:
            return shutdown(system);
          case State::PRIMARY_STATE_ACTIVE: return deactivate(system) && shutdown(system);
          case State::PRIMARY_STATE_FINALIZED: return true;
          default: return false;
        }
      // Any target id other than the four primary states is refused.
      default:
        return false;
    }
  }

  void make_unavailable(const std::string & component_name)
  {
    // operator[] creates an empty entry for an unknown name, which then removes nothing.
    const auto & info = hardware_info_map_[component_name];
    for (const auto & name : info.state_interfaces) {
      remove_name(available_state_interfaces_, name);
    }
    for (const auto & name : info.command_interfaces) {
      remove_name(available_command_interfaces_, name);
    }
  }

  System * find(const std::string & name)
  {
    // This is a linear search by name that returns the first match.
    for (auto & system : systems_) {
      if (system.get_name() == name) {
        return &system;
      }
    }
    return nullptr;
  }

  void check_unique_name(const std::string & name) const
  {
    // The check uses hardware_info_map_, which also holds components that failed to initialize.
    if (hardware_info_map_.count(name) != 0) {
      throw std::runtime_error("Hardware name " + name +
              " is duplicated. Please provide a unique 'name' in the URDF.");
    }
  }

  pluginlib::ClassLoader<SystemInterface> system_loader_;
  // A System is moved when the vector grows. Loans refer to entries of the interface maps, not to
  // these objects.
  std::vector<System> systems_;
  std::unordered_map<std::string, HardwareComponentInfo> hardware_info_map_;
  // Node-based maps: loans keep references to their entries.
  std::map<std::string, StateInterface> state_interface_map_;
  std::map<std::string, CommandInterface> command_interface_map_;
  // The available lists are plain vectors searched linearly and kept free of duplicates by
  // add_name_once.
  std::vector<std::string> available_state_interfaces_;
  std::vector<std::string> available_command_interfaces_;
  // A key is true while a loan holds it. The key is set back to false by
  // release_command_interface.
  std::unordered_map<std::string, bool> claimed_command_interface_map_;
};

namespace
{

// Every interface the description lists for its joints, sensors and gpios must have been exported.
void validate_storage(const ResourceManager & manager, const std::vector<HardwareInfo> & hardware_info)
{
  std::vector<std::string> missing_state_keys;
  std::vector<std::string> missing_command_keys;
  // Keys are built as component name, slash, interface name, e.g. joint1/position, which matches
  // how the handles are filed.
  auto check = [&](const std::vector<ComponentInfo> & components) {
      for (const auto & component : components) {
        for (const auto & interface : component.state_interfaces) {
          const auto key = component.name + "/" + interface.name;
          // The check tests existence, not availability, so components that are only initialized
          // pass.
          if (!manager.state_interface_exists(key)) {
            missing_state_keys.push_back(key);
          }
        }
        for (const auto & interface : component.command_interfaces) {
          const auto key = component.name + "/" + interface.name;
          if (!manager.command_interface_exists(key)) {
            missing_command_keys.push_back(key);
          }
        }
      }
    };
  for (const auto & hardware : hardware_info) {
    check(hardware.joints);
    check(hardware.sensors);
    check(hardware.gpios);
  }
  // Every missing key is collected first, so one error lists all of them.
  if (missing_state_keys.empty() && missing_command_keys.empty()) {
    return;
  }
  std::string err_msg = "Wrong state or command interface configuration.\n";
  err_msg += "missing state interfaces:\n";
  for (const auto & key : missing_state_keys) {
    err_msg += "' " + key + " '" + "\t";
  }
  err_msg += "\nmissing command interfaces:\n";
  for (const auto & key : missing_command_keys) {
    err_msg += "' " + key + " '" + "\t";
  }
  // The message has a state list and a command list, with keys separated by tabs.
  throw std::runtime_error(err_msg);
}

std::string interfaces_to_string(const std::vector<std::string> & start_interfaces,
  const std::vector<std::string> & stop_interfaces)
{
  // The text is used only in the error logs of prepare_command_mode_switch.
  std::stringstream ss;
  ss << "Start interfaces: " << std::endl << "[" << std::endl;
  for (const auto & name : start_interfaces) {
    ss << "  " << name << std::endl;
  }
  ss << "]" << std::endl;
  ss << "Stop interfaces: " << std::endl << "[" << std::endl;
  for (const auto & name : stop_interfaces) {
    ss << "  " << name << std::endl;
  }
  ss << "]" << std::endl;
  return ss.str();
}

bool is_running(const System & system)
{
  const auto id = system.get_state().id();
  // Command mode switches are sent only to components in inactive or active.
  return id == State::PRIMARY_STATE_INACTIVE || id == State::PRIMARY_STATE_ACTIVE;
}

}  // namespace

ResourceManager::ResourceManager() : resource_storage_(std::make_unique<ResourceStorage>()) {}

ResourceManager::ResourceManager(const std::string & urdf, bool validate_interfaces, bool activate_all)
: resource_storage_(std::make_unique<ResourceStorage>())
{
  // With activate_all, each component is driven through configure and activate right after
  // loading.
  load_urdf(urdf, validate_interfaces);
  if (activate_all) {
    activate_all_components();
  }
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::load_urdf(const std::string & urdf, bool validate_interfaces,
  bool load_and_initialize_components)
{
  // The flag is set before parsing, so it reads true even when the parse throws.
  is_urdf_loaded_ = true;
  const auto hardware_info = parse_control_resources_from_urdf(urdf);
  if (load_and_initialize_components) {
    for (const auto & individual_hardware_info : hardware_info) {
      // Actuator and sensor blocks stop the load. A block of any other type is passed over without
      // a message.
      if (individual_hardware_info.type == "actuator" || individual_hardware_info.type == "sensor") {
        throw std::runtime_error("Hardware '" + individual_hardware_info.name + "' is of type '" +
                individual_hardware_info.type + "': only 'system' components can be loaded on this platform.");
      }
      if (individual_hardware_info.type == "system") {
        // All three locks are taken for each component because loading fills the component list,
        // the interface maps and the claim flags.
        std::scoped_lock guard(resources_lock_, resource_interfaces_lock_, claimed_command_interfaces_lock_);
        resource_storage_->load_system(individual_hardware_info);
      }
    }
  }
  // Validation checks the storage as it stands, so with loading turned off only components
  // imported earlier can satisfy it.
  if (validate_interfaces) {
    validate_storage(*this, hardware_info);
  }
}

bool ResourceManager::is_urdf_already_loaded() const {return is_urdf_loaded_;}

void ResourceManager::import_component(std::unique_ptr<SystemInterface> system,
  const HardwareInfo & hardware_info)
{
  std::scoped_lock guard(resources_lock_, resource_interfaces_lock_, claimed_command_interfaces_lock_);
  resource_storage_->add_system(std::move(system), hardware_info);
}

LoanedStateInterface ResourceManager::claim_state_interface(const std::string & key)
{
  // Availability is required, so a state interface of an unconfigured component cannot be claimed
  // even though it exists.
  if (!state_interface_is_available(key)) {
    throw std::runtime_error(std::string("State interface with key '") + key + "' does not exist");
  }
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  // The loan refers to the std::map node, which stays in place as other keys are added.
  return LoanedStateInterface(resource_storage_->state_interface_map_.at(key));
}

std::vector<std::string> ResourceManager::state_interface_keys() const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  std::vector<std::string> keys;
  for (const auto & item : resource_storage_->state_interface_map_) {
    keys.push_back(item.first);
  }
  return keys;
}

std::vector<std::string> ResourceManager::available_state_interfaces() const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  return resource_storage_->available_state_interfaces_;
}

bool ResourceManager::state_interface_exists(const std::string & key) const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  return resource_storage_->state_interface_map_.count(key) != 0;
}

bool ResourceManager::state_interface_is_available(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  const auto & available = resource_storage_->available_state_interfaces_;
  return std::find(available.begin(), available.end(), name) != available.end();
}

LoanedCommandInterface ResourceManager::claim_command_interface(const std::string & key)
{
  // Only interfaces of configured components can be claimed.
  if (!command_interface_is_available(key)) {
    throw std::runtime_error(std::string("Command interface with '") + key + "' does not exist");
  }
  // The claims lock is held from the check through the mark, so two threads cannot both claim the
  // same key.
  std::lock_guard<std::recursive_mutex> guard_claimed(claimed_command_interfaces_lock_);
  if (command_interface_is_claimed(key)) {
    throw std::runtime_error(std::string("Command interface with '") + key + "' is already claimed");
  }
  resource_storage_->claimed_command_interface_map_[key] = true;
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  // The bound callback carries this manager and the key, so the loan can mark its own key
  // unclaimed again.
  return LoanedCommandInterface(resource_storage_->command_interface_map_.at(key),
           std::bind(&ResourceManager::release_command_interface, this, key));
}

void ResourceManager::release_command_interface(const std::string & key)
{
  std::lock_guard<std::recursive_mutex> guard(claimed_command_interfaces_lock_);
  resource_storage_->claimed_command_interface_map_[key] = false;
}

std::vector<std::string> ResourceManager::command_interface_keys() const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  std::vector<std::string> keys;
  for (const auto & item : resource_storage_->command_interface_map_) {
    keys.push_back(item.first);
  }
  return keys;
}

std::vector<std::string> ResourceManager::available_command_interfaces() const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  return resource_storage_->available_command_interfaces_;
}

bool ResourceManager::command_interface_exists(const std::string & key) const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  return resource_storage_->command_interface_map_.count(key) != 0;
}

bool ResourceManager::command_interface_is_available(const std::string & interface) const
{
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  const auto & available = resource_storage_->available_command_interfaces_;
  return std::find(available.begin(), available.end(), interface) != available.end();
}

bool ResourceManager::command_interface_is_claimed(const std::string & key) const
{
  // An unavailable key reports false before at(), which would throw for a key that was never
  // imported.
  if (!command_interface_is_available(key)) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(claimed_command_interfaces_lock_);
  return resource_storage_->claimed_command_interface_map_.at(key);
}

// Only system components are ever loaded, so the actuator and sensor counts are always 0.
size_t ResourceManager::actuator_components_size() const {return 0;}
size_t ResourceManager::sensor_components_size() const {return 0;}
size_t ResourceManager::system_components_size() const
{
  std::lock_guard<std::recursive_mutex> guard(resources_lock_);
  return resource_storage_->systems_.size();
}

std::unordered_map<std::string, HardwareComponentInfo> ResourceManager::get_components_status()
{
  // The lifecycle states are copied into the info map first, so the returned copy is current.
  std::lock_guard<std::recursive_mutex> guard(resources_lock_);
  for (auto & system : resource_storage_->systems_) {
    resource_storage_->hardware_info_map_[system.get_name()].state = system.get_state();
  }
  return resource_storage_->hardware_info_map_;
}

bool ResourceManager::prepare_command_mode_switch(const std::vector<std::string> & start_interfaces,
  const std::vector<std::string> & stop_interfaces)
{
  // An empty request succeeds without asking any component.
  if (start_interfaces.empty() && stop_interfaces.empty()) {
    return true;
  }
  for (const auto * list : {&start_interfaces, &stop_interfaces}) {
    for (const auto & interface : *list) {
      // Every named interface must be available. For example, start ["joint1/velocity"] of a
      // cleaned-up component is refused before any component is asked.
      if (!command_interface_is_available(interface)) {
        RCLCPP_ERROR(logger(), "Command interface '%s' is not available; the switch is refused.\n%s",
          interface.c_str(), interfaces_to_string(start_interfaces, stop_interfaces).c_str());
        return false;
      }
    }
  }
  std::lock_guard<std::recursive_mutex> guard(resources_lock_);
  bool result = true;
  // Each running component receives both full lists. The loop does not stop at the first refusal,
  // so every component is asked and each refusal is logged.
  for (auto & system : resource_storage_->systems_) {
    if (is_running(system) &&
      system.prepare_command_mode_switch(start_interfaces, stop_interfaces) != return_type::OK)
    {
      RCLCPP_ERROR(logger(), "Component '%s' did not accept command interfaces combination: \n%s",
        system.get_name().c_str(), interfaces_to_string(start_interfaces, stop_interfaces).c_str());
      result = false;
    }
  }
  return result;
}

bool ResourceManager::perform_command_mode_switch(const std::vector<std::string> & start_interfaces,
  const std::vector<std::string> & stop_interfaces)
{
  if (start_interfaces.empty() && stop_interfaces.empty()) {
    return true;
  }
  // Unlike the prepare step, this method does not check availability before calling the
  // components.
  std::lock_guard<std::recursive_mutex> guard(resources_lock_);
  bool result = true;
  for (auto & system : resource_storage_->systems_) {
    if (is_running(system) &&
      system.perform_command_mode_switch(start_interfaces, stop_interfaces) != return_type::OK)
    {
      RCLCPP_ERROR(logger(), "Component '%s' could not perform switch", system.get_name().c_str());
      result = false;
    }
  }
  return result;
}

return_type ResourceManager::set_component_state(const std::string & component_name,
  rclcpp_lifecycle::State & target_state)
{
  // Id 0 is the lifecycle unknown state, so the label decides the target. For example, State(0,
  // "inactive") becomes PRIMARY_STATE_INACTIVE. An unmatched label keeps id 0 and set_state
  // refuses it. The caller's object is changed in place.
  if (target_state.id() == 0) {
    const auto label = target_state.label();
    if (label == lifecycle_state_names::UNCONFIGURED) {
      target_state = rclcpp_lifecycle::State(State::PRIMARY_STATE_UNCONFIGURED, lifecycle_state_names::UNCONFIGURED);
    } else if (label == lifecycle_state_names::INACTIVE) {
      target_state = rclcpp_lifecycle::State(State::PRIMARY_STATE_INACTIVE, lifecycle_state_names::INACTIVE);
    } else if (label == lifecycle_state_names::ACTIVE) {
      target_state = rclcpp_lifecycle::State(State::PRIMARY_STATE_ACTIVE, lifecycle_state_names::ACTIVE);
    } else if (label == lifecycle_state_names::FINALIZED) {
      target_state = rclcpp_lifecycle::State(State::PRIMARY_STATE_FINALIZED, lifecycle_state_names::FINALIZED);
    }
  }

  // Both locks are taken because a transition changes the component and the available lists.
  std::scoped_lock guard(resources_lock_, resource_interfaces_lock_);
  System * system = resource_storage_->find(component_name);
  if (!system) {
    RCLCPP_WARN(logger(), "hardware '%s' is not found", component_name.c_str());
    return return_type::ERROR;
  }
  return resource_storage_->set_state(*system, target_state) ? return_type::OK : return_type::ERROR;
}

bool ResourceManager::shutdown_components()
{
  // As Humble's: the interfaces' lock for the whole pass, then each component's transition, which waits on
  // resources_lock_ for a transition under way on another thread.
  std::lock_guard<std::recursive_mutex> guard(resource_interfaces_lock_);
  bool ok = true;
  for (const auto & name : component_names()) {
    rclcpp_lifecycle::State finalized(State::PRIMARY_STATE_FINALIZED, lifecycle_state_names::FINALIZED);
    // The call comes before && ok, so a failure does not skip the components after it. Every
    // component is still driven toward finalized.
    ok = set_component_state(name, finalized) == return_type::OK && ok;
  }
  return ok;
}

std::vector<std::string> ResourceManager::component_names() const
{
  // Made once by load_urdf or import_component, which run before any transition.
  std::vector<std::string> names;
  // Names come back in load order.
  for (const auto & system : resource_storage_->systems_) {
    names.push_back(system.get_name());
  }
  return names;
}

void ResourceManager::activate_all_components()
{
  std::vector<std::string> names;
  {
    // The names are copied under the lock, and each transition below then takes its own locks.
    std::lock_guard<std::recursive_mutex> guard(resources_lock_);
    names = component_names();
  }
  for (const auto & name : names) {
    rclcpp_lifecycle::State active(State::PRIMARY_STATE_ACTIVE, lifecycle_state_names::ACTIVE);
    // The results are not checked, so one failed activation does not stop the rest.
    set_component_state(name, active);
  }
}

HardwareReadWriteStatus ResourceManager::read(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  // CycleStep is a pointer to a System member function. read and write share one loop by passing
  // &System::read or &System::write.
  return run_cycle(&System::read, time, period);
}

HardwareReadWriteStatus ResourceManager::write(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  return run_cycle(&System::write, time, period);
}

HardwareReadWriteStatus ResourceManager::run_cycle(CycleStep step, const rclcpp::Time & time,
  const rclcpp::Duration & period)
{
  // Both locks at once: shutdown_components holds the interfaces' lock while it waits for resources_lock_.
  std::scoped_lock guard(resources_lock_, resource_interfaces_lock_);
  // The status is reset on each call, so it describes only this cycle.
  read_write_status_.ok = true;
  read_write_status_.failed_hardware_names.clear();
  for (auto & system : resource_storage_->systems_) {
    // Every component is called even after another fails. System returns OK without calling the
    // plug-in when the component is unconfigured or finalized.
    if ((system.*step)(time, period) != return_type::OK) {
      read_write_status_.ok = false;
      read_write_status_.failed_hardware_names.push_back(system.get_name());
      // A failing component's interfaces are withdrawn, so later claims of them throw until it is
      // configured again.
      resource_storage_->make_unavailable(system.get_name());
    }
  }
  // A copy of the member status is returned.
  return read_write_status_;
}

}  // namespace hardware_interface
