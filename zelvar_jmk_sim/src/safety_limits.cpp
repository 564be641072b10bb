/*
 * Installs handlers for procedures 100 to 103 on the simulated robot; each one validates a set of
 * joint or torque safety limits and records it. Each handler sets the reply's success first and
 * returns on refusal; otherwise it stores the values in a State. Stored() reads that State through
 * a shared_ptr captured by every handler. Position limits (100) and normal velocity limits (101)
 * also overwrite the arm part of the live model through Modify, while 102 and 103 are only stored.
 * The state mutex is taken only after Modify returns.
 */
#include "zelvar_sim/safety_limits.hpp"

#include <algorithm>
#include <cmath>

namespace zelvar_sim {

namespace {

using OpReply = jmk_msgs::msg::RPCReply;
using OpRequest = jmk_msgs::msg::RPCRequest;

bool AllFinite(const std::vector<float>& values)
{
  // An empty vector counts as all finite.
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Writes the arm-joint part (the last dof_m entries; external axes come first) of a model limit vector.
void SetArmPart(std::vector<float>& model_values, const float* values, std::size_t dof_m)
{
  // A vector shorter than dof_m is left unchanged. Example: dof_m 7 in a 9-entry vector writes
  // indices 2 to 8, keeping the two external axes.
  if (model_values.size() >= dof_m) {
    std::copy(values, values + dof_m, model_values.end() - static_cast<std::ptrdiff_t>(dof_m));
  }
}

}  // namespace

SimSafetyLimits::SimSafetyLimits(SimRobot& sim) : state_(std::make_shared<State>())
{
  auto state = state_;
  // 100: floats = all minima, then all maxima, one per arm joint; a minimum above its maximum is refused.
  sim.SetOpHandler(100, [state](SimRobot& robot, const OpRequest& request, OpReply& reply) {
    const auto& f = request.float_args();
    // n counts arm joints only, so external axes cannot be set through these procedures.
    const std::size_t n = robot.Model().shape.dof_m;
    bool ok = f.size() == 2 * n && AllFinite(f) && request.int_args().empty() && request.string_args().empty();
    // Example with n 7: f[0] is joint 0's minimum and f[7] its maximum. Equal values pass.
    for (std::size_t i = 0; ok && i < n; ++i) {
      ok = f[i] <= f[n + i];
    }
    reply.success(ok);
    if (!ok) {
      return;
    }
    robot.Modify([&](RobotModel& m) {
      SetArmPart(m.shape.position_lower, f.data(), n);
      SetArmPart(m.shape.position_upper, f.data() + n, n);
    });
    std::lock_guard<std::mutex> lock(state->mutex);
    // The stored copy holds only arm values, n minima and n maxima, since f was checked to hold
    // exactly 2n.
    state->stored.position_lower.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
    state->stored.position_upper.assign(f.begin() + static_cast<std::ptrdiff_t>(n), f.end());
  });
  // 101 / 102: floats = one positive limit per arm joint.
  for (uint16_t procedure : {uint16_t{101}, uint16_t{102}}) {
    sim.SetOpHandler(procedure, [state, procedure](SimRobot& robot, const OpRequest& request, OpReply& reply) {
      const auto& f = request.float_args();
      const std::size_t n = robot.Model().shape.dof_m;
      const bool ok = f.size() == n && AllFinite(f) && std::all_of(f.begin(), f.end(), [](float v) { return v > 0; }) &&
                      request.int_args().empty() && request.string_args().empty();
      reply.success(ok);
      if (!ok) {
        return;
      }
      // Reduced velocity (102) has no model field, so it is only stored.
      if (procedure == 101) {
        robot.Modify([&](RobotModel& m) { SetArmPart(m.shape.velocity_limit, f.data(), n); });
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      (procedure == 101 ? state->stored.velocity_normal : state->stored.velocity_reduced) = f;
    });
  }
  // 103: ints {error_threshold}, floats {limiting_factor}, both positive.
  sim.SetOpHandler(103, [state](SimRobot&, const OpRequest& request, OpReply& reply) {
    const auto& i = request.int_args();
    const auto& f = request.float_args();
    // i[0] > 0 refuses zero and negative thresholds. isfinite refuses infinity, which f[0] > 0
    // alone would accept.
    const bool ok = i.size() == 1 && f.size() == 1 && i[0] > 0 && std::isfinite(f[0]) && f[0] > 0 &&
                    request.string_args().empty();
    reply.success(ok);
    if (!ok) {
      return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stored.torque_error_threshold = i[0];
    state->stored.torque_limiting_factor = f[0];
  });
}

StoredSafetyLimits SimSafetyLimits::Stored() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Returns a copy taken under the lock, so callers see one consistent set of limits.
  return state_->stored;
}

}  // namespace zelvar_sim
