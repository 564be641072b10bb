/*
 * Implements SimWorld by keeping a simulated robot, with its arm motion and peripherals attached,
 * inside an Impl that Restart can swap out. Every public method forwards to that Impl: fault
 * injection goes to the motion or the model, reply faults go to the robot's per-procedure fault
 * table, and the query methods read the robot's request and reply log or a snapshot of its model.
 */
#include "sim_world.hpp"

#include <optional>

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace gripper_test
{

namespace
{
// With streams false the robot stays silent until ResumeStreams, which lets Restart build a
// replacement while the old robot still runs.
zelvar_sim::SimConfig Config(bool enabled, bool streams)
{
  zelvar_sim::SimConfig config;
  config.serial = kSerial;
  config.start_enabled = enabled;
  config.start_streams = streams;
  config.intra_process = false;
  return config;
}
}  // namespace

struct SimWorld::Impl
{
  // The members are built in declaration order (sim, then motion, then peripherals), so both
  // helpers attach to a robot that already exists; every new Impl registers the gripper as a known
  // tool, but does not make it the current one.
  Impl(bool enabled, bool streams) : sim(Config(enabled, streams)), motion(sim), peripherals(sim)
  {
    sim.Modify([](zelvar_sim::RobotModel & m) {
        jmk_msgs::msg::ToolParams tool;
        tool.name(kGripper);
        tool.mass(0.9f);
        m.tools[kGripper] = tool;
      });
  }

  zelvar_sim::SimRobot sim;
  zelvar_sim::ArmMotion motion;
  zelvar_sim::Peripherals peripherals;  // destroyed before the robot
};

// enabled_ is kept so that Restart rebuilds the robot in the same enabled state it had at
// construction.
SimWorld::SimWorld(bool enabled) : enabled_(enabled), impl_(std::make_unique<Impl>(enabled, true)) {}

SimWorld::~SimWorld() = default;

void SimWorld::Restart()
{
  // Made while the old one still runs (so that the two never share an identity in this process) and streaming
  // only once it is gone: the states go on with hardly a gap.
  auto restarted = std::make_unique<Impl>(enabled_, false);
  impl_.reset();
  impl_ = std::move(restarted);
  impl_->sim.ResumeStreams();
}

void SimWorld::InjectFault() {impl_->motion.InjectFault();}
void SimWorld::SetEnableDelay(std::chrono::milliseconds delay) {impl_->motion.SetEnableDelay(delay);}

void SimWorld::SetFault(bool fault)
{
  impl_->sim.Modify([fault](zelvar_sim::RobotModel & m) {m.SetFault(fault);});
}

void SimWorld::SetFaultsClear(bool clear)
{
  // true passes a zero delay, so a clear-fault request removes the fault at once; nullopt turns
  // clearing off.
  impl_->motion.SetFaultClearing(clear ? std::optional(std::chrono::milliseconds(0)) : std::nullopt);
}

void SimWorld::DelayNextRequest(uint16_t procedure_id, std::chrono::milliseconds delay)
{
  // A count of 1 makes the fault apply to the next request only; once that request is served,
  // OpFaultPending reports false.
  zelvar_sim::ReplyFault fault(zelvar_sim::ReplyMode::kLate, 1);
  fault.delay = delay;
  impl_->sim.SetOpFault(procedure_id, fault);
}

// 42 is the device-command procedure id; FailNextDeviceCommand and the log queries below use the
// same id.
void SimWorld::DelayNextDeviceCommand(std::chrono::milliseconds delay) {DelayNextRequest(42, delay);}

void SimWorld::FailNextDeviceCommand()
{
  impl_->sim.SetOpFault(42, zelvar_sim::ReplyFault(zelvar_sim::ReplyMode::kFailure, 1));
}

void SimWorld::ClearReplyFaults() {impl_->sim.ClearFaults();}
bool SimWorld::ReplyFaultPending(uint16_t procedure_id) const {return impl_->sim.OpFaultPending(procedure_id);}
bool SimWorld::DeviceCommandFaultPending() const {return ReplyFaultPending(42);}
void SimWorld::ClearLog() {impl_->sim.log().Clear();}

std::vector<uint16_t> SimWorld::RequestIds() const
{
  std::vector<uint16_t> ids;
  for (const auto & r : impl_->sim.log().OpRequests()) {
    ids.push_back(r.request.procedure_id());
  }
  return ids;
}

size_t SimWorld::Count(uint16_t procedure_id) const
{
  size_t n = 0;
  for (uint16_t id : RequestIds()) {
    n += id == procedure_id ? 1u : 0u;
  }
  return n;
}

std::vector<size_t> SimWorld::DeviceCommandSizes() const
{
  std::vector<size_t> sizes;
  for (const auto & r : impl_->sim.log().OpRequests()) {
    if (r.request.procedure_id() == 42) {
      // A move logs 3 string arguments and a stop logs 2, so the sizes tell the two commands
      // apart.
      sizes.push_back(r.request.string_args().size());
    }
  }
  return sizes;
}

size_t SimWorld::Replies(uint16_t procedure_id) const
{
  size_t n = 0;
  for (const auto & r : impl_->sim.log().Replies()) {
    // Data replies are skipped, so only answers to operation requests with this id are counted.
    n += r.kind == zelvar_sim::LoggedReply::Kind::kOperation && r.id == procedure_id ? 1u : 0u;
  }
  return n;
}

bool SimWorld::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
  return impl_->sim.log().WaitForOpRequests(n, timeout);
}

bool SimWorld::Fault() const {return impl_->sim.Model().Fault();}
bool SimWorld::Enabled() const {return impl_->sim.Model().Enabled();}
std::string SimWorld::CurrentTool() const {return impl_->sim.Model().current_tool;}

bool SimWorld::GripperEnabled() const
{
  // A missing gripper entry in the model snapshot reads as not enabled.
  auto model = impl_->sim.Model();
  auto it = model.devices.find(kGripper);
  return it != model.devices.end() && it->second.enabled;
}

bool SimWorld::GripperInitialised() const {return impl_->peripherals.GripperInitialised();}
double SimWorld::GripperWidth() const {return impl_->peripherals.GripperWidth();}
double SimWorld::GripperTargetWidth() const {return impl_->peripherals.GripperTargetWidth();}

}  // namespace gripper_test
