// A system that records its cycle and mode-switch calls. The hardware parameter "refuse_prepare_for" names a
// command interface whose start it refuses in prepare_command_mode_switch; "fail_init" makes on_init log its text
// at fatal level and fail. "hold_activation_until" makes on_activate record "activation begun" and return only once
// an event of that name has been recorded (30 s at most).

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "event_recorder.hpp"
#include "hardware_interface/system_interface.hpp"
#include "hardware_interface/types/hardware_interface_return_values.hpp"
#include "pluginlib/class_list_macros.hpp"
#include "rclcpp/logging.hpp"

namespace controller_manager_test
{

// Each joint owns two slots of values_: index 2*i backs its position state interface and 2*i+1 its
// position command interface, so state and command never share storage.
class RecordingSystem : public hardware_interface::SystemInterface
{
public:
  hardware_interface::CallbackReturn on_init(const hardware_interface::HardwareInfo & info) override
  {
    // The base class fills info_ from the description; the test parameters are read only after it
    // succeeds.
    if (hardware_interface::SystemInterface::on_init(info) != hardware_interface::CallbackReturn::SUCCESS) {
      return hardware_interface::CallbackReturn::ERROR;
    }
    auto fail = info_.hardware_parameters.find("fail_init");
    if (fail != info_.hardware_parameters.end()) {
      // The text goes through "%s" so that any '%' in the parameter is printed as written.
      // Returning ERROR makes the component's initialization fail.
      RCLCPP_FATAL(rclcpp::get_logger("RecordingSystem"), "%s", fail->second.c_str());
      return hardware_interface::CallbackReturn::ERROR;
    }
    auto refused = info_.hardware_parameters.find("refuse_prepare_for");
    if (refused != info_.hardware_parameters.end()) {
      refuse_prepare_for_ = refused->second;
    }
    auto hold = info_.hardware_parameters.find("hold_activation_until");
    if (hold != info_.hardware_parameters.end()) {
      hold_activation_until_ = hold->second;
    }
    // Sized once here, before export, because the exported interfaces keep raw pointers into this
    // vector; three joints give 6 slots.
    values_.resize(info_.joints.size() * 2, 0.0);
    return hardware_interface::CallbackReturn::SUCCESS;
  }

  hardware_interface::CallbackReturn on_activate(const rclcpp_lifecycle::State &) override
  {
    if (hold_activation_until_.empty()) {
      return hardware_interface::CallbackReturn::SUCCESS;
    }
    // Recorded before waiting so that a test can tell the activation is in progress. The loop
    // polls every millisecond, copying all event names each time. It returns SUCCESS whether the
    // awaited name appeared or the 30 s ran out.
    EventRecorder::instance().record("activation begun");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto names = EventRecorder::instance().names();
      if (std::find(names.begin(), names.end(), hold_activation_until_) != names.end()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return hardware_interface::CallbackReturn::SUCCESS;
  }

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

  hardware_interface::return_type prepare_command_mode_switch(const std::vector<std::string> & start,
    const std::vector<std::string> & stop) override
  {
    // Recorded before the refusal check, so a refused prepare still leaves a trace. With start
    // {"j3/position"} and stop {"j1/position"} the text is "prepare j3/position / j1/position".
    EventRecorder::instance().record("prepare " + join(start) + " / " + join(stop));
    // One refused name in start fails the whole request; names in stop are never refused.
    for (const auto & name : start) {
      if (name == refuse_prepare_for_) {
        return hardware_interface::return_type::ERROR;
      }
    }
    return hardware_interface::return_type::OK;
  }

  hardware_interface::return_type perform_command_mode_switch(const std::vector<std::string> & start,
    const std::vector<std::string> & stop) override
  {
    EventRecorder::instance().record("perform " + join(start) + " / " + join(stop));
    return hardware_interface::return_type::OK;
  }

  // read and write only record, which lets tests see where hardware access falls within a cycle.
  hardware_interface::return_type read(const rclcpp::Time &, const rclcpp::Duration &) override
  {
    EventRecorder::instance().record("read");
    return hardware_interface::return_type::OK;
  }

  hardware_interface::return_type write(const rclcpp::Time &, const rclcpp::Duration &) override
  {
    EventRecorder::instance().record("write");
    return hardware_interface::return_type::OK;
  }

private:
  // Joins with commas and no spaces: {"j1/position","j2/position"} gives
  // "j1/position,j2/position". An empty list gives "", so an empty start yields "prepare  / ..."
  // with two spaces.
  static std::string join(const std::vector<std::string> & names)
  {
    std::string out;
    for (const auto & name : names) {
      out += (out.empty() ? "" : ",") + name;
    }
    return out;
  }

  std::string refuse_prepare_for_;
  std::string hold_activation_until_;
  std::vector<double> values_;
};

}  // namespace controller_manager_test

// Registers the class with pluginlib as a SystemInterface, so the description's <plugin> element
// can name it.
PLUGINLIB_EXPORT_CLASS(controller_manager_test::RecordingSystem, hardware_interface::SystemInterface)
