/*
 * Drives one enabled gripper of a robot through the device layer. Enable marks a named device
 * enabled, records its name and caches its parameters as converted by FillGripperParams. Init,
 * Grasp, Move and Stop each require that record, then send command maps built from the cache
 * through Impl::Command, which turns the device layer's exceptions into messages naming the
 * gripper and the operation. Stop and states read the robot client's real-time states subscriber,
 * which is shared with the Robot. Disable clears the name and the cache, and only then may another
 * gripper be enabled.
 */
#include "zelvar/jmk/gripper.hpp"

#include <cmath>
#include <ios>
#include <stdexcept>

#include "device_rules.hpp"
#include "robot_impl.hpp"
#include "zelvar/jmk/device.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

class Gripper::Impl
{
public:
  explicit Impl(const Robot& robot) : device(robot) {}
  virtual ~Impl() = default;

  // Sends the commands to the enabled gripper, turning the device layer's failures into the operation's own.
  void Command(const char* method, const std::map<std::string, DeviceCommandValue>& commands);
  // Throws std::logic_error "[zelvar::jmk::Gripper::<method>] No gripper enabled" while none is.
  void RequireEnabled(const char* method) const;

  // Shared with the Robot's client, so the subscriber that Stop and states read stays alive as
  // long as either one holds it.
  std::shared_ptr<JMKClient> client;
  Device device;
  // Empty while no gripper is enabled; every command checks it through RequireEnabled.
  std::string enabled_name;
  // Parameters read at Enable, used to build the Grasp, Move and Stop commands, and reset to
  // defaults by Disable.
  GripperParams cached;
};

namespace {

std::string Prefix(const char* method) { return std::string("[zelvar::jmk::Gripper::") + method + "] "; }

}  // namespace

void Gripper::Impl::RequireEnabled(const char* method) const
{
  if (enabled_name.empty()) {
    throw std::logic_error(Prefix(method) + "No gripper enabled");
  }
}

void Gripper::Impl::Command(const char* method, const std::map<std::string, DeviceCommandValue>& commands)
{
  try {
    device.Command(enabled_name, commands);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(Prefix(method) + "Gripper [" + enabled_name + "] does not exist");
  } catch (const std::logic_error&) {
    throw std::logic_error(Prefix(method) + "Gripper [" + enabled_name + "] is not enabled yet");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(CallFailureMessage(Prefix(method) + "Failed to deliver the request"));
  }
}

Gripper::Gripper(const Robot& robot)
{
  auto impl = std::make_unique<Impl>(robot);  // the device's checks and list request come first
  impl->client = robot.pimpl->client;
  pimpl = std::move(impl);
}

Gripper::~Gripper() = default;

void Gripper::Enable(const std::string& name)
{
  Impl& p = *pimpl;
  if (!p.enabled_name.empty()) {
    throw std::logic_error(Prefix("Enable") + "Gripper [" + p.enabled_name +
                           "] is currently enabled and needs to be disabled before another gripper can be enabled");
  }
  try {
    p.device.Enable(name);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(Prefix("Enable") + "The specified gripper [" + name + "] does not exist");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(CallFailureMessage(Prefix("Enable") + "Failed to deliver the request"));
  }
  // Recorded before the parameter fetch, so if the fetch throws, the gripper still counts as
  // enabled and Disable must run before another Enable.
  p.enabled_name = name;

  std::map<std::string, DeviceParamValue> device_params;
  try {
    device_params = p.device.params(name);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(Prefix("Enable") + "Failed to fetch gripper parameters");
  }
  p.cached.name = name;
  FillGripperParams(device_params, p.cached);
}

void Gripper::Disable()
{
  Impl& p = *pimpl;
  p.RequireEnabled("Disable");
  try {
    p.device.Disable(p.enabled_name);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(Prefix("Disable") + "Gripper [" + p.enabled_name + "] does not exist");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(CallFailureMessage(Prefix("Disable") + "Failed to deliver the request"));
  }
  // Reached only when the device accepted the disable; on any throw the gripper stays recorded as
  // enabled.
  p.enabled_name.clear();
  p.cached = GripperParams();
}

void Gripper::Init()
{
  pimpl->RequireEnabled("Init");
  pimpl->Command("Init", GripperInitCommands());
}

void Gripper::Grasp(double force)
{
  pimpl->RequireEnabled("Grasp");
  pimpl->Command("Grasp", GripperGraspCommands(pimpl->cached, force));
}

void Gripper::Move(double width, double velocity, double force_limit)
{
  pimpl->RequireEnabled("Move");
  pimpl->Command("Move", GripperMoveCommands(pimpl->cached, width, velocity, force_limit));
}

void Gripper::Stop()
{
  Impl& p = *pimpl;
  p.RequireEnabled("Stop");
  // Before the first states sample the width reads 0, and holding "the current width" would close the gripper.
  if (p.client->rt_states_sub.ReceiveCount() == 0) {
    throw std::runtime_error(Prefix("Stop") + "No gripper states received from the robot yet");
  }
  const GripperStates now = p.client->rt_states_sub.GripperStates();
  // Rejects NaN and infinite widths, which would otherwise be sent as the width to hold.
  if (!std::isfinite(now.width)) {
    throw std::runtime_error(Prefix("Stop") + "Current gripper width reported by the robot is invalid");
  }
  p.Command("Stop", GripperStopCommands(p.cached, now.width));
}

GripperStates Gripper::states() const { return pimpl->client->rt_states_sub.GripperStates(); }

GripperParams Gripper::params() const { return pimpl->cached; }

std::ostream& operator<<(std::ostream& ostream, const GripperStates& states)
{
  // std::fixed and the precision of 3 stay set on the stream after this returns.
  ostream << std::fixed;
  ostream.precision(3);
  ostream << "{\n"
          << "\"width\": " << states.width << ", \n"
          << "\"force\": " << states.force << ", \n"
          << "\"is_moving\": " << states.is_moving << "\n"
          << "}";
  return ostream;
}

}  // namespace jmk
}  // namespace zelvar
