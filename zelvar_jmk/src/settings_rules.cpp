/*
 * Builds the procedure request for each robot setting, checking its arguments first and without
 * contacting a robot. Each builder runs its checks in a fixed order and stops at the first failure
 * by throwing std::invalid_argument whose message starts with the setter's bracketed name, mostly
 * through Refuse. Per-joint bounds come from the RobotInfo lists through BoundAt, so a short list
 * cannot be read past its end. When every check passes, AppendFloats narrows the values in call
 * order into the request's float list, after CheckFloats in most builders, next to a fixed
 * procedure number.
 */
#include "settings_rules.hpp"

#include <stdexcept>

#include "robot_rules.hpp"

namespace zelvar {
namespace jmk_impl {

using zelvar::jmk::RobotInfo;

namespace {

// Never returns, so a caller's checks end at the first failure; for example method
// "SetMaxContactWrench" gives the prefix "[zelvar::jmk::Robot::SetMaxContactWrench] ".
[[noreturn]] void Refuse(const char* method, const std::string& what)
{
  throw std::invalid_argument(std::string("[zelvar::jmk::Robot::") + method + "] " + what);
}

std::string OutsideRange(const char* parameter)
{
  return std::string("Input parameter [") + parameter + "] contains value outside the valid range";
}

std::string SizeMismatch(const char* parameter)
{
  return std::string("Size of input vector [") + parameter + "] does not match robot DoF";
}

// Bound i of a per-joint list of the robot information; a list shorter than DoF gives 0, which refuses every
// positive value instead of reading past its end.
double BoundAt(const std::vector<double>& bounds, size_t i) { return i < bounds.size() ? bounds[i] : 0.0; }

// Appends at the end of the list, so successive calls concatenate and their order sets the layout
// the robot reads.
template <typename Container>
void AppendFloats(const Container& values, std::vector<float>& floats)
{
  for (double v : values) {
    floats.push_back(static_cast<float>(v));
  }
}

// Values travel as floats: NaN, infinities and values beyond the float range are refused, never narrowed.
template <typename Container>
void CheckFloats(const char* method, const Container& values, const char* parameter)
{
  if (!AllFitFloat(values)) {
    Refuse(method, OutsideRange(parameter));
  }
}

// A request holding one int, 1 for true and 0 for false, with no floats or strings.
SettingRequest FlagRequest(uint16_t procedure_id, bool flag)
{
  SettingRequest request;
  request.procedure_id = procedure_id;
  request.ints = {flag ? 1 : 0};
  return request;
}

}  // namespace

// Three modes qualify here; every other mode value gives false.
bool IsCartesianSettingMode(int mode)
{
  return mode == zelvar::jmk::RT_CARTESIAN_MOTION_FORCE || mode == zelvar::jmk::NRT_CARTESIAN_MOTION_FORCE ||
         mode == zelvar::jmk::NRT_SUPER_PRIMITIVE;
}

bool IsJointSettingMode(int mode)
{
  return mode == zelvar::jmk::RT_JOINT_IMPEDANCE || mode == zelvar::jmk::NRT_JOINT_IMPEDANCE;
}

// Procedure 70 with twelve floats: the six stiffnesses first, then the six damping ratios.
SettingRequest BuildCartesianImpedance(const RobotInfo& info, const std::array<double, 6>& K_x,
                                       const std::array<double, 6>& Z_x)
{
  static const char* kMethod = "SetCartesianImpedance";
  // On each axis the stiffness is checked before the damping ratio, so when both are bad on one
  // axis the K_x message is the one reported.
  for (size_t i = 0; i < 6; ++i) {
    // The upper bound for each axis comes from the robot's nominal Cartesian stiffness, not a
    // fixed constant.
    if (!InRange(K_x[i], 0.0, info.nominal_cartesian_stiffness[i])) {
      Refuse(kMethod, OutsideRange("K_x"));
    }
    if (!InRange(Z_x[i], 0.3, 0.8)) {
      Refuse(kMethod, OutsideRange("Z_x"));
    }
  }
  // Runs only after every range check passed, so a range message always takes precedence over the
  // float message.
  CheckFloats(kMethod, K_x, "K_x");
  SettingRequest request;
  request.procedure_id = 70;
  AppendFloats(K_x, request.floats);
  AppendFloats(Z_x, request.floats);
  return request;
}

SettingRequest BuildJointImpedance(const RobotInfo& info, const std::vector<double>& K_q,
                                   const std::vector<double>& Z_q)
{
  static const char* kMethod = "SetJointImpedance";
  // Only an empty Z_q is replaced; with DoF 7 it becomes seven ratios of 0.7. A non-empty Z_q of
  // the wrong length is refused below, not padded.
  const std::vector<double> damping = Z_q.empty() ? std::vector<double>(info.DoF, kDefaultJointDamping) : Z_q;
  // Both sizes are checked before the loop, so the indexing below stays inside K_q and the damping
  // list.
  if (K_q.size() != info.DoF) {
    Refuse(kMethod, SizeMismatch("K_q"));
  }
  if (damping.size() != info.DoF) {
    Refuse(kMethod, SizeMismatch("Z_q"));
  }
  for (size_t i = 0; i < info.DoF; ++i) {
    // External axes have +infinity as their bound; the float check below still refuses an infinite stiffness.
    if (!InRange(K_q[i], 0.0, BoundAt(info.nominal_joint_stiffness, i))) {
      Refuse(kMethod, OutsideRange("K_q"));
    }
    if (!InRange(damping[i], 0.3, 0.8)) {
      Refuse(kMethod, OutsideRange("Z_q"));
    }
  }
  CheckFloats(kMethod, K_q, "K_q");
  SettingRequest request;
  // Layout is DoF stiffnesses then DoF damping ratios, for example 14 floats when DoF is 7.
  request.procedure_id = 71;
  AppendFloats(K_q, request.floats);
  AppendFloats(damping, request.floats);
  return request;
}

SettingRequest BuildMaxContactWrench(const std::array<double, 6>& max_wrench)
{
  static const char* kMethod = "SetMaxContactWrench";
  for (double v : max_wrench) {
    // Only a lower bound of zero applies here; NaN fails no comparison, so it passes this loop and
    // is left to the float check.
    if (v < 0.0) {
      Refuse(kMethod, "Input parameter [max_wrench] contains negative value");
    }
  }
  CheckFloats(kMethod, max_wrench, "max_wrench");
  SettingRequest request;
  request.procedure_id = 72;
  AppendFloats(max_wrench, request.floats);
  return request;
}

SettingRequest BuildNullSpacePosture(const RobotInfo& info, const std::vector<double>& ref_positions)
{
  static const char* kMethod = "SetNullSpacePosture";
  if (ref_positions.size() != info.DoF) {
    Refuse(kMethod, SizeMismatch("ref_positions"));
  }
  for (size_t i = 0; i < info.DoF; ++i) {
    // A missing lower bound is 0.0, as BoundAt gives for the upper, so a joint with neither entry
    // only accepts 0.
    const double lower = i < info.joint_position_lower.size() ? info.joint_position_lower[i] : 0.0;
    const double upper = BoundAt(info.joint_position_upper, i);
    if (!InRange(ref_positions[i], lower, upper)) {
      Refuse(kMethod, OutsideRange("ref_positions"));
    }
  }
  CheckFloats(kMethod, ref_positions, "ref_positions");
  SettingRequest request;
  request.procedure_id = 73;
  AppendFloats(ref_positions, request.floats);
  return request;
}

// Procedure 74 with three floats, in argument order; tracking has a floor of 0.1 where the two
// manipulability weights may be 0.
SettingRequest BuildNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                        double ref_positions_tracking)
{
  static const char* kMethod = "SetNullSpaceObjectives";
  if (!InRange(linear_manipulability, 0.0, 1.0)) {
    Refuse(kMethod, "Input parameter [linear_manipulability] is outside the valid range");
  }
  if (!InRange(angular_manipulability, 0.0, 1.0)) {
    Refuse(kMethod, "Input parameter [angular_manipulability] is outside the valid range");
  }
  if (!InRange(ref_positions_tracking, 0.1, 1.0)) {
    Refuse(kMethod, "Input parameter [ref_positions_tracking] is outside the valid range");
  }
  SettingRequest request;
  request.procedure_id = 74;
  request.floats = {static_cast<float>(linear_manipulability), static_cast<float>(angular_manipulability),
                    static_cast<float>(ref_positions_tracking)};
  return request;
}

SettingRequest BuildJointInertiaScale(const RobotInfo& info, const std::vector<double>& inertia_scales)
{
  static const char* kMethod = "SetJointInertiaScale";
  if (inertia_scales.size() != info.DoF) {
    Refuse(kMethod, SizeMismatch("inertia_scales"));
  }
  // Every scale, whatever the joint, must lie between 0.75 and 1.0.
  for (double v : inertia_scales) {
    if (!InRange(v, 0.75, 1.0)) {
      Refuse(kMethod, OutsideRange("inertia_scales"));
    }
  }
  SettingRequest request;
  request.procedure_id = 75;
  AppendFloats(inertia_scales, request.floats);
  return request;
}

SettingRequest BuildMaxContactTorque(const RobotInfo& info, const std::vector<double>& max_torques)
{
  static const char* kMethod = "SetMaxContactTorque";
  if (max_torques.size() != info.DoF) {
    Refuse(kMethod, SizeMismatch("max_torques"));
  }
  for (size_t i = 0; i < info.DoF; ++i) {
    // Each joint's contact torque is bounded by its own torque limit; a joint without an entry
    // accepts only 0.
    if (!InRange(max_torques[i], 0.0, BoundAt(info.joint_torque_limit, i))) {
      Refuse(kMethod, OutsideRange("max_torques"));
    }
  }
  CheckFloats(kMethod, max_torques, "max_torques");
  SettingRequest request;
  request.procedure_id = 76;
  AppendFloats(max_torques, request.floats);
  return request;
}

// Procedure 80: six ints, 1 or 0 per axis in array order, followed by the three velocity limits as
// floats.
SettingRequest BuildForceControlAxis(const std::array<bool, 6>& enabled_axes,
                                     const std::array<double, 3>& max_linear_vel)
{
  static const char* kMethod = "SetForceControlAxis";
  for (double v : max_linear_vel) {
    if (!InRange(v, 0.005, 2.0)) {
      Refuse(kMethod, OutsideRange("max_linear_vel"));
    }
  }
  SettingRequest request;
  request.procedure_id = 80;
  for (bool axis : enabled_axes) {
    request.ints.push_back(axis ? 1 : 0);
  }
  AppendFloats(max_linear_vel, request.floats);
  return request;
}

SettingRequest BuildForceControlFrame(zelvar::jmk::CoordType root_coord, const std::array<double, 7>& T_in_root)
{
  static const char* kMethod = "SetForceControlFrame";
  SettingRequest request;
  request.procedure_id = 81;
  // The frame travels as a string; only WORLD and TCP are accepted, and any other value throws
  // before the pose is checked.
  if (root_coord == zelvar::jmk::WORLD) {
    request.strings = {"WORLD"};
  } else if (root_coord == zelvar::jmk::TCP) {
    request.strings = {"TCP"};
  } else {
    Refuse(kMethod, "Input parameter [root_coord] is invalid");
  }
  CheckFloats(kMethod, T_in_root, "T_in_root");
  AppendFloats(T_in_root, request.floats);
  return request;
}

// The three flag settings differ only in procedure number: 82, 13 and 14.
SettingRequest BuildPassiveForceControl(bool is_enabled) { return FlagRequest(82, is_enabled); }
SettingRequest BuildLockExternalAxes(bool lock) { return FlagRequest(13, lock); }
SettingRequest BuildSyncWithPositioner(bool sync) { return FlagRequest(14, sync); }

SettingRequest BuildDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs)
{
  SettingRequest request;
  request.procedure_id = 8;
  // Every port starts at -1, so ports absent from the map are left unchanged; an empty map sends
  // all -1.
  request.ints.assign(zelvar::jmk::kIOPorts, -1);
  for (const auto& [port, level] : digital_outputs) {
    // Map keys are unique, so each port is written at most once; an index at or above kIOPorts
    // would write past the list and is refused.
    if (port >= zelvar::jmk::kIOPorts) {
      throw std::invalid_argument(
          "[zelvar::jmk::Robot::SetDigitalOutputs] Input map contains port index outside the valid range");
    }
    request.ints[port] = level ? 1 : 0;
  }
  return request;
}

}  // namespace jmk_impl
}  // namespace zelvar
