#ifndef CONTROLLER_MANAGER__CONTROLLER_MANAGER_HPP_
#define CONTROLLER_MANAGER__CONTROLLER_MANAGER_HPP_

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "controller_interface/controller_interface.hpp"
#include "controller_interface/controller_interface_base.hpp"
#include "controller_manager/loaded_controller.hpp"
#include "controller_manager_msgs/srv/configure_controller.hpp"
#include "controller_manager_msgs/srv/list_controller_types.hpp"
#include "controller_manager_msgs/srv/list_controllers.hpp"
#include "controller_manager_msgs/srv/list_hardware_components.hpp"
#include "controller_manager_msgs/srv/list_hardware_interfaces.hpp"
#include "controller_manager_msgs/srv/load_controller.hpp"
#include "controller_manager_msgs/srv/reload_controller_libraries.hpp"
#include "controller_manager_msgs/srv/set_hardware_component_state.hpp"
#include "controller_manager_msgs/srv/switch_controller.hpp"
#include "controller_manager_msgs/srv/unload_controller.hpp"
#include "hardware_interface/resource_manager.hpp"
#include "pluginlib/class_loader.hpp"
#include "rclcpp/executor.hpp"
#include "rclcpp/node.hpp"
#include "std_msgs/msg/string.hpp"

namespace controller_manager
{

rclcpp::NodeOptions get_cm_node_options();

// Loads controllers, configures them, switches them with the hardware's command modes, and runs the cycle
// read -> update -> write that a real-time loop calls. Services and lifecycle transitions other than
// activation and deactivation run on the executor's threads; activation and deactivation run inside update().
class ControllerManager : public rclcpp::Node
{
public:
  static constexpr bool kWaitForAllResources = false;
  static constexpr auto kInfiniteTimeout = 0;

  ControllerManager(std::unique_ptr<hardware_interface::ResourceManager> resource_manager,
    std::shared_ptr<rclcpp::Executor> executor, const std::string & manager_node_name = "controller_manager",
    const std::string & namespace_ = "", const rclcpp::NodeOptions & options = get_cm_node_options());

  ControllerManager(std::shared_ptr<rclcpp::Executor> executor,
    const std::string & manager_node_name = "controller_manager", const std::string & namespace_ = "",
    const rclcpp::NodeOptions & options = get_cm_node_options());

  virtual ~ControllerManager();

  void robot_description_callback(const std_msgs::msg::String & msg);

  // Loads the hardware of the URDF and brings each component to its initial state. Throws std::runtime_error.
  void init_resource_manager(const std::string & robot_description);

  controller_interface::ControllerInterfaceBaseSharedPtr load_controller(const std::string & controller_name,
    const std::string & controller_type);

  // The type comes from the parameter "<controller_name>.type".
  controller_interface::ControllerInterfaceBaseSharedPtr load_controller(const std::string & controller_name);

  controller_interface::return_type unload_controller(const std::string & controller_name);

  std::vector<LoadedController> get_loaded_controllers() const;

  template<typename T, typename std::enable_if<std::is_convertible<
      T *, controller_interface::ControllerInterfaceBase *>::value, T>::type * = nullptr>
  controller_interface::ControllerInterfaceBaseSharedPtr add_controller(std::shared_ptr<T> controller,
    const std::string & controller_name, const std::string & controller_type)
  {
    LoadedController loaded;
    loaded.c = controller;
    loaded.info.name = controller_name;
    loaded.info.type = controller_type;
    return add_controller_impl(loaded);
  }

  controller_interface::return_type configure_controller(const std::string & controller_name);

  // Waits until the real-time loop has carried out the switch, at most `timeout` (0: one second).
  controller_interface::return_type switch_controller(const std::vector<std::string> & activate_controllers,
    const std::vector<std::string> & deactivate_controllers, int strictness,
    bool activate_asap = kWaitForAllResources,
    const rclcpp::Duration & timeout = rclcpp::Duration::from_nanoseconds(kInfiniteTimeout));

  void read(const rclcpp::Time & time, const rclcpp::Duration & period);
  controller_interface::return_type update(const rclcpp::Time & time, const rclcpp::Duration & period);
  void write(const rclcpp::Time & time, const rclcpp::Duration & period);

  unsigned int get_update_rate() const;

protected:
  void init_services();

  controller_interface::ControllerInterfaceBaseSharedPtr add_controller_impl(const LoadedController & controller);

  void manage_switch();
  void deactivate_controllers();
  void activate_controllers();
  void clear_requests();

