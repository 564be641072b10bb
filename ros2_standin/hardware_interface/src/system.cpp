#include "hardware_interface/system.hpp"

#include <memory>
#include <utility>

#include "hardware_interface/types/lifecycle_state_names.hpp"
#include "lifecycle_msgs/msg/state.hpp"

namespace hardware_interface
{

using lifecycle_msgs::msg::State;

namespace
{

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

const rclcpp_lifecycle::State & System::configure()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_UNCONFIGURED) {
    switch (impl_->on_configure(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_INACTIVE));
        break;
      case CallbackReturn::FAILURE:
        impl_->set_state(state(State::PRIMARY_STATE_UNCONFIGURED));
        break;
      case CallbackReturn::ERROR:
        error();
        break;
    }
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::cleanup()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_INACTIVE) {
    switch (impl_->on_cleanup(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_UNCONFIGURED));
        break;
      case CallbackReturn::FAILURE:
      case CallbackReturn::ERROR:
        error();
        break;
    }
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::shutdown()
{
  const auto id = impl_->get_state().id();
  if (id != State::PRIMARY_STATE_UNKNOWN && id != State::PRIMARY_STATE_FINALIZED) {
    switch (impl_->on_shutdown(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_FINALIZED));
        break;
      case CallbackReturn::FAILURE:
      case CallbackReturn::ERROR:
        error();
        break;
    }
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::activate()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_INACTIVE) {
    switch (impl_->on_activate(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_ACTIVE));
        break;
      case CallbackReturn::FAILURE:
        impl_->set_state(state(State::PRIMARY_STATE_INACTIVE));
        break;
      case CallbackReturn::ERROR:
        error();
        break;
    }
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::deactivate()
{
  if (impl_->get_state().id() == State::PRIMARY_STATE_ACTIVE) {
    switch (impl_->on_deactivate(impl_->get_state())) {
      case CallbackReturn::SUCCESS:
        impl_->set_state(state(State::PRIMARY_STATE_INACTIVE));
        break;
      case CallbackReturn::FAILURE:
        impl_->set_state(state(State::PRIMARY_STATE_ACTIVE));
        break;
      case CallbackReturn::ERROR:
        error();
        break;
    }
  }
  return impl_->get_state();
}

const rclcpp_lifecycle::State & System::error()
{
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

return_type System::read(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  const auto id = impl_->get_state().id();
  if (needs_no_action(id)) {
    return return_type::OK;
  }
  return_type result = return_type::ERROR;
  if (is_running(id)) {
    result = impl_->read(time, period);
    if (result == return_type::ERROR) {
      error();
    }
  }
  return result;
}

return_type System::write(const rclcpp::Time & time, const rclcpp::Duration & period)
{
  const auto id = impl_->get_state().id();
  if (needs_no_action(id)) {
    return return_type::OK;
  }
  return_type result = return_type::ERROR;
  if (is_running(id)) {
    result = impl_->write(time, period);
    if (result == return_type::ERROR) {
      error();
    }
  }
  return result;
}

}  // namespace hardware_interface
