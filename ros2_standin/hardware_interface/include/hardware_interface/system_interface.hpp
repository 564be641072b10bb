#ifndef HARDWARE_INTERFACE__SYSTEM_INTERFACE_HPP_
#define HARDWARE_INTERFACE__SYSTEM_INTERFACE_HPP_

#include <string>
#include <vector>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/hardware_info.hpp"
#include "hardware_interface/types/hardware_interface_return_values.hpp"
#include "hardware_interface/types/lifecycle_state_names.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"
#include "rclcpp_lifecycle/state.hpp"

namespace hardware_interface
{

using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;

// The base of a system hardware plug-in: a component with several joints, sensors and gpios that it reads and
// writes together. The resource manager drives it through the System wrapper, which keeps its lifecycle state.
class SystemInterface : public rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface
{
public:
  SystemInterface()
  : lifecycle_state_(rclcpp_lifecycle::State(lifecycle_msgs::msg::State::PRIMARY_STATE_UNKNOWN,
      lifecycle_state_names::UNKNOWN))
  {}

  SystemInterface(const SystemInterface & other) = delete;
  SystemInterface(SystemInterface && other) = default;

  virtual ~SystemInterface() = default;

  // Keeps the hardware description; an override must do the same (or call this).
  virtual CallbackReturn on_init(const HardwareInfo & hardware_info)
  {
    info_ = hardware_info;
    return CallbackReturn::SUCCESS;
  }

  // Called once, right after a successful on_init: the storage the handles point to must stay in place.
  virtual std::vector<StateInterface> export_state_interfaces() = 0;
  virtual std::vector<CommandInterface> export_command_interfaces() = 0;

  virtual return_type prepare_command_mode_switch(const std::vector<std::string> & /*start_interfaces*/,
    const std::vector<std::string> & /*stop_interfaces*/)
  {
    return return_type::OK;
  }

  virtual return_type perform_command_mode_switch(const std::vector<std::string> & /*start_interfaces*/,
    const std::vector<std::string> & /*stop_interfaces*/)
  {
    return return_type::OK;
  }

  virtual return_type read(const rclcpp::Time & time, const rclcpp::Duration & period) = 0;
  virtual return_type write(const rclcpp::Time & time, const rclcpp::Duration & period) = 0;

  virtual std::string get_name() const {return info_.name;}

  const rclcpp_lifecycle::State & get_state() const {return lifecycle_state_;}
  void set_state(const rclcpp_lifecycle::State & new_state) {lifecycle_state_ = new_state;}

protected:
  HardwareInfo info_;
  rclcpp_lifecycle::State lifecycle_state_;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__SYSTEM_INTERFACE_HPP_
