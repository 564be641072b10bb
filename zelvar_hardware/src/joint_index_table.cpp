/*
 * Finds the arm joints prefix+'joint1' up to the last arm digit among the URDF joint names and
 * lists every index, with the other joints first in URDF order and the arm joints last in digit
 * order.
 */
#include "zelvar_hardware/joint_index_table.hpp"

#include <algorithm>

namespace zelvar_hardware
{

std::string arm_joint_name(const std::string & prefix, std::size_t digit)
{
  return prefix + "joint" + std::to_string(digit);
}

JointIndexTable build_joint_index_table(const std::vector<std::string> & urdf_joint_names, const std::string & prefix)
{
  JointIndexTable table;
  std::vector<std::size_t> arm;
  for (std::size_t d = 1; d <= kArmJoints; ++d) {
    const std::string name = arm_joint_name(prefix, d);
    // With a name given twice, the first position is used.
    const auto it = std::find(urdf_joint_names.begin(), urdf_joint_names.end(), name);
    if (it == urdf_joint_names.end()) {
      table.missing_joint = name;
      return table;
    }
    arm.push_back(static_cast<std::size_t>(it - urdf_joint_names.begin()));
  }
  for (std::size_t i = 0; i < urdf_joint_names.size(); ++i) {
    if (std::find(arm.begin(), arm.end(), i) == arm.end()) {
      table.robot_joint_indices.push_back(i);
    }
  }
  // e.g. with kArmJoints 7, names [joint1..joint7, gripper] and an empty prefix give [7, 0, 1, 2,
  // 3, 4, 5, 6].
  table.robot_joint_indices.insert(table.robot_joint_indices.end(), arm.begin(), arm.end());
  return table;
}

}  // namespace zelvar_hardware
