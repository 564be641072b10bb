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

// The kind that a switch would leave claimed beside the one it starts: `claimed` when the switch starts another
// kind and does not release `claimed`; kNone when at most one kind stays claimed.
JointCommandKind kind_left_beside(JointCommandKind claimed, const SwitchSide & start, const SwitchSide & stop);

const char * to_string(JointCommandKind kind);

}  // namespace zelvar_hardware
