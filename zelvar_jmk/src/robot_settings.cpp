// Robot settings: impedance, contact limits, null-space behaviour, inertia scaling, force control, external axes,
// positioner synchronisation and digital outputs. Each checks the control mode, then its arguments, then sends one
// procedure; nothing is kept on this side.
#include <stdexcept>
#include <string>

#include "robot_impl.hpp"
#include "settings_rules.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

enum class ModeRule { kCartesian, kJoint, kIdle, kAny };

std::string Prefix(const char* method) { return std::string("[zelvar::jmk::Robot::") + method + "] "; }

void RequireMode(const Robot::Impl& p, const char* method, ModeRule rule)
{
  const int mode = static_cast<int>(p.client->rt_states_sub.CurrExtCtrlMode());
  switch (rule) {
    case ModeRule::kCartesian:
      if (!IsCartesianSettingMode(mode)) {
        throw std::logic_error(Prefix(method) + "Robot is not in an applicable control mode");
      }
      break;
    case ModeRule::kJoint:
      if (!IsJointSettingMode(mode)) {
        throw std::logic_error(Prefix(method) + "Robot is not in an applicable control mode");
      }
      break;
    case ModeRule::kIdle:
      if (mode != IDLE) {
        throw std::logic_error(Prefix(method) + "Robot is not in IDLE mode");
      }
      break;
    case ModeRule::kAny:
      break;
  }
}

void Send(Robot::Impl& p, const char* method, const SettingRequest& request)
{
  if (p.client->operations_rpc.GeneralCall(request.procedure_id, "", request.ints, request.floats, request.strings)
          .value != QOR_OK) {
    throw std::runtime_error(CallFailureMessage(Prefix(method) + "Failed to deliver the request"));
  }
}

}  // namespace

void Robot::SetCartesianImpedance(const std::array<double, kCartDoF>& K_x, const std::array<double, kCartDoF>& Z_x)
{
  RequireMode(*pimpl, "SetCartesianImpedance", ModeRule::kCartesian);
  Send(*pimpl, "SetCartesianImpedance", BuildCartesianImpedance(pimpl->info, K_x, Z_x));
}

void Robot::SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q)
{
  pimpl->SetJointImpedance(K_q, Z_q);
}

void Robot::Impl::SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q)
{
  RequireMode(*this, "SetJointImpedance", ModeRule::kJoint);
  Send(*this, "SetJointImpedance", BuildJointImpedance(info, K_q, Z_q));
}

void Robot::SetMaxContactWrench(const std::array<double, kCartDoF>& max_wrench)
{
  RequireMode(*pimpl, "SetMaxContactWrench", ModeRule::kCartesian);
  Send(*pimpl, "SetMaxContactWrench", BuildMaxContactWrench(max_wrench));
}

void Robot::SetNullSpacePosture(const std::vector<double>& ref_positions)
{
  RequireMode(*pimpl, "SetNullSpacePosture", ModeRule::kCartesian);
  Send(*pimpl, "SetNullSpacePosture", BuildNullSpacePosture(pimpl->info, ref_positions));
}

void Robot::SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                   double ref_positions_tracking)
{
  pimpl->SetNullSpaceObjectives(linear_manipulability, angular_manipulability, ref_positions_tracking);
}

void Robot::Impl::SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                         double ref_positions_tracking)
{
  RequireMode(*this, "SetNullSpaceObjectives", ModeRule::kCartesian);
  Send(*this, "SetNullSpaceObjectives",
       BuildNullSpaceObjectives(linear_manipulability, angular_manipulability, ref_positions_tracking));
}

void Robot::SetJointInertiaScale(const std::vector<double>& inertia_scales)
{
  RequireMode(*pimpl, "SetJointInertiaScale", ModeRule::kJoint);
  Send(*pimpl, "SetJointInertiaScale", BuildJointInertiaScale(pimpl->info, inertia_scales));
}

void Robot::SetMaxContactTorque(const std::vector<double>& max_torques)
{
  RequireMode(*pimpl, "SetMaxContactTorque", ModeRule::kJoint);
  Send(*pimpl, "SetMaxContactTorque", BuildMaxContactTorque(pimpl->info, max_torques));
}

void Robot::SetForceControlAxis(const std::array<bool, kCartDoF>& enabled_axes,
                                const std::array<double, 3>& max_linear_vel)
{
  RequireMode(*pimpl, "SetForceControlAxis", ModeRule::kCartesian);
  Send(*pimpl, "SetForceControlAxis", BuildForceControlAxis(enabled_axes, max_linear_vel));
}

void Robot::SetForceControlFrame(CoordType root_coord, const std::array<double, kPoseSize>& T_in_root)
{
  pimpl->SetForceControlFrame(root_coord, T_in_root);
}

void Robot::Impl::SetForceControlFrame(CoordType root_coord, const std::array<double, kPoseSize>& T_in_root)
{
  RequireMode(*this, "SetForceControlFrame", ModeRule::kCartesian);
  Send(*this, "SetForceControlFrame", BuildForceControlFrame(root_coord, T_in_root));
}

void Robot::SetPassiveForceControl(bool is_enabled)
{
  RequireMode(*pimpl, "SetPassiveForceControl", ModeRule::kIdle);
  Send(*pimpl, "SetPassiveForceControl", BuildPassiveForceControl(is_enabled));
}

void Robot::LockExternalAxes(bool lock)
{
  RequireMode(*pimpl, "LockExternalAxes", ModeRule::kIdle);
  Send(*pimpl, "LockExternalAxes", BuildLockExternalAxes(lock));
}

void Robot::SyncWithPositioner(bool sync)
{
  RequireMode(*pimpl, "SyncWithPositioner", ModeRule::kAny);
  Send(*pimpl, "SyncWithPositioner", BuildSyncWithPositioner(sync));
}

void Robot::SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs)
{
  Send(*pimpl, "SetDigitalOutputs", BuildDigitalOutputs(digital_outputs));
}

}  // namespace jmk
}  // namespace zelvar
