/*
 * Checks gripper parameters and goal values, and turns a rate into a timer period. Every check
 * reports a bad value by throwing std::invalid_argument with a message that names the offending
 * parameter or goal field. ClassifyGripperCommandTarget sorts a requested width into invalid,
 * already reached, or needing a move.
 */
#include "zelvar_gripper/gripper_settings.hpp"

#include <cmath>
#include <stdexcept>

namespace zelvar_gripper
{

std::chrono::nanoseconds PeriodFromRate(const std::string & name, int64_t rate_hz)
{
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  if (rate_hz < 1 || rate_hz > kNanosecondsPerSecond) {
    throw std::invalid_argument("Parameter '" + name + "' must be a rate from 1 to 1000000000 Hz, got " +
            std::to_string(rate_hz));
  }
  // Integer division truncates, so 3 Hz gives 333333333 ns; the upper bound keeps the period at 1
  // ns or more.
  return std::chrono::nanoseconds(kNanosecondsPerSecond / rate_hz);
}

void CheckFiniteParameter(const std::string & name, double value)
{
  if (!std::isfinite(value)) {
    throw std::invalid_argument("Parameter '" + name + "' must be a finite number");
  }
}

void CheckJointNames(const std::vector<std::string> & names)
{
  if (names.empty()) {
    throw std::invalid_argument("Parameter 'gripper_joint_names' must name at least one joint");
  }
}

void CheckFiniteGoalValue(const char * name, double value)
{
  if (!std::isfinite(value)) {
    throw std::invalid_argument(std::string("Goal value [") + name + "] is not a finite number");
  }
}

GripperCommandTarget ClassifyGripperCommandTarget(double target, double cached_width, double max_width)
{
  // NaN would pass both range comparisons, so it is caught by the isfinite test.
  if (!std::isfinite(target) || target > max_width || target < 0.0) {
    return GripperCommandTarget::kInvalid;
  }
  // Within 0.001 of the cached width counts as reached: target 0.0405 against cached 0.0400 gives
  // kAtTarget.
  if (std::fabs(target - cached_width) < 0.001) {
    return GripperCommandTarget::kAtTarget;
  }
  return GripperCommandTarget::kMove;
}

}  // namespace zelvar_gripper
