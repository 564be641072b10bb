// A system plug-in for tests: its callbacks answer as scripted, and it counts reads, writes and mode switches.
#ifndef SCRIPTED_SYSTEM_HPP_
#define SCRIPTED_SYSTEM_HPP_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hardware_interface/system_interface.hpp"

namespace test_systems
{

using hardware_interface::CallbackReturn;
using hardware_interface::return_type;

// The test fills in the answers before the run and reads the counters afterwards. It is held
// through shared_ptr, so the test keeps it after the plug-in is handed to its owner.
struct Script
{
  std::map<std::string, CallbackReturn> callbacks;  // "configure", "activate", ... ; SUCCESS if absent
  return_type read = return_type::OK;
  return_type write = return_type::OK;
  return_type prepare = return_type::OK;
  return_type perform = return_type::OK;

  // Each counter goes up once per call to the matching method, whatever answer is returned.
  int reads = 0;
  int writes = 0;
  int prepares = 0;
  int performs = 0;
  // Only the most recent prepare call sets these; perform_command_mode_switch does not record its
  // lists.
  std::vector<std::string> last_start;
  std::vector<std::string> last_stop;
  // Lifecycle callback names in call order, including those answered with the default SUCCESS.
  std::vector<std::string> called;
};

// One joint per hardware-description joint with position command and state; the script is shared with the test.
class ScriptedSystem : public hardware_interface::SystemInterface
{
public:
  explicit ScriptedSystem(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  CallbackReturn on_init(const hardware_interface::HardwareInfo & info) override
  {
    // The base on_init keeps info in info_, which both export methods read.
    SystemInterface::on_init(info);
    // Two slots per joint, with the state at the even index and the command at the odd one; with
    // two joints, joint 1 uses slots 2 and 3. The exports hand out pointers into this vector, so
    // it must not be resized after exporting.
    values_.assign(info.joints.size() * 2, 0.0);
    return answer("init");
  }
  CallbackReturn on_configure(const rclcpp_lifecycle::State &) override {return answer("configure");}
  CallbackReturn on_cleanup(const rclcpp_lifecycle::State &) override {return answer("cleanup");}
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State &) override {return answer("shutdown");}
  CallbackReturn on_activate(const rclcpp_lifecycle::State &) override {return answer("activate");}
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State &) override {return answer("deactivate");}
  CallbackReturn on_error(const rclcpp_lifecycle::State &) override {return answer("error");}

  std::vector<hardware_interface::StateInterface> export_state_interfaces() override
  {
    std::vector<hardware_interface::StateInterface> interfaces;
    for (size_t i = 0; i < info_.joints.size(); ++i) {
      interfaces.emplace_back(info_.joints[i].name, "position", &values_[2 * i]);
    }
    return interfaces;
  }

  std::vector<hardware_interface::CommandInterface> export_command_interfaces() override
  {
    std::vector<hardware_interface::CommandInterface> interfaces;
    for (size_t i = 0; i < info_.joints.size(); ++i) {
      interfaces.emplace_back(info_.joints[i].name, "position", &values_[2 * i + 1]);
    }
    return interfaces;
  }

  return_type prepare_command_mode_switch(const std::vector<std::string> & start,
    const std::vector<std::string> & stop) override
  {
    ++script_->prepares;
    script_->last_start = start;
    script_->last_stop = stop;
    return script_->prepare;
  }

  return_type perform_command_mode_switch(const std::vector<std::string> &,
    const std::vector<std::string> &) override
  {
    ++script_->performs;
    return script_->perform;
  }

  return_type read(const rclcpp::Time &, const rclcpp::Duration &) override
  {
    ++script_->reads;
    return script_->read;
  }

  return_type write(const rclcpp::Time &, const rclcpp::Duration &) override
  {
    ++script_->writes;
    return script_->write;
  }

private:
  // Records the name before the lookup, so `called` lists callbacks answered by default too; a
  // name missing from the map answers SUCCESS.
  CallbackReturn answer(const std::string & name)
  {
    script_->called.push_back(name);
    auto it = script_->callbacks.find(name);
    return it == script_->callbacks.end() ? CallbackReturn::SUCCESS : it->second;
  }

  std::shared_ptr<Script> script_;
  std::vector<double> values_;
};

// Builds a HardwareInfo by hand with a single joint that lists no interfaces; the class type names
// this test plug-in.
inline hardware_interface::HardwareInfo one_joint_info(const std::string & name, const std::string & joint)
{
  hardware_interface::HardwareInfo info;
  info.name = name;
  info.type = "system";
  info.hardware_class_type = "test_systems/ScriptedSystem";
  hardware_interface::ComponentInfo component;
  component.name = joint;
  component.type = "joint";
  info.joints.push_back(component);
  return info;
}

}  // namespace test_systems

#endif  // SCRIPTED_SYSTEM_HPP_
