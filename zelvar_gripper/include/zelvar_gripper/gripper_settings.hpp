// Checks of the gripper component's parameters and goal values: pure functions, no robot needed.
#ifndef ZELVAR_GRIPPER__GRIPPER_SETTINGS_HPP_
#define ZELVAR_GRIPPER__GRIPPER_SETTINGS_HPP_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvar_gripper
{

// The period of a rate in Hz: 1/rate seconds in whole nanoseconds, truncated toward zero (10 Hz: 100 000 000 ns,
// 30 Hz: 33 333 333 ns). Throws std::invalid_argument "Parameter '<name>' must be a rate from 1 to 1000000000 Hz,
// got <rate>" for rates that give no period of at least 1 ns.
std::chrono::nanoseconds PeriodFromRate(const std::string & name, int64_t rate_hz);

// Throws std::invalid_argument "Parameter '<name>' must be a finite number" for NaN and infinities.
void CheckFiniteParameter(const std::string & name, double value);

// Throws std::invalid_argument "Parameter 'gripper_joint_names' must name at least one joint" for an empty list.
void CheckJointNames(const std::vector<std::string> & names);

// Throws std::invalid_argument "Goal value [<name>] is not a finite number" for NaN and infinities, which the
// gripper's range checks would let through.
void CheckFiniteGoalValue(const char * name, double value);

// What a GripperCommand goal asks for, given the cached width and the gripper's maximum width.
enum class GripperCommandTarget
{
  kInvalid,   // not a finite number, below 0 or above the maximum width
  kAtTarget,  // strictly within 0.001 of the cached width
  kMove,
};
GripperCommandTarget ClassifyGripperCommandTarget(double target, double cached_width, double max_width);

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__GRIPPER_SETTINGS_HPP_
