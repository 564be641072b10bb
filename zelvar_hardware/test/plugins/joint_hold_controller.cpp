// A controller for the controller-manager tests: claims the command interfaces named in "command_interfaces" and
// the position state of the same joints, and commands, every update, the pose it found at activation plus
// "offset" on the first joint (ramped over "ramp_seconds").
#include <string>
#include <vector>

#include "controller_interface/controller_interface.hpp"
#include "pluginlib/class_list_macros.hpp"

namespace zelvar_hardware_test
{

class JointHoldController : public controller_interface::ControllerInterface
{
public:
  controller_interface::CallbackReturn on_init() override
  {
    // joints and interface are read only in on_configure, so changes take effect at the next
    // configure. offset and ramp_seconds are read on every update and can change while the
    // controller is active.
    auto_declare<std::vector<std::string>>("joints", std::vector<std::string>{});
    auto_declare<std::string>("interface", "position");
    auto_declare<double>("offset", 0.0);
    auto_declare<double>("ramp_seconds", 0.5);
    return CallbackReturn::SUCCESS;
  }

  controller_interface::InterfaceConfiguration command_interface_configuration() const override
  {
    std::vector<std::string> names;
    // There is one name "joint/interface" per joint, in the order of joints_. An empty joints list
    // claims no command interfaces.
    for (const auto & j : joints_) {
      names.push_back(j + "/" + interface_);
    }
    return {controller_interface::interface_configuration_type::INDIVIDUAL, names};
  }

  controller_interface::InterfaceConfiguration state_interface_configuration() const override
  {
    std::vector<std::string> names;
    for (const auto & j : joints_) {
      names.push_back(j + "/position");
    }
    return {controller_interface::interface_configuration_type::INDIVIDUAL, names};
  }

  controller_interface::CallbackReturn on_configure(const rclcpp_lifecycle::State &) override
  {
    joints_ = get_node()->get_parameter("joints").as_string_array();
    interface_ = get_node()->get_parameter("interface").as_string();
    return CallbackReturn::SUCCESS;
  }

  controller_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State &) override
  {
    // The pose is taken in the order state_interfaces_ holds the values. elapsed_ is reset so that
    // each activation ramps the offset from zero again.
    start_.clear();
    for (const auto & s : state_interfaces_) {
      start_.push_back(s.get_value());
    }
    elapsed_ = 0.0;
    return CallbackReturn::SUCCESS;
  }

  controller_interface::return_type update(const rclcpp::Time &, const rclcpp::Duration & period) override
  {
    elapsed_ += period.seconds();
    const double ramp = get_node()->get_parameter("ramp_seconds").as_double();
    // share is the part of the ramp done. With ramp_seconds 0.5, after 0.25 s share is 0.5, so an
    // offset of 0.2 commands 0.1. A ramp of zero or less applies the full offset from the first
    // update.
    const double share = ramp > 0.0 ? std::min(1.0, elapsed_ / ramp) : 1.0;
    const double offset = get_node()->get_parameter("offset").as_double() * share;
    for (std::size_t i = 0; i < command_interfaces_.size(); ++i) {
      // Only position commands start from the activation pose. Velocity or effort commands start
      // from 0, so they carry the offset on the first joint and 0 on the rest. The bound on i
      // keeps a shorter start_ in range.
      const double base = interface_ == "position" && i < start_.size() ? start_[i] : 0.0;
      command_interfaces_[i].set_value(base + (i == 0 ? offset : 0.0));
    }
    return controller_interface::return_type::OK;
  }

private:
  std::vector<std::string> joints_;
  std::string interface_ = "position";
  std::vector<double> start_;
  double elapsed_ = 0.0;
};

}  // namespace zelvar_hardware_test

// This registers the class with pluginlib so the controller manager can load it by name.
PLUGINLIB_EXPORT_CLASS(zelvar_hardware_test::JointHoldController, controller_interface::ControllerInterface)