  void list_controllers_srv_cb(const std::shared_ptr<controller_manager_msgs::srv::ListControllers::Request>,
    std::shared_ptr<controller_manager_msgs::srv::ListControllers::Response> response);
  void list_controller_types_srv_cb(
    const std::shared_ptr<controller_manager_msgs::srv::ListControllerTypes::Request>,
    std::shared_ptr<controller_manager_msgs::srv::ListControllerTypes::Response> response);
  void load_controller_service_cb(const std::shared_ptr<controller_manager_msgs::srv::LoadController::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::LoadController::Response> response);
  void configure_controller_service_cb(
    const std::shared_ptr<controller_manager_msgs::srv::ConfigureController::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::ConfigureController::Response> response);
  void reload_controller_libraries_service_cb(
    const std::shared_ptr<controller_manager_msgs::srv::ReloadControllerLibraries::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::ReloadControllerLibraries::Response> response);
  void switch_controller_service_cb(
    const std::shared_ptr<controller_manager_msgs::srv::SwitchController::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::SwitchController::Response> response);
  void unload_controller_service_cb(
    const std::shared_ptr<controller_manager_msgs::srv::UnloadController::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::UnloadController::Response> response);
  void list_hardware_components_srv_cb(
    const std::shared_ptr<controller_manager_msgs::srv::ListHardwareComponents::Request>,
    std::shared_ptr<controller_manager_msgs::srv::ListHardwareComponents::Response> response);
  void list_hardware_interfaces_srv_cb(
    const std::shared_ptr<controller_manager_msgs::srv::ListHardwareInterfaces::Request>,
    std::shared_ptr<controller_manager_msgs::srv::ListHardwareInterfaces::Response> response);
  void set_hardware_component_state_srv_cb(
    const std::shared_ptr<controller_manager_msgs::srv::SetHardwareComponentState::Request> request,
    std::shared_ptr<controller_manager_msgs::srv::SetHardwareComponentState::Response> response);

  std::unique_ptr<hardware_interface::ResourceManager> resource_manager_;
  unsigned int update_loop_counter_ = 0;
  unsigned int update_rate_ = 100;

private:
  void init_controller_manager();
  // The description from the parameter (loaded at once) or, without one, from the topic later.
  void init_robot_description();
  // Deactivates the controllers and finalizes the hardware while the process shuts down.
  void shutdown_controllers_and_hardware();
  void shutdown_controllers();
  std::vector<std::string> get_command_interface_names(
    const controller_interface::ControllerInterfaceBase & controller) const;
  std::vector<std::string> get_state_interface_names(
    const controller_interface::ControllerInterfaceBase & controller) const;
  rclcpp::NodeOptions controller_node_options(const std::string & controller_name) const;
  std::vector<std::string> controller_params_files(const std::string & controller_name);
  std::vector<LoadedController>::iterator find_controller(const std::string & name);
  void set_rt_active(std::vector<LoadedController>::iterator controller, bool active);

  std::shared_ptr<rclcpp::Executor> executor_;
  std::shared_ptr<pluginlib::ClassLoader<controller_interface::ControllerInterface>> loader_;

  // Serialises the service callbacks (each takes it first, as in Humble).
  std::mutex services_lock_;
  // Serialises the non-real-time operations on the controllers (services and the calls of the public API).
  mutable std::recursive_mutex controllers_lock_;
  // Guards the controller list against the real-time loop; held by update() for its whole pass, and by the
  // other side only for short changes of the list.
  mutable std::mutex rt_controllers_mutex_;
  std::vector<LoadedController> controllers_;
  // Whether each controller of controllers_ (same index) is active, as the real-time loop switched it: update()
  // reads these rather than the controllers' lifecycle states, which other threads change while configuring.
  std::vector<bool> rt_active_;
  std::map<std::string, std::vector<std::string>> controller_params_files_;

  struct SwitchParams
  {
    bool do_switch = false;
    int strictness = 0;
    bool activate_asap = false;
    std::mutex mutex;
    std::condition_variable cv;
  };
  SwitchParams switch_params_;

  std::vector<std::string> activate_request_, deactivate_request_;
  std::vector<std::string> activate_command_interface_request_, deactivate_command_interface_request_;

  std::string robot_description_;
  bool services_initialized_ = false;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr robot_description_subscription_;
  rclcpp::CallbackGroup::SharedPtr best_effort_callback_group_;
  rclcpp::PreShutdownCallbackHandle shutdown_callback_handle_;

  rclcpp::Service<controller_manager_msgs::srv::ListControllers>::SharedPtr list_controllers_service_;
  rclcpp::Service<controller_manager_msgs::srv::ListControllerTypes>::SharedPtr list_controller_types_service_;
  rclcpp::Service<controller_manager_msgs::srv::LoadController>::SharedPtr load_controller_service_;
  rclcpp::Service<controller_manager_msgs::srv::ConfigureController>::SharedPtr configure_controller_service_;
  rclcpp::Service<controller_manager_msgs::srv::ReloadControllerLibraries>::SharedPtr
    reload_controller_libraries_service_;
  rclcpp::Service<controller_manager_msgs::srv::SwitchController>::SharedPtr switch_controller_service_;
  rclcpp::Service<controller_manager_msgs::srv::UnloadController>::SharedPtr unload_controller_service_;
  rclcpp::Service<controller_manager_msgs::srv::ListHardwareComponents>::SharedPtr
    list_hardware_components_service_;
  rclcpp::Service<controller_manager_msgs::srv::ListHardwareInterfaces>::SharedPtr
    list_hardware_interfaces_service_;
  rclcpp::Service<controller_manager_msgs::srv::SetHardwareComponentState>::SharedPtr
    set_hardware_component_state_service_;
};

}  // namespace controller_manager

#endif  // CONTROLLER_MANAGER__CONTROLLER_MANAGER_HPP_
