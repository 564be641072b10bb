// The simulated robot (with its moving arm and its primitives) behind a plain interface: its wire types and ROS's
// messages share a namespace, so no unit may see both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvar_hardware_test
{

// Fast DDS's in-process shortcut off for this process: call before any participant exists.
void disable_intra_process_delivery();

class SimArm
{
public:
  // Over the loopback network, as from a robot in another process.
  SimArm(const std::string & serial, bool enabled);
  ~SimArm();
  SimArm(const SimArm &) = delete;
  SimArm & operator=(const SimArm &) = delete;

  // The robot program killed and started again at once: a new robot, not enabled, in IDLE, every output low, whose
  // states follow the old one's with hardly a gap.
  void restart();

  int mode() const;
  bool enabled() const;
  std::vector<double> positions() const;
  std::array<double, 3> tcp_position() const;
  void set_digital_input(std::size_t port, bool value);
  // Pressed: not operational ("E-Stop not released"), the arm in IDLE; released: "Not enabled" until enabled.
  void set_emergency_stop(bool pressed);
  // Disabled ("Not enabled") from outside, or enabled.
  void set_enabled(bool enabled);
  // A fault ("Minor fault occurred"), cleared by the clear-fault procedure.
  void set_fault(bool fault);
  int digital_output(std::size_t port) const;  // last level set: 1, 0, or -1 for none
  std::size_t motion_commands() const;
  // The highest sequence number of the motion commands received from the from-th on (0 without any): the robot API
  // numbers every command it sends, so this counts those lost on the way as well. A mode switch starts the numbers
  // anew: give the index of a command of the current stream, or commands of an earlier one count too.
  std::uint64_t last_command_sequence(std::size_t from = 0) const;
  std::size_t op_requests() const;
  void pause_streams();
  void resume_streams();

private:
  struct Impl;
  std::string serial_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvar_hardware_test
