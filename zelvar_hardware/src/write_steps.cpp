/*
 * Stateless helpers for the write path: hold_step pins position commands to a held target until
 * they settle on it, digital_outputs_step turns GPIO commands into per-port levels and reports any
 * change, and the pack/unpack/merge functions carry port states as two-bit codes in one integer.
 */
#include "zelvar_hardware/write_steps.hpp"

#include <algorithm>
#include <cmath>

namespace zelvar_hardware
{

bool all_finite(const std::vector<double> & values)
{
  return std::all_of(values.begin(), values.end(), [](double v) {return std::isfinite(v);});
}

HoldStepResult hold_step(HoldState & hold, std::vector<double> & position_commands, int64_t now_ns)
{
  constexpr int64_t kMinHoldNs = 500'000'000;
  constexpr int64_t kWarnAfterNs = 3'000'000'000;
  constexpr double kReleaseBand = 0.02;

  HoldStepResult result;
  // A size mismatch counts as a disturbance, so the hold never releases then, while only the
  // common prefix is compared and pinned.
  const std::size_t n = std::min(hold.target.size(), position_commands.size());
  bool disturbed = hold.target.size() != position_commands.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(position_commands[i])) {
      disturbed = true;
    } else {
      result.max_difference = std::max(result.max_difference, std::fabs(position_commands[i] - hold.target[i]));
    }
  }
  const int64_t held = now_ns - hold.start_ns;
  // Release needs all three: for example held 0.6 s, all finite, largest gap 0.01 releases; a gap
  // of 0.03 keeps pinning.
  if (held >= kMinHoldNs && !disturbed && result.max_difference < kReleaseBand) {
    hold.active = false;
    result.released = true;
    return result;
  }
  std::copy(hold.target.begin(), hold.target.begin() + static_cast<std::ptrdiff_t>(n), position_commands.begin());
  result.pinned = true;
  result.warn = held > kWarnAfterNs;
  return result;
}

bool digital_outputs_step(const std::vector<double> & commands, PortStates & last, PortStates & outputs)
{
  // Ports with NaN or no command keep the no-command level, so they are skipped below and leave
  // last untouched.
  outputs = kNoPorts;
  const std::size_t n = std::min(commands.size(), kDigitalPorts);
  for (std::size_t port = 0; port < n; ++port) {
    if (std::isfinite(commands[port])) {
      outputs[port] = commands[port] != 0.0 ? 1 : 0;
    }
  }
  bool changed = false;
  for (std::size_t port = 0; port < kDigitalPorts; ++port) {
    // A port without a command keeps the level it was last given.
    if (outputs[port] < 0) {
      continue;
    }
    if (last[port] == kUnknownLevel || outputs[port] != (last[port] == 1 ? 1 : 0)) {
      changed = true;
    }
    last[port] = outputs[port];
  }
  return changed;
}

uint64_t pack_ports(const PortStates & ports)
{
  uint64_t packed = 0;
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    // Code 0 is no command, 1 low, 2 high; port 3 high sets bits 6–7 to 2.
    const uint64_t code = ports[i] < 0 ? 0 : ports[i] == 0 ? 1 : 2;
    packed |= code << (2 * i);
  }
  return packed;
}

PortStates unpack_ports(uint64_t packed)
{
  PortStates ports = kNoPorts;
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    const uint64_t code = (packed >> (2 * i)) & 3u;
    ports[i] = code == 0 ? -1 : code == 1 ? 0 : 1;
  }
  return ports;
}

uint64_t merge_packed_ports(uint64_t older, uint64_t newer)
{
  constexpr uint64_t kLowBits = 0x555555555ULL;  // the low bit of each of the 18 two-bit codes
  // Marks the low bit of every code newer sets, then widens it to both bits, so older keeps only
  // the ports newer leaves uncommanded.
  uint64_t given = (newer | newer >> 1) & kLowBits;
  given |= given << 1;
  return (older & ~given) | newer;
}

std::map<unsigned int, bool> to_output_map(const PortStates & outputs)
{
  std::map<unsigned int, bool> map;
  for (std::size_t port = 0; port < kDigitalPorts; ++port) {
    if (outputs[port] >= 0) {
      map.emplace(static_cast<unsigned int>(port), outputs[port] == 1);
    }
  }
  return map;
}

}  // namespace zelvar_hardware
