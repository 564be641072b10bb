// Rules of the safety-settings and work-coordinate handles that need no robot: the default joint limits of each
// model, the safety password setting and its comparison, the limits derived from the robot information, and the
// narrowing of a pose into the float list a request carries.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot_rules.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/safety.hpp"

namespace zelvar {
namespace jmk_impl {

// Default joint limits in degrees and degrees per second, joint 1 first, in the field order of SafetyLimits.
struct DefaultSafetyLimitsTavin4
{
  std::vector<double> position_lower;
  std::vector<double> position_upper;
  std::vector<double> velocity_normal;
  std::vector<double> velocity_reduced;
};
struct DefaultSafetyLimitsTavin10
{
  std::vector<double> position_lower;
  std::vector<double> position_upper;
  std::vector<double> velocity_normal;
  std::vector<double> velocity_reduced;
};
struct DefaultSafetyLimitsHalvora
{
  std::vector<double> position_lower;
  std::vector<double> position_upper;
  std::vector<double> velocity_normal;
  std::vector<double> velocity_reduced;
};

extern const DefaultSafetyLimitsTavin4 kDefaultSafetyLimitsTavin4;
extern const DefaultSafetyLimitsTavin10 kDefaultSafetyLimitsTavin10;
extern const DefaultSafetyLimitsHalvora kDefaultSafetyLimitsHalvora;

// Smallest accepted joint velocity limit (rad/s), and the margins current_limits adds to the robot's limits.
constexpr double kMinJointVelocityLimit = 0.872665;
constexpr double kPositionLimitMargin = 0.0436332;
constexpr double kVelocityLimitMargin = 0.174533;

// Built-in default of the safety password, and the environment variable that replaces it.
extern const char* const kSafetySettingPassword;
constexpr const char* kSafetyPasswordVariable = "ZELVAR_JMK_SAFETY_PASSWORD";

// The password in force: the environment variable when it is set and not empty, otherwise the built-in default.
std::string SafetyPasswordSetting();

// Equality of a given text with a secret whose duration depends only on the given text's length, not on the secret
// nor on where the two first differ.
bool SecretEquals(const std::string& given, const std::string& secret);

// Degrees to radians as the defaults are converted: value / 180.0 * 3.141592653589793.
double DegreesToRadians(double degrees);

// The default limits of a model in radians; false (limits untouched) for a model without a table.
bool DefaultSafetyLimitsOf(RobotModel model, zelvar::jmk::SafetyLimits& limits);

// Limits as the robot reports them: position limits widened by kPositionLimitMargin, velocity limits raised by
// kVelocityLimitMargin into the reduced field when the safety board is REDUCED and into the normal field otherwise
// (the other stays empty); every vector longer than DoF_m keeps only its last DoF_m entries (the arm joints).
zelvar::jmk::SafetyLimits CurrentSafetyLimits(const zelvar::jmk::RobotInfo& info, bool reduced);

// Every value finite and within the float range, so it travels unchanged in magnitude.
template <std::size_t N>
bool PoseFitsFloat(const std::array<double, N>& pose)
{
  return AllFitFloat(pose);
}

}  // namespace jmk_impl
}  // namespace zelvar

// Narrows src element by element into dst, which already has its final size (at most that of src).
template <std::size_t N>
void _StdArr2Vec(const std::array<double, N>& src, std::vector<float>& dst)
{
  if (dst.size() > N) {
    throw std::invalid_argument("[_StdArr2Vec] dst size cannot exceed src size");
  }
  for (std::size_t i = 0; i < dst.size(); ++i) {
    dst[i] = static_cast<float>(src[i]);
  }
}
