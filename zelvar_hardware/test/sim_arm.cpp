/*
 * SimArm owns one simulated robot and the arm motion and peripherals built on it, all held in an
 * Impl so that callers never include the simulator's headers. Getters read the robot model, the
 * arm or the simulator's log of received messages. Setters change the model only through the
 * simulator's Modify. restart swaps the whole Impl for a new one.
 */
#include "sim_arm.hpp"

#include <algorithm>

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_hardware_test
{

namespace
{
zelvar_sim::SimConfig config_of(const std::string & serial, bool enabled, bool streams)
{
  zelvar_sim::SimConfig config;
  config.serial = serial;
  config.start_enabled = enabled;
  config.start_streams = streams;
  // With intra_process off, the robot is reached through the same transport as from another
  // process.
  config.intra_process = false;
  return config;
}
}  // namespace

void disable_intra_process_delivery()
{
  zelvar_sim::DisableIntraProcessDelivery();
}

struct SimArm::Impl
{
  Impl(const std::string & serial, bool enabled, bool streams)
  : sim(config_of(serial, enabled, streams)), motion(sim), peripherals(sim) {}
  zelvar_sim::SimRobot sim;
  zelvar_sim::ArmMotion motion;
  zelvar_sim::Peripherals peripherals;
};

SimArm::SimArm(const std::string & serial, bool enabled)
: serial_(serial), impl_(std::make_unique<Impl>(serial, enabled, true)) {}

SimArm::~SimArm() = default;

void SimArm::restart()
{
  // Made while the old one still runs (so that the two never share an identity in this process) and streaming
  // only once it is gone: the states go on with hardly a gap.
  auto restarted = std::make_unique<Impl>(serial_, false, false);
  impl_.reset();
  impl_ = std::move(restarted);
  impl_->sim.ResumeStreams();
}

int SimArm::mode() const {return impl_->sim.Model().rt.system_status().ctrl_mode();}
bool SimArm::enabled() const {return impl_->sim.Model().Enabled();}
std::vector<double> SimArm::positions() const {return impl_->motion.Positions();}
std::array<double, 3> SimArm::tcp_position() const {return impl_->peripherals.TcpPosition();}

void SimArm::set_digital_input(std::size_t port, bool value)
{
  impl_->sim.Modify([&](zelvar_sim::RobotModel & m) {m.stream.system_status().digital_inputs()[port] = value;});
}

void SimArm::set_emergency_stop(bool pressed)
{
  impl_->sim.Modify([&](zelvar_sim::RobotModel & m) {m.SetEmergencyStop(pressed);});
}

void SimArm::set_enabled(bool enabled)
{
  impl_->sim.Modify([&](zelvar_sim::RobotModel & m) {m.SetEnabled(enabled);});
}

void SimArm::set_fault(bool fault)
{
  impl_->sim.Modify([&](zelvar_sim::RobotModel & m) {m.SetFault(fault);});
}

// at() throws std::out_of_range for a port beyond the model's outputs.
int SimArm::digital_output(std::size_t port) const {return impl_->sim.Model().digital_outputs.at(port);}
std::size_t SimArm::motion_commands() const {return impl_->sim.log().MotionCommands().size();}
std::uint64_t SimArm::last_command_sequence(std::size_t from) const
{
  const auto commands = impl_->sim.log().MotionCommands();
  std::uint64_t last = 0;
  // A from at or past the end returns 0. Otherwise it returns the largest number seen: for
  // received numbers 3, 4 and 7 it gives 7, though 5 and 6 never arrived.
  for (std::size_t i = from; i < commands.size(); ++i) {
    last = std::max<std::uint64_t>(last, commands[i].command.sequence_num());
  }
  return last;
}
std::size_t SimArm::op_requests() const {return impl_->sim.log().OpRequests().size();}
void SimArm::pause_streams() {impl_->sim.PauseStreams();}
void SimArm::resume_streams() {impl_->sim.ResumeStreams();}

}  // namespace zelvar_hardware_test
