// Built-in procedures of the robot itself: enabling, faults, version, information, control mode, digital
// outputs, reachability, and the lists of global variables and plans.
#include "procedures.hpp"

#include <algorithm>

namespace zelvar_sim::detail::procedures {

namespace {
constexpr uint16_t kModeAutoRecovery = 12;
}  // namespace

void Accept(SimRobot&, const OpRequest&, OpReply&) {}

// Refused while the E-stop is pressed.
void Enable(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    if (m.stream.system_status().safety_inputs()[state::kEstopInput]) {
      reply.success(false);
      return;
    }
    m.SetEnabled(true);
  });
}

void ClearFault(SimRobot& sim, const OpRequest&, OpReply&)
{
  sim.Modify([](RobotModel& m) { m.SetFault(false); });
}

void ServerVersion(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  reply.string_container() = {sim.config().server_version};
}

// Text; DoF_e, DoF_m, DoF, flag; upper, lower, velocity and torque limits.
void RobotInformation(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  const RobotModel m = sim.Model();
  reply.string_container() = {m.info_text};
  reply.int_container() = {static_cast<int32_t>(m.shape.dof_e), static_cast<int32_t>(m.shape.dof_m),
                           static_cast<int32_t>(m.shape.dof()), m.info_flag ? 1 : 0};
  auto& floats = reply.float_container();
  floats.clear();
  for (const auto* block : {&m.shape.position_upper, &m.shape.position_lower, &m.shape.velocity_limit,
                            &m.shape.torque_limit}) {
    floats.insert(floats.end(), block->begin(), block->end());
  }
}

// ints {mode}, 1 to 12.
void SwitchControlMode(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  if (request.int_args().size() != 1 || request.int_args()[0] < 1 || request.int_args()[0] > kModeAutoRecovery) {
    reply.success(false);
    return;
  }
  const auto mode = static_cast<uint16_t>(request.int_args()[0]);
  sim.SwitchMode(mode);
}

// 18 ints: -1 leave, 0 low, 1 high.
void SetDigitalOutputs(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  const auto& levels = request.int_args();
  if (levels.size() != 18 ||
      std::any_of(levels.begin(), levels.end(), [](int32_t v) { return v < -1 || v > 1; })) {
    reply.success(false);
    return;
  }
  sim.Modify([&](RobotModel& m) {
    for (std::size_t i = 0; i < 18; ++i) {
      if (levels[i] >= 0) {
        m.digital_outputs[i] = levels[i];
      }
    }
  });
}

// ints {flag}; floats: pose (7) then joint values. Reachable, at the joint values given.
void Reachability(SimRobot&, const OpRequest& request, OpReply& reply)
{
  const auto& floats = request.float_args();
  if (request.int_args().size() != 1 || floats.size() < 7) {
    reply.success(false);
    return;
  }
  reply.int_container() = {1};
  reply.float_container().assign(floats.begin() + 7, floats.end());
}

void GlobalVariables(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  reply.string_container() = sim.Model().global_variables;
}

void PlanList(SimRobot& sim, const OpRequest&, OpReply& reply) { reply.string_container() = sim.Model().plans; }

}  // namespace zelvar_sim::detail::procedures
