#ifndef HARDWARE_INTERFACE__RESOURCE_MANAGER_HPP_
#define HARDWARE_INTERFACE__RESOURCE_MANAGER_HPP_

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hardware_interface/hardware_component_info.hpp"
#include "hardware_interface/hardware_info.hpp"
#include "hardware_interface/loaned_command_interface.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "hardware_interface/system_interface.hpp"
#include "hardware_interface/types/hardware_interface_return_values.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_lifecycle/state.hpp"

namespace hardware_interface
{

class ResourceStorage;
class System;

struct HardwareReadWriteStatus
{
  bool ok;
  std::vector<std::string> failed_hardware_names;
};

// Loads the hardware components of a robot description, runs their lifecycles, hands out their interfaces as
// claims and runs their read, write and command-mode switches.
class ResourceManager
{
public:
  ResourceManager();

  // load_urdf(urdf, validate_interfaces), then, with activate_all, every component to active.
  explicit ResourceManager(const std::string & urdf, bool validate_interfaces = true, bool activate_all = false);

  ResourceManager(const ResourceManager &) = delete;
  ~ResourceManager();

  // Creates each <ros2_control> block's plug-in by its class name through pluginlib, initializes it and imports
  // its interfaces at once. With validate_interfaces every interface the description lists must then exist, else
  // std::runtime_error.
  void load_urdf(const std::string & urdf, bool validate_interfaces = true,
    bool load_and_initialize_components = true);
  bool is_urdf_already_loaded() const;

  // State interfaces are shared. Throws std::runtime_error when the key is not available.
  LoanedStateInterface claim_state_interface(const std::string & key);
  std::vector<std::string> state_interface_keys() const;
  std::vector<std::string> available_state_interfaces() const;
  bool state_interface_exists(const std::string & key) const;
  bool state_interface_is_available(const std::string & name) const;

  // One claim per command interface at a time; destroying the loan releases it. Throws std::runtime_error when
  // the key is not available or already claimed.
  LoanedCommandInterface claim_command_interface(const std::string & key);
  std::vector<std::string> command_interface_keys() const;
  std::vector<std::string> available_command_interfaces() const;
  bool command_interface_exists(const std::string & key) const;
  bool command_interface_is_available(const std::string & interface) const;
  bool command_interface_is_claimed(const std::string & key) const;

  size_t actuator_components_size() const;
  size_t sensor_components_size() const;
  size_t system_components_size() const;

  // Adds a component that was made elsewhere (initialized here, as load_urdf does).
  void import_component(std::unique_ptr<SystemInterface> system, const HardwareInfo & hardware_info);

  std::unordered_map<std::string, HardwareComponentInfo> get_components_status();

  // Asks every inactive or active system (with the full lists) whether it accepts the switch. False when a listed
  // interface is not available or a system refuses. Empty lists: true without asking.
  bool prepare_command_mode_switch(const std::vector<std::string> & start_interfaces,
    const std::vector<std::string> & stop_interfaces);
  bool perform_command_mode_switch(const std::vector<std::string> & start_interfaces,
    const std::vector<std::string> & stop_interfaces);

  // Moves a component through the transitions that lead to target_state. A target with id 0 is looked up by its
  // label. ERROR for an unknown component or a transition that did not reach its state.
  return_type set_component_state(const std::string & component_name, rclcpp_lifecycle::State & target_state);

  void activate_all_components();

  // Every component to finalized (the controller manager's pre-shutdown callback). Holds the interfaces' lock
  // throughout; each transition waits for one under way on another thread. False when one did not succeed.
  bool shutdown_components();

  // A component whose read (write) is not OK is listed and its interfaces become unavailable.
  HardwareReadWriteStatus read(const rclcpp::Time & time, const rclcpp::Duration & period);
  HardwareReadWriteStatus write(const rclcpp::Time & time, const rclcpp::Duration & period);

private:
  void release_command_interface(const std::string & key);
  std::vector<std::string> component_names() const;

  using CycleStep = return_type (System::*)(const rclcpp::Time &, const rclcpp::Duration &);
  HardwareReadWriteStatus run_cycle(CycleStep step, const rclcpp::Time & time, const rclcpp::Duration & period);

  mutable std::recursive_mutex resource_interfaces_lock_;
  mutable std::recursive_mutex claimed_command_interfaces_lock_;
  mutable std::recursive_mutex resources_lock_;
  std::unique_ptr<ResourceStorage> resource_storage_;
  HardwareReadWriteStatus read_write_status_;
  bool is_urdf_loaded_ = false;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__RESOURCE_MANAGER_HPP_
