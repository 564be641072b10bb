/*
 * Implements the password-guarded safety interface of a robot. The constructor borrows the Robot's
 * client and a pointer to the Robot, checks the password and loads the model's default limits.
 * Each setter then requires IDLE, validates its arguments against those defaults and sends one
 * general call. Robot information is read afresh through the Robot on every call, so the Robot
 * must outlive its Safety object. Current limits and safety inputs come from the data stream of
 * the shared client.
 */
#include "zelvar/jmk/safety.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "extension_rules.hpp"
#include "jmk_constants.hpp"
#include "robot_impl.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

// Procedure numbers sent with the general call, one per setter; the normal and reduced velocity
// setters differ only in which number they send.
constexpr uint16_t kProcJointPositionLimits = 100;
constexpr uint16_t kProcJointVelocityNormalLimits = 101;
constexpr uint16_t kProcJointVelocityReducedLimits = 102;
constexpr uint16_t kProcJointOutputTorqueRegulator = 103;

// Message prefix naming the Safety method that refused, such as
// "[zelvar::jmk::Safety::SetJointPositionLimits] ".
std::string Prefix(const char* method) { return std::string("[zelvar::jmk::Safety::") + method + "] "; }

// Builds the float list from the double range, one float per value. The setters bound the values
// against the defaults before narrowing.
std::vector<float> Narrow(const std::vector<double>& values)
{
  return std::vector<float>(values.begin(), values.end());
}

}  // namespace

class Safety::Impl
{
public:
  Impl() = default;
  virtual ~Impl() = default;

  // The mode is read through Robot::mode at every call, so the check sees the robot's state at
  // that moment.
  void RequireIdle(const char* method) const
  {
    if (robot->mode() != IDLE) {
      throw std::logic_error(Prefix(method) + "Robot is not in IDLE mode");
    }
  }

  // Joint count the setters accept: the robot's arm joints, provided the default table covers each of them.
  bool AcceptsJointCount(const RobotInfo& info, std::size_t count) const
  {
    // A robot with two external axes and seven arm joints accepts exactly seven values, not nine.
    // The second test keeps the setters' loops from indexing defaults.position_lower past its end.
    return count == info.DoF_m && count <= defaults.position_lower.size();
  }

  void Send(const char* method, uint16_t procedure, const std::vector<int>& ints,
            const std::vector<float>& floats) const
  {
    // Sends no strings. Any reply state other than QOR_OK becomes std::runtime_error.
    if (client->operations_rpc.GeneralCall(procedure, "", ints, floats, {}).value != QOR_OK) {
      throw std::runtime_error(CallFailureMessage(Prefix(method) + "Failed to deliver the request"));
    }
  }

  // Which velocity limits apply depends on the safety board's state, which only the data stream carries: a lite
  // instance would always report the normal-state table.
  SafetyLimits current_limits() const
  {
    if (robot->lite()) {
      throw std::logic_error(Prefix("current_limits") + kLiteRefusal);
    }
    // The second argument is true only when the board reports REDUCED; every other board state
    // selects the normal limits.
    return CurrentSafetyLimits(robot->info(),
                               client->wvk_data_stream.SafetyBoardState() == qor::SafetyBoardState::REDUCED);
  }

  void SetJointPositionLimits(const std::vector<double>& min_positions, const std::vector<double>& max_positions)
  {
    const char* method = "SetJointPositionLimits";
    RequireIdle(method);
    const RobotInfo info = robot->info();
    if (!AcceptsJointCount(info, min_positions.size())) {
      throw std::invalid_argument(Prefix(method) + "Size of input vector [min_positions] does not match robot DoF");
    }
    if (max_positions.size() != min_positions.size()) {
      throw std::invalid_argument(Prefix(method) + "Size of input vector [max_positions] does not match robot DoF");
    }
    // Both vectors are checked against the same per-joint default range. If joint 0's defaults
    // were [-2.9, 2.9], a value of 3.0 in either vector would be refused, and NaN always fails
    // InRange.
    for (const auto& [values, name] : {std::make_pair(&min_positions, "min_positions"),
                                       std::make_pair(&max_positions, "max_positions")}) {
      for (std::size_t i = 0; i < values->size(); ++i) {
        if (!InRange((*values)[i], defaults.position_lower[i], defaults.position_upper[i])) {
          throw std::invalid_argument(Prefix(method) + "Input parameter [" + name +
                                      "] contains value outside the valid range");
        }
      }
    }
    // A joint whose range would be empty cannot be meant.
    for (std::size_t i = 0; i < min_positions.size(); ++i) {
      // Equal values pass, so a joint may be limited to a single position.
      if (min_positions[i] > max_positions[i]) {
        throw std::invalid_argument(Prefix(method) +
                                    "Input parameter [min_positions] contains value greater than the corresponding "
                                    "value of [max_positions]");
      }
    }
    // One float list: all minima followed by all maxima, 2 × DoF_m values in all.
    std::vector<float> floats = Narrow(min_positions);
    floats.insert(floats.end(), max_positions.begin(), max_positions.end());
    Send(method, kProcJointPositionLimits, {}, floats);
  }

