// Where each of the robot's joints sits in the URDF joint list.
//
// The SDK orders joint vectors external axes first, then the seven arm joints; the URDF may list its joints in any
// order. Entry r of the table is the URDF index of the robot's joint r.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvar_hardware
{

// Number of arm joints; the arm joints are named prefix + "joint" + 1 ... 7.
constexpr std::size_t kArmJoints = 7;

struct JointIndexTable
{
  std::vector<std::size_t> robot_joint_indices;  // robot joint r -> URDF joint index
  std::string missing_joint;                     // set when an arm joint is not in the URDF list
};

// The arm joint name of digit d (1 to 7).
std::string arm_joint_name(const std::string & prefix, std::size_t digit);

// Builds the table: the URDF indices of every joint that is not an arm joint, ascending, then those of the arm
// joints in digit order. An arm joint is the first URDF joint with exactly its name. When one is missing the table
// is empty and missing_joint names it.
JointIndexTable build_joint_index_table(const std::vector<std::string> & urdf_joint_names, const std::string & prefix);

}  // namespace zelvar_hardware
