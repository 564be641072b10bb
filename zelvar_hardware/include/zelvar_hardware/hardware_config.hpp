// What on_init reads from the robot description: the hardware parameters and the joint list, checked.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar_hardware
{

// One URDF joint as the configuration sees it.
struct JointDescription
{
  std::string name;
  std::vector<std::string> command_interfaces;
  std::vector<std::string> state_interfaces;
};

// Where the MoveL request files live and what a request may ask for.
struct MoveLConfig
{
  std::string directory = "/tmp";
  std::string request_name = "zelvar_movel_req";
  std::string ack_name = "zelvar_movel_ack";
  std::string done_name = "zelvar_movel_done";
  // Besides the plug-in's own user and root, the members of this group may own the request file, and the
  // directory may be writable by it. Empty: no group.
  std::string group;
  // Box the target TCP position must lie in (m, world frame): x, y, z minimum and maximum.
  std::array<double, 3> lower = {-2.0, -2.0, -2.0};
  std::array<double, 3> upper = {2.0, 2.0, 2.0};
};

struct HardwareConfig
{
  std::string prefix;
  std::string robot_sn;
  zelvar::jmk::Mode control_mode = zelvar::jmk::NRT_JOINT_POSITION;
  std::optional<std::string> network_interface;
  // How long activation waits for an operational robot (s). Activation holds the controller manager's resource
  // lock, which every component's cycle takes: the wait must end.
  unsigned int operational_timeout_s = 10;
  std::vector<std::size_t> robot_joint_indices;
  MoveLConfig movel;
};

struct ConfigResult
{
  std::optional<HardwareConfig> config;
  std::string error;  // the fatal message when config is empty
};

// Checks the joints and reads the parameters in the order of the start-up messages; the first failure ends it.
ConfigResult parse_hardware_config(
  const std::unordered_map<std::string, std::string> & parameters, const std::vector<JointDescription> & joints);

// The MoveL parameters ("movel_dir", "movel_group", "movel_limits"); error text on a bad value.
std::optional<std::string> parse_movel_config(
  const std::unordered_map<std::string, std::string> & parameters, MoveLConfig & out);

}  // namespace zelvar_hardware