  void SetJointVelocityLimits(const char* method, uint16_t procedure, const std::vector<double>& max_velocities)
  {
    RequireIdle(method);
    if (!AcceptsJointCount(robot->info(), max_velocities.size())) {
      throw std::invalid_argument(Prefix(method) + "Size of input vector [max_velocities] does not match robot DoF");
    }
    // Both the normal and the reduced limits are bounded by the normal defaults.
    for (std::size_t i = 0; i < max_velocities.size(); ++i) {
      // The lower bound is kMinJointVelocityLimit for every joint, while the upper bound is that
      // joint's normal default.
      if (!InRange(max_velocities[i], kMinJointVelocityLimit, defaults.velocity_normal[i])) {
        throw std::invalid_argument(Prefix(method) +
                                    "Input parameter [max_velocities] contains value outside the valid range");
      }
    }
    Send(method, procedure, {}, Narrow(max_velocities));
  }

  void SetJointOutputTorqueRegulator(double limiting_factor, unsigned int error_threshold)
  {
    const char* method = "SetJointOutputTorqueRegulator";
    RequireIdle(method);
    if (!(limiting_factor > 0.0)) {  // NaN included
      throw std::invalid_argument(Prefix(method) + "Input parameter [limiting_factor] is not positive");
    }
    // FitsFloat also refuses infinity and values beyond the float range, so the float cast below
    // is defined.
    if (!FitsFloat(limiting_factor)) {
      throw std::invalid_argument(Prefix(method) + "Input parameter [limiting_factor] is outside the valid range");
    }
    if (error_threshold == 0) {
      throw std::invalid_argument(Prefix(method) + "Input parameter [error_threshold] is not positive");
    }
    // The threshold travels as an int32: a larger one would arrive negative.
    if (error_threshold > static_cast<unsigned int>(std::numeric_limits<int32_t>::max())) {
      throw std::invalid_argument(Prefix(method) + "Input parameter [error_threshold] is outside the valid range");
    }
    // Threshold in the int list and factor in the float list of a single call.
    Send(method, kProcJointOutputTorqueRegulator, {static_cast<int>(error_threshold)},
         {static_cast<float>(limiting_factor)});
  }

  // Shared with the Robot, so requests and data-stream reads go through the same connection.
  std::shared_ptr<JMKClient> client;
  // Not owned: set once in the constructor and used for mode, info and lite checks.
  const Robot* robot = nullptr;
  // Filled once in the constructor from the model's table and never changed afterwards; every
  // range check reads it.
  SafetyLimits defaults;
};

Safety::Safety(const Robot& robot, const std::string& password) : pimpl(std::make_unique<Impl>())
{
  // Checked before robot.pimpl is dereferenced to copy the client.
  if (!robot.pimpl) {
    throw std::runtime_error("[zelvar::jmk::Safety] pimpl of Robot instance is empty");
  }
  pimpl->client = robot.pimpl->client;
  pimpl->robot = &robot;
  if (!pimpl->client) {
    throw std::runtime_error("[zelvar::jmk::Safety] Failed to access Robot instance");
  }
  // The password is neither kept nor shown: only the outcome of the comparison is used.
  if (!SecretEquals(password, SafetyPasswordSetting())) {
    throw std::invalid_argument("[zelvar::jmk::Safety] The provided password is incorrect");
  }
  const RobotModel model = robot.pimpl->model;
  // Fails for a model without a default table. The message names the model, falling back to
  // model_names[0] when the index lies beyond the list.
  if (!DefaultSafetyLimitsOf(model, pimpl->defaults)) {
    const auto index = static_cast<std::size_t>(model);
    const std::string& name =
        index < robot.pimpl->model_names.size() ? robot.pimpl->model_names[index] : robot.pimpl->model_names[0];
    throw std::logic_error("[zelvar::jmk::Safety] Default safety limits of robot model [" + name +
                           "] is not finalized");
  }
}

Safety::~Safety() = default;

// Returns a copy of the table loaded at construction.
SafetyLimits Safety::default_limits() const { return pimpl->defaults; }

SafetyLimits Safety::current_limits() const { return pimpl->current_limits(); }

// Read directly from the shared client's data stream, with no mode or lite check.
std::array<bool, 8> Safety::safety_inputs() const { return pimpl->client->wvk_data_stream.SafetyInputs(); }

void Safety::SetJointPositionLimits(const std::vector<double>& min_positions,
                                    const std::vector<double>& max_positions)
{
  pimpl->SetJointPositionLimits(min_positions, max_positions);
}

void Safety::SetJointVelocityNormalLimits(const std::vector<double>& max_velocities)
{
  pimpl->SetJointVelocityLimits("SetJointVelocityNormalLimits", kProcJointVelocityNormalLimits, max_velocities);
}

void Safety::SetJointVelocityReducedLimits(const std::vector<double>& max_velocities)
{
  pimpl->SetJointVelocityLimits("SetJointVelocityReducedLimits", kProcJointVelocityReducedLimits, max_velocities);
}

void Safety::SetJointOutputTorqueRegulator(double limiting_factor, unsigned int error_threshold)
{
  pimpl->SetJointOutputTorqueRegulator(limiting_factor, error_threshold);
}

}  // namespace jmk
}  // namespace zelvar
