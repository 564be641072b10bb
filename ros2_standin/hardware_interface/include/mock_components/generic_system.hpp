#ifndef MOCK_COMPONENTS__GENERIC_SYSTEM_HPP_
#define MOCK_COMPONENTS__GENERIC_SYSTEM_HPP_

#include <string>
#include <vector>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/hardware_info.hpp"
#include "hardware_interface/system_interface.hpp"
#include "hardware_interface/types/hardware_interface_return_values.hpp"

namespace mock_components
{

// A system without hardware: it exports every interface its description lists (joints, sensors, gpios) and on
// each read copies every command that has been set to the state interface of the same name. States start at
// their initial_value (else 0), commands unset (NaN) unless an initial_value is given.
class GenericSystem : public hardware_interface::SystemInterface
{
public:
  hardware_interface::CallbackReturn on_init(const hardware_interface::HardwareInfo & info) override;
  std::vector<hardware_interface::StateInterface> export_state_interfaces() override;
  std::vector<hardware_interface::CommandInterface> export_command_interfaces() override;
  hardware_interface::return_type read(const rclcpp::Time & time, const rclcpp::Duration & period) override;
  hardware_interface::return_type write(const rclcpp::Time & time, const rclcpp::Duration & period) override;

private:
  struct Value
  {
    std::string prefix;
    std::string name;
    double value;
  };

  // Sized once in on_init: the exported handles point into these.
  std::vector<Value> states_;
  std::vector<Value> commands_;
  // For each command, the index of the state of the same full name (or -1).
  std::vector<int> mirrored_state_;
};

}  // namespace mock_components

#endif  // MOCK_COMPONENTS__GENERIC_SYSTEM_HPP_
