/*
 * Reads a controller switch's command-interface keys against the joint names to find the one
 * command kind a start or stop side names, and whether it covers the joints evenly; to_string
 * names a kind for messages.
 */
#include "zelvar_hardware/command_mode_switch.hpp"

#include <array>

namespace zelvar_hardware
{

SwitchSide classify_switch_keys(const std::vector<std::string> & keys, const std::vector<std::string> & joint_names)
{
  static const std::array<std::pair<const char *, JointCommandKind>, 3> kinds = {{
    {"position", JointCommandKind::kPosition},
    {"velocity", JointCommandKind::kVelocity},
    {"effort", JointCommandKind::kEffort},
  }};
  SwitchSide side;
  std::size_t count = 0;
  bool mixed = false;
  for (const auto & key : keys) {
    for (const auto & joint : joint_names) {
      for (const auto & [type, kind] : kinds) {
        // A key matches only as joint name, '/', then the kind word: for joint 'j1' and 'effort'
        // the size must be 2+1+6=9, so 'j1/efforts' fails before any compare.
        if (key.size() == joint.size() + 1 + std::char_traits<char>::length(type) &&
          key.compare(0, joint.size(), joint) == 0 && key[joint.size()] == '/' &&
          key.compare(joint.size() + 1, std::string::npos, type) == 0)
        {
          if (count > 0 && side.kind != kind) {
            mixed = true;
          }
          side.kind = kind;
          ++count;
        }
      }
    }
  }
  // With no matching key the side is returned as constructed; otherwise a mix of kinds, or a match
  // count unlike the joint count, marks it invalid, e.g. joints {a,b} with only 'a/position' gives
  // 1 match of 2.
  if (count > 0 && (count != joint_names.size() || mixed)) {
    side.valid = false;
  }
  return side;
}

JointCommandKind kind_left_beside(JointCommandKind claimed, const SwitchSide & start, const SwitchSide & stop)
{
  const bool beside = claimed != JointCommandKind::kNone && start.kind != JointCommandKind::kNone &&
    start.kind != claimed && stop.kind != claimed;
  return beside ? claimed : JointCommandKind::kNone;
}

const char * to_string(JointCommandKind kind)
{
  switch (kind) {
    case JointCommandKind::kPosition: return "position";
    case JointCommandKind::kVelocity: return "velocity";
    case JointCommandKind::kEffort: return "effort";
    default: return "none";
  }
}

}  // namespace zelvar_hardware
