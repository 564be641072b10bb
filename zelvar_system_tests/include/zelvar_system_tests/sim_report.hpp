// The simulated robot's report lines (zelvar_jmk_sim --report): what the robot itself does, for comparison with
// what the ROS side publishes and commands.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zelvar_system_tests
{

struct SimReport
{
  int mode = 0;
  std::vector<double> q;           // joint positions, rad
  std::array<double, 3> tcp{};     // TCP position, m
  std::array<bool, 18> digital_outputs{};
  std::optional<double> gripper_width;  // m, when the robot serves a gripper
  std::string primitive;           // running primitive, empty when none
};

// One line "state mode=M q=.. tcp=X,Y,Z do=<18 x 0/1> [gripper=W primitive=P|-]"; nullopt for any other line or
// a malformed one.
std::optional<SimReport> ParseSimReport(const std::string & line);

// The last well-formed report in a file the robot writes to; nullopt when there is none yet.
std::optional<SimReport> LastSimReport(const std::string & path);

}  // namespace zelvar_system_tests
