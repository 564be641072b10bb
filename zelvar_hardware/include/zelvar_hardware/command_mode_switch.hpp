// Which joint command kind a controller switch claims or releases.
#pragma once

#include <string>
#include <vector>

namespace zelvar_hardware
{

enum class JointCommandKind
{
  kNone = 0,
  kPosition = 1,
  kVelocity = 2,
  kEffort = 3,
};

struct SwitchSide
{
  JointCommandKind kind = JointCommandKind::kNone;
  bool valid = true;  // false: a subset of the joints or mixed kinds
};

// Looks at the keys that name joint command interfaces (joint + "/position", "/velocity", "/effort") and ignores
// the others. Valid when none is named, or one kind on as many keys as there are joints.
SwitchSide classify_switch_keys(const std::vector<std::string> & keys, const std::vector<std::string> & joint_names);

const char * to_string(JointCommandKind kind);

}  // namespace zelvar_hardware
