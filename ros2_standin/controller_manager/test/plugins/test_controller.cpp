// A controller that claims the interfaces named in its parameters, records its callbacks and counts its updates
// into its first command interface; "fail_activate" and "fail_update" make those fail.

#include <string>
#include <vector>

#include "controller_interface/controller_interface.hpp"
#include "event_recorder.hpp"
#include "pluginlib/class_list_macros.hpp"

namespace controller_manager_test
{

// Every lifecycle callback and update goes to the shared EventRecorder prefixed by the node name,
// so several instances can be told apart in one list.
class TestController : public controller_interface::ControllerInterface
{
public:
  // Declares the parameters with defaults that claim nothing and never fail. The interface lists
  // themselves are read later, in on_configure.
  controller_interface::CallbackReturn on_init() override
  {
    auto_declare<std::vector<std::string>>("command_interfaces", std::vector<std::string>{});
    auto_declare<std::vector<std::string>>("state_interfaces", std::vector<std::string>{});
    auto_declare<bool>("fail_activate", false);
    auto_declare<bool>("fail_update", false);
    return CallbackReturn::SUCCESS;
  }

  controller_interface::InterfaceConfiguration command_interface_configuration() const override
  {
    // Returns the names captured at the last configure, so changing the command_interfaces
    // parameter has no effect until the controller is configured again.
    return {controller_interface::interface_configuration_type::INDIVIDUAL, command_names_};
  }

  controller_interface::InterfaceConfiguration state_interface_configuration() const override
  {
    return {controller_interface::interface_configuration_type::INDIVIDUAL, state_names_};
  }

  controller_interface::CallbackReturn on_configure(const rclcpp_lifecycle::State &) override
  {
    command_names_ = get_node()->get_parameter("command_interfaces").as_string_array();
    state_names_ = get_node()->get_parameter("state_interfaces").as_string_array();
    record("configure");
    return CallbackReturn::SUCCESS;
  }

  controller_interface::CallbackReturn on_cleanup(const rclcpp_lifecycle::State &) override
  {
    record("cleanup");
    return CallbackReturn::SUCCESS;
  }

  controller_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State &) override
  {
    // The count of assigned command interfaces is recorded before fail_activate is checked, so a
    // failing activation still shows for example "a activate(1)".
    record("activate(" + std::to_string(command_interfaces_.size()) + ")");
    // fail_activate is read on each activation, so it can be set after configure.
    return get_node()->get_parameter("fail_activate").as_bool() ? CallbackReturn::ERROR : CallbackReturn::SUCCESS;
  }

  controller_interface::CallbackReturn on_deactivate(const rclcpp_lifecycle::State &) override
  {
    record("deactivate(" + std::to_string(command_interfaces_.size()) + ")");
    return CallbackReturn::SUCCESS;
  }

  controller_interface::CallbackReturn on_shutdown(const rclcpp_lifecycle::State &) override
  {
    record("shutdown");
    return CallbackReturn::SUCCESS;
  }

  controller_interface::return_type update(const rclcpp::Time &, const rclcpp::Duration & period) override
  {
    // updates_ counts calls from construction on and is never reset; after three updates the first
    // command interface holds 3.0.
    ++updates_;
    // The period is recorded in nanoseconds, e.g. "a update:10000000" for 0.01 s, which lets tests
    // check the period the manager passed in.
    record("update:" + std::to_string(period.nanoseconds()));
    if (!command_interfaces_.empty()) {
      command_interfaces_[0].set_value(static_cast<double>(updates_));
    }
    // fail_update is looked up on every update, so a test can make an already active controller
    // start failing.
    return get_node()->get_parameter("fail_update").as_bool() ? controller_interface::return_type::ERROR :
           controller_interface::return_type::OK;
  }

private:
  void record(const std::string & what)
  {
    EventRecorder::instance().record(std::string(get_node()->get_name()) + " " + what);
  }

  std::vector<std::string> command_names_;
  std::vector<std::string> state_names_;
  unsigned int updates_ = 0;
};

}  // namespace controller_manager_test

// Registers the class with pluginlib so the manager can load it by the name
// "controller_manager_test/TestController".
PLUGINLIB_EXPORT_CLASS(controller_manager_test::TestController, controller_interface::ControllerInterface)
