// Argument checks of the robot settings and the lists each setting sends, without a robot: each builder checks its
// arguments in a fixed order, throws std::invalid_argument with the setter's bracketed prefix for the first failure,
// and otherwise returns the procedure with its int, float and string lists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk_impl {

struct SettingRequest
{
  uint16_t procedure_id = 0;
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

// Damping ratio given to every joint when SetJointImpedance gets no ratios.
constexpr double kDefaultJointDamping = 0.7;

// Control modes in which the Cartesian settings (C) and the joint settings (J) apply.
bool IsCartesianSettingMode(int mode);
bool IsJointSettingMode(int mode);

SettingRequest BuildCartesianImpedance(const zelvar::jmk::RobotInfo& info, const std::array<double, 6>& K_x,
                                       const std::array<double, 6>& Z_x);
// An empty Z_q stands for DoF ratios of 0.7.
SettingRequest BuildJointImpedance(const zelvar::jmk::RobotInfo& info, const std::vector<double>& K_q,
                                   const std::vector<double>& Z_q);
SettingRequest BuildMaxContactWrench(const std::array<double, 6>& max_wrench);
SettingRequest BuildNullSpacePosture(const zelvar::jmk::RobotInfo& info, const std::vector<double>& ref_positions);
SettingRequest BuildNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                        double ref_positions_tracking);
SettingRequest BuildJointInertiaScale(const zelvar::jmk::RobotInfo& info, const std::vector<double>& inertia_scales);
SettingRequest BuildMaxContactTorque(const zelvar::jmk::RobotInfo& info, const std::vector<double>& max_torques);
SettingRequest BuildForceControlAxis(const std::array<bool, 6>& enabled_axes,
                                     const std::array<double, 3>& max_linear_vel);
SettingRequest BuildForceControlFrame(zelvar::jmk::CoordType root_coord, const std::array<double, 7>& T_in_root);
SettingRequest BuildPassiveForceControl(bool is_enabled);
SettingRequest BuildLockExternalAxes(bool lock);
SettingRequest BuildSyncWithPositioner(bool sync);
// 18 port values: 1 set, 0 clear, -1 unchanged.
SettingRequest BuildDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs);

}  // namespace jmk_impl
}  // namespace zelvar
