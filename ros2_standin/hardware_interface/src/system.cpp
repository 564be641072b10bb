/*
 * Wraps a SystemInterface plug-in and drives it through the lifecycle state machine; the plug-in
 * holds the current state (get_state/set_state), and System keeps none of its own. Each transition
 * method checks the plug-in's state id and calls the matching on_* callback only from the state it
 * allows. apply() then maps the callback result to the next state, falling back to error() when
 * there is no failure state. read and write go through cycle(), which runs them only while
 * INACTIVE or ACTIVE and calls error() when they report ERROR. Exports, mode switches and the name
 * are forwarded unchanged.
 */
#include "hardware_interface/system.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "hardware_interface/types/lifecycle_state_names.hpp"
#include "lifecycle_msgs/msg/state.hpp"

namespace hardware_interface
{

using lifecycle_msgs::msg::State;

namespace
{

// Pairs an id with its state name; any id other than the four primary ones yields UNKNOWN, so
// state(99) gives PRIMARY_STATE_UNKNOWN with the UNKNOWN name.
rclcpp_lifecycle::State state(uint8_t id)
{
  switch (id) {
    case State::PRIMARY_STATE_UNCONFIGURED:
      return rclcpp_lifecycle::State(id, lifecycle_state_names::UNCONFIGURED);
    case State::PRIMARY_STATE_INACTIVE:
      return rclcpp_lifecycle::State(id, lifecycle_state_names::INACTIVE);
    case State::PRIMARY_STATE_ACTIVE:
      return rclcpp_lifecycle::State(id, lifecycle_state_names::ACTIVE);
    case State::PRIMARY_STATE_FINALIZED:
      return rclcpp_lifecycle::State(id, lifecycle_state_names::FINALIZED);
    default:
      return rclcpp_lifecycle::State(State::PRIMARY_STATE_UNKNOWN, lifecycle_state_names::UNKNOWN);
  }
}

}  // namespace

System::System(std::unique_ptr<SystemInterface> impl) : impl_(std::move(impl)) {}

// Acts only while UNKNOWN, so a second call after a success returns UNCONFIGURED without calling
// on_init again; FAILURE and ERROR both finalize.
const rclcpp_lifecycle::State & System::initialize(const HardwareInfo & system_info)
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_UNKNOWN) {
    switch (impl_->on_init(system_info)) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_UNCONFIGURED));
        break;
      case CallbackReturn::FAILURE:
      case CallbackReturn::ERROR:
        impl_->set_state(state(State::PRIMARY_STATE_FINALIZED));
        break;
    }
  }
  return impl_->get_state();
}

// Moves the plug-in to the state its callback's result leads to. Without a failure state a FAILURE is handled as
// an ERROR: through error().
void System::apply(CallbackReturn result, uint8_t on_success, std::optional<uint8_t> on_failure)
{
  if (result == CallbackReturn::SUCCESS) {
    impl_->set_state(state(on_success));
  } else if (result == CallbackReturn::FAILURE && on_failure) {
    impl_->set_state(state(*on_failure));
  } else {
    error();
  }
}

const rclcpp_lifecycle::State & System::configure()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_UNCONFIGURED) {
    // From UNCONFIGURED: SUCCESS leads to INACTIVE and FAILURE stays UNCONFIGURED. ERROR goes to
    // error(), whose on_error answer leads to UNCONFIGURED or FINALIZED.
    apply(impl_->on_configure(impl_->get_state()), State::PRIMARY_STATE_INACTIVE, State::PRIMARY_STATE_UNCONFIGURED);
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::cleanup()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_INACTIVE) {
    // Cleanup has no failure state, so a FAILURE from on_cleanup runs error() just as an ERROR
    // does.
    apply(impl_->on_cleanup(impl_->get_state()), State::PRIMARY_STATE_UNCONFIGURED, std::nullopt);
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::shutdown()
{
  const auto id = impl_->get_state().id();
  // Allowed from UNCONFIGURED, INACTIVE or ACTIVE; a repeated shutdown once FINALIZED does not
  // call on_shutdown.
  if (id != State::PRIMARY_STATE_UNKNOWN && id != State::PRIMARY_STATE_FINALIZED) {
    apply(impl_->on_shutdown(impl_->get_state()), State::PRIMARY_STATE_FINALIZED, std::nullopt);
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::activate()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_INACTIVE) {
    // A failed activation keeps the plug-in INACTIVE, just as a failed deactivation keeps it
    // ACTIVE.
    apply(impl_->on_activate(impl_->get_state()), State::PRIMARY_STATE_ACTIVE, State::PRIMARY_STATE_INACTIVE);
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::deactivate()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_ACTIVE) {
    apply(impl_->on_deactivate(impl_->get_state()), State::PRIMARY_STATE_INACTIVE, State::PRIMARY_STATE_ACTIVE);
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::error()
{
  // Runs from every state except UNKNOWN, FINALIZED included, so a SUCCESS from on_error moves a
  // finalized plug-in back to UNCONFIGURED.
  if (impl_->get_state().id() != State::PRIMARY_STATE_UNKNOWN) {
    switch (impl_->on_error(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_UNCONFIGURED));
        break;
      case CallbackReturn::FAILURE:
      case CallbackReturn::ERROR:
        impl_->set_state(state(State::PRIMARY_STATE_FINALIZED));
        break;
    }
  }
  return impl_->get_state();
}

std::vector<StateInterface> System::export_state_interfaces() {return impl_->export_state_interfaces();}
std::vector<CommandInterface> System::export_command_interfaces() {return impl_->export_command_interfaces();}

return_type System::prepare_command_mode_switch(const std::vector<std::string> & start_interfaces,
  const std::vector<std::string> & stop_interfaces)
{
  return impl_->prepare_command_mode_switch(start_interfaces, stop_interfaces);
}

return_type System::perform_command_mode_switch(const std::vector<std::string> & start_interfaces,
  const std::vector<std::string> & stop_interfaces)
{
  return impl_->perform_command_mode_switch(start_interfaces, stop_interfaces);
}

std::string System::get_name() const {return impl_->get_name();}
const rclcpp_lifecycle::State & System::get_state() const {return impl_->get_state();}

namespace
{
bool needs_no_action(uint8_t id)
{
  return id == State::PRIMARY_STATE_UNCONFIGURED || id == State::PRIMARY_STATE_FINALIZED;
}
bool is_running(uint8_t id)
{
  return id == State::PRIMARY_STATE_INACTIVE || id == State::PRIMARY_STATE_ACTIVE;
}
}  // namespace

template<typename Operation>
return_type System::cycle(Operation && operation)
{
  // Traced by state: UNCONFIGURED gives OK without calling the operation. UNKNOWN gives ERROR
  // without calling the operation or error(). INACTIVE runs it, and an ERROR result runs error()
  // but is still returned.
  const auto id = impl_->get_state().id();
  if (needs_no_action(id)) {
    return return_type::OK;
  }
  return_type result = return_type::ERROR;
  if (is_running(id)) {
    result = operation();
    if (result == return_type::ERROR) {
      error();
    }
  }
  return result;
}

return_type System::read(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  // The lambda captures time and period by reference, which holds because cycle calls it before
  // returning.
  return cycle([&]() {return impl_->read(time, period);});
}

return_type System::write(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  return cycle([&]() {return impl_->write(time, period);});
}

}  // namespace hardware_interface
