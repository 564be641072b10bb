// The parts of the write cycle that need no robot: the post-MoveL hold, the digital output changes and the check
// that a command vector holds a usable value for every joint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zelvar_hardware
{

// True when every entry is finite: NaN means "no command", and an infinite command is no command either.
bool all_finite(const std::vector<double> & values);

struct HoldState
{
  bool active = false;
  int64_t start_ns = 0;
  std::vector<double> target;  // per URDF joint
};

struct HoldStepResult
{
  bool released = false;
  bool pinned = false;
  double max_difference = 0.0;
  bool warn = false;  // pinned for more than 3 s
};

// One hold step: releases the hold once 0.5 s have passed and every command is finite and within 0.02 rad of its
// target; otherwise pins the commands to the targets.
HoldStepResult hold_step(HoldState & hold, std::vector<double> & position_commands, int64_t now_ns);

constexpr std::size_t kDigitalPorts = 18;

// Commanded state of each digital output: -1 no command, 0 low, 1 high; in the memory of the levels the robot was
// given also -1 for a port never given one (it counts as low) and kUnknownLevel, a level the robot may have whatever
// it was told before (after an activation).
using PortStates = std::array<int8_t, kDigitalPorts>;
constexpr int8_t kUnknownLevel = 2;
constexpr PortStates kNoPorts = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr PortStates kUnknownPorts = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// The digital outputs of this cycle: commands that are not finite are no command, others are high when not 0.
// Returns true when they must be sent: some commanded port differs from the level the robot was last given
// (`last`; a port never given one counting as low), or that level is unknown. The commanded ports' levels then go
// into `last`; a port without a command keeps there what it was last given, so that a gap in its command (NaN for
// a while) loses nothing.
bool digital_outputs_step(const std::vector<double> & commands, PortStates & last, PortStates & outputs);

// Digital output states packed two bits a port, so that the cycle hands them over in one atomic word.
uint64_t pack_ports(const PortStates & ports);
PortStates unpack_ports(uint64_t packed);
// Packed levels still owed to the robot followed by newer ones: a port of `newer` with a level takes it, the others
// keep the level of `older` (so that a port that went without a command before the older levels were sent keeps
// its level).
uint64_t merge_packed_ports(uint64_t older, uint64_t newer);

// The ports of `outputs` that carry a command, as the robot call takes them.
std::map<unsigned int, bool> to_output_map(const PortStates & outputs);

}  // namespace zelvar_hardware
