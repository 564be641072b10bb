/*
 * Turns robot-side data into the library's view. A serial number is checked, normalised and cut to
 * its model prefix, which is matched against the model-name table. CompleteRobotInfo then fills in
 * the model name and nominal stiffness for that model and rejects missing or zero joint limits.
 * OperationalStatusOf folds the safety-board and system states into one status, which
 * IsOperationalStatus narrows to the two that count as operational. The remaining helpers are
 * stateless checks on velocities, wire modes and float range, plus recovery targets that pull
 * joints back inside their limits.
 */
#include "robot_rules.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "jmk_constants.hpp"

namespace zelvar {
namespace jmk_impl {

using zelvar::jmk::OperationalStatus;

// Indexed by RobotModel, so the order must follow the enum; a serial-number prefix is compared
// with these names exactly, case included.
const std::array<std::string, kRobotModelCount> kRobotModelNames = {
    "Unknown", "Tavin4",  "Tavin4s", "Tavin4R", "Tavin4sR", "Tavin4M",
    "Tavin10", "Tavin10s", "Halvora", "BriselL", "BriselH",
};

bool SerialNumberFormatValid(const std::string& serial_number)
{
  // Exactly one separator in total: "Tavin4-0123" and "Tavin4_0123" pass, while "Tavin4-01-23" and
  // "Tavin4 0123" fail, because spaces are not counted.
  size_t underscores = 0;
  size_t dashes = 0;
  for (char c : serial_number) {
    underscores += (c == '_');
    dashes += (c == '-');
  }
  return !serial_number.empty() && underscores + dashes == 1;
}

std::string NormaliseSerialNumber(const std::string& serial_number)
{
  std::string out;
  out.reserve(serial_number.size());
  for (char c : serial_number) {
    // Example: "Tavin4_ 0123" becomes "Tavin4-0123"; after this, only '-' separates the model
    // prefix.
    if (c == ' ') {
      continue;
    }
    out.push_back(c == '_' ? '-' : c);
  }
  return out;
}

std::string SerialModelPrefix(const std::string& normalised_serial_number)
{
  // Without a '-', find yields npos and the whole string becomes the prefix.
  return normalised_serial_number.substr(0, normalised_serial_number.find('-'));
}

RobotModel ModelFromPrefix(const std::string& prefix)
{
  // The scan starts at kModelTavin4, so a serial number can never match the entries before it,
  // "Unknown" among them.
  for (size_t m = kModelTavin4; m < kRobotModelCount; ++m) {
    if (prefix == kRobotModelNames[m]) {
      return static_cast<RobotModel>(m);
    }
  }
  return kModelUnknown;
}

namespace {

void AppendArmStiffness(const std::vector<double>& row, size_t arm_joints, std::vector<double>& out)
{
  for (size_t i = 0; i < arm_joints; ++i) {
    // Missing row entries become 0.0 and extra ones are dropped, so the arm part always has
    // exactly arm_joints values.
    out.push_back(i < row.size() ? row[i] : 0.0);
  }
}

}  // namespace

void CompleteRobotInfo(RobotModel model, const std::string& normalised_serial_number, zelvar::jmk::RobotInfo& info)
{
  info.serial_number = normalised_serial_number;
  // An out-of-range model gets the "Unknown" name instead of indexing past the table; the name is
  // set even when the switch below throws.
  info.model_name = kRobotModelNames[static_cast<size_t>(model) < kRobotModelCount ? model : kModelUnknown];

  const std::vector<double>* row = nullptr;
  // Only the Tavin4 and Tavin10 families, Halvora and BriselL are handled; BriselH, Unknown and
  // any other value throw.
  switch (model) {
    case kModelTavin4:
    case kModelTavin4s:
    case kModelTavin4R:
    case kModelTavin4sR:
    case kModelTavin4M:
      info.nominal_cartesian_stiffness = {1e4, 1e4, 1e4, 1.5e3, 1.5e3, 1.5e3};
      row = &zelvar::jmk::kNominalKqTavin4;
      break;
    case kModelTavin10:
    case kModelTavin10s:
      info.nominal_cartesian_stiffness = {2e4, 2e4, 2e4, 3e3, 3e3, 3e3};
      row = &zelvar::jmk::kNominalKqTavin10;
      break;
    case kModelHalvora:
      info.nominal_cartesian_stiffness = {1.5e4, 1.5e4, 1.5e4, 0, 0, 0};
      row = &zelvar::jmk::kNominalKqHalvora;
      break;
    case kModelBriselL:
      info.nominal_cartesian_stiffness = {1e4, 1e4, 1e4, 1.5e3, 1.5e3, 1.5e3};
      row = &zelvar::jmk::kNominalKqDravo;
      break;
    default:
      throw std::logic_error("[zelvar::jmk::Robot] Unsupported robot model");
  }
  // External axes have no stiffness bound; the arm joints take the model's row, fitted to the arm's joint count.
  info.nominal_joint_stiffness.assign(info.DoF_e, std::numeric_limits<double>::infinity());
  // Example: DoF_e = 1, DoF_m = 7 and a 6-entry row give {inf, r0, ..., r5, 0.0}.
  AppendArmStiffness(*row, info.DoF_m, info.nominal_joint_stiffness);

  const std::vector<double>* limits[] = {&info.joint_position_lower, &info.joint_position_upper,
                                         &info.joint_velocity_limit, &info.joint_torque_limit};
  // Each of the four lists must hold a non-zero value for every joint up to DoF; a NaN entry fails
  // too, because the >= comparison is false for it.
  for (size_t i = 0; i < info.DoF; ++i) {
    for (const std::vector<double>* l : limits) {
      // A list shorter than DoF is as invalid as a zero entry.
      if (i >= l->size() || !(std::fabs((*l)[i]) >= DBL_EPSILON)) {
        throw std::logic_error("[zelvar::jmk::Robot] One or more robot joint limits received from server are invalid");
      }
    }
  }
}

OperationalStatus OperationalStatusOf(qor::SystemState s, qor::SafetyBoardState b,
                                      const std::array<bool, 8>& safety_inputs)
{
  using B = qor::SafetyBoardState;
  using S = qor::SystemState;
  // The safety board decides first, and only NORMAL and CAT_2_STOP fall through to the system
  // state; e.g. CAT_0_STOP during WORKING_AUTO_EXECUTE reports OP_CRITICAL_FAULT.
  switch (b) {
    case B::STARTUP:
      return zelvar::jmk::OP_BOOTING;
    case B::RECOVERY:
      return zelvar::jmk::OP_IN_RECOVERY_STATE;
    case B::REDUCED:
      return zelvar::jmk::OP_IN_REDUCED_STATE;
    case B::RELEASE_BRAKE:
      return zelvar::jmk::OP_RELEASING_BRAKE;
    case B::CAT_0_STOP:
      return zelvar::jmk::OP_CRITICAL_FAULT;
    case B::CAT_1_STOP:
      return safety_inputs[7] ? zelvar::jmk::OP_ESTOP_NOT_RELEASED : zelvar::jmk::OP_NOT_ENABLED;
    case B::NORMAL:
    case B::CAT_2_STOP:
      break;
    default:
      return zelvar::jmk::OP_UNKNOWN;
  }
  switch (s) {
    case S::STOPPED_EXTERNAL_AUTO:
    case S::WORKING_EXTERNAL_AUTO:
      return zelvar::jmk::OP_READY;
    case S::STOPPED_MANUAL:
    case S::WORKING_MANUAL_EXECUTE:
    case S::REWIND_MANUAL:
    case S::FREEDRIVE_MANUAL:
      return zelvar::jmk::OP_IN_MANUAL_MODE;
    case S::STOPPED_AUTO:
    case S::WORKING_AUTO_EXECUTE:
    case S::REWIND_AUTO:
    case S::FREEDRIVE_AUTO:
      return zelvar::jmk::OP_IN_AUTO_MODE;
    case S::FAULT_MANUAL:
    case S::FAULT_AUTO:
    case S::FAULT_EXTERNAL_AUTO:
      return zelvar::jmk::OP_MINOR_FAULT;
    default:
      return zelvar::jmk::OP_UNKNOWN;
  }
}

bool IsOperationalStatus(OperationalStatus status)
{
  // OP_IN_REDUCED_STATE comes only from the board state, so a reduced robot passes whatever its
  // system state is.
  return status == zelvar::jmk::OP_READY || status == zelvar::jmk::OP_IN_REDUCED_STATE;
}

bool IsFaultState(qor::SystemState s)
{
  return s == qor::SystemState::FAULT_MANUAL || s == qor::SystemState::FAULT_AUTO ||
         s == qor::SystemState::FAULT_EXTERNAL_AUTO;
}

bool IsStopped(const std::vector<double>& dtheta)
{
  for (double v : dtheta) {
    // A velocity exactly at the threshold counts as at rest, and an empty list is at rest.
    if (std::fabs(v) > kStoppedVelocityThreshold) {
      return false;
    }
  }
  return true;
}

zelvar::jmk::Mode ModeFromWire(int raw_mode)
{
  // Raw values from 0 up to AUTO_RECOVERY are cast directly, so Mode must share the wire
  // numbering; anything else becomes UNKNOWN.
  return (raw_mode >= 0 && raw_mode <= static_cast<int>(qor::ExtCtrlMode::AUTO_RECOVERY))
             ? static_cast<zelvar::jmk::Mode>(raw_mode)
             : zelvar::jmk::UNKNOWN;
}

const std::string& ModeName(int mode)
{
  const bool known = mode >= 0 && static_cast<size_t>(mode) < qor::ExtCtrlModeTypeName.size();
  // Out-of-range modes take the name at index 0 instead of throwing.
  return qor::ExtCtrlModeTypeName[known ? static_cast<size_t>(mode) : 0];
}

bool FitsFloat(double x)
{
  return std::fabs(x) <= static_cast<double>(FLT_MAX);  // false for NaN and infinities as well
}

std::vector<double> RecoveryTargets(const std::vector<double>& q, const std::vector<double>& lower,
                                    const std::vector<double>& upper)
{
  // All three lists must match in size; a joint exactly on a limit counts as inside it and keeps
  // its position.
  if (lower.size() != q.size() || upper.size() != q.size()) {
    throw std::length_error("joint positions and joint limits differ in size");
  }
  std::vector<double> targets(q);
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] > upper[i]) {
      // Example: q = 1.2 with upper = 1.0 targets 1.0 - kRecoveryLimitMargin, just inside the
      // limit rather than on it.
      targets[i] = upper[i] - kRecoveryLimitMargin;
    } else if (q[i] < lower[i]) {
      targets[i] = lower[i] + kRecoveryLimitMargin;
    }
  }
  return targets;
}

}  // namespace jmk_impl
}  // namespace zelvar
