// One gripper among the robot's devices: enabling it caches its limits; it can then be initialised, moved, made to
// grasp and stopped, and its live state read. Values are sent in the units of the gripper's parameters, kept 1e-4
// inside its limits.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk {

class Robot;

class Gripper
{
public:
  // Fetches the robot's device list (as Device does); no gripper is enabled yet.
  explicit Gripper(const Robot& robot);
  virtual ~Gripper();

  Gripper(const Gripper&) = delete;
  Gripper& operator=(const Gripper&) = delete;

  // Enables the named device and caches its limits; one gripper at a time.
  void Enable(const std::string& name);
  void Disable();

  // Each returns when the robot has accepted the command, not when the fingers arrive. Move and Grasp refuse
  // values outside the cached limits (bounds included) with std::invalid_argument.
  void Init();
  void Grasp(double force);
  void Move(double width, double velocity, double force_limit);
  // Holds the current width at the lowest velocity. Refused (std::runtime_error) until a states sample with a
  // finite width has arrived.
  void Stop();

  // From the latest real-time states sample; zeros before the first. Sends nothing.
  GripperStates states() const;
  // The cached limits; the default value while no gripper is enabled.
  GripperParams params() const;

  class Impl;

private:
  std::unique_ptr<Impl> pimpl;
};

// Prints the states as a small JSON-like block in fixed format with 3 decimals (the stream keeps that format).
std::ostream& operator<<(std::ostream& ostream, const GripperStates& states);

}  // namespace jmk
}  // namespace zelvar
