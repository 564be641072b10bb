#ifndef HARDWARE_INTERFACE__SYSTEM_HPP_
#define HARDWARE_INTERFACE__SYSTEM_HPP_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/hardware_info.hpp"
#include "hardware_interface/system_interface.hpp"
#include "hardware_interface/types/hardware_interface_return_values.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_lifecycle/state.hpp"

namespace hardware_interface
{

// Runs a system plug-in's lifecycle: each transition acts only from the state it leaves (otherwise it does
// nothing) and sets the plug-in's state from the callback's result. Exceptions from the plug-in pass through.
class System final
{
public:
  System() = default;
  explicit System(std::unique_ptr<SystemInterface> impl);
  System(System && other) = default;
  ~System() = default;

  const rclcpp_lifecycle::State & initialize(const HardwareInfo & system_info);
  const rclcpp_lifecycle::State & configure();
  const rclcpp_lifecycle::State & cleanup();
  const rclcpp_lifecycle::State & shutdown();
  const rclcpp_lifecycle::State & activate();
  const rclcpp_lifecycle::State & deactivate();
  // on_error: back to unconfigured on SUCCESS, finalized otherwise.
  const rclcpp_lifecycle::State & error();

  std::vector<StateInterface> export_state_interfaces();
  std::vector<CommandInterface> export_command_interfaces();

  return_type prepare_command_mode_switch(const std::vector<std::string> & start_interfaces,
    const std::vector<std::string> & stop_interfaces);
  return_type perform_command_mode_switch(const std::vector<std::string> & start_interfaces,
    const std::vector<std::string> & stop_interfaces);

  std::string get_name() const;
  const rclcpp_lifecycle::State & get_state() const;

  // The plug-in is read and written while inactive or active. Unconfigured or finalized: OK without a call.
  // An ERROR from the plug-in runs error() and is returned.
  return_type read(const rclcpp::Time & time, const rclcpp::Duration & period);
  return_type write(const rclcpp::Time & time, const rclcpp::Duration & period);

private:
  void apply(CallbackReturn result, uint8_t on_success, std::optional<uint8_t> on_failure);
  template<typename Operation>
  return_type cycle(Operation && operation);

  std::unique_ptr<SystemInterface> impl_;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__SYSTEM_HPP_
