/*
 * Holds default safety limit tables per robot model, written in degrees and converted to radians
 * when they are asked for. It also reads the safety password setting from the environment and
 * compares a given text against it. DefaultSafetyLimitsOf picks a table by model, and FromDegrees
 * converts each of its four vectors. CurrentSafetyLimits instead builds limits from the robot's
 * reported info, widened by fixed margins and trimmed to the last DoF_m entries.
 */
#include "extension_rules.hpp"

#include <cstdlib>

namespace zelvar {
namespace jmk_impl {

// Each table is in degrees; FromDegrees converts every row with DegreesToRadians.
const DefaultSafetyLimitsTavin4 kDefaultSafetyLimitsTavin4 = {
    {-162.5, -132.5, -172.5, -109.5, -172.5, -82.5, -172.5},
    {162.5, 132.5, 172.5, 156.5, 172.5, 262.5, 172.5},
    {130, 130, 150, 150, 290, 290, 290},
    {75, 75, 75, 75, 75, 75, 75},
};

const DefaultSafetyLimitsTavin10 kDefaultSafetyLimitsTavin10 = {
    {-162.5, -155.5, -162.5, -157.5, -172.5, -82.5, -172.5},
    {162.5, 155.5, 162.5, 157.5, 172.5, 262.5, 172.5},
    {110, 110, 130, 130, 230, 230, 230},
    {75, 75, 75, 75, 75, 75, 75},
};

const DefaultSafetyLimitsHalvora kDefaultSafetyLimitsHalvora = {
    {-55, -55, -55},
    {68.5, 68.5, 68.5},
    {200.5, 200.5, 200.5},
    {160.4, 160.4, 160.4},
};

const char* const kSafetySettingPassword = "brumet";

namespace {

std::vector<double> ToRadians(const std::vector<double>& degrees)
{
  std::vector<double> radians;
  radians.reserve(degrees.size());
  for (double d : degrees) {
    radians.push_back(DegreesToRadians(d));
  }
  return radians;
}

template <typename Table>
void FromDegrees(const Table& table, zelvar::jmk::SafetyLimits& limits)
{
  limits.position_lower = ToRadians(table.position_lower);
  limits.position_upper = ToRadians(table.position_upper);
  limits.velocity_normal = ToRadians(table.velocity_normal);
  limits.velocity_reduced = ToRadians(table.velocity_reduced);
}

// Drops entries from the front. For example, 7 values with count 6 keep values[1] to values[6]; a
// count at or above the size leaves the vector unchanged.
void KeepLast(std::vector<double>& values, std::size_t count)
{
  if (values.size() > count) {
    values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(count));
  }
}

}  // namespace

std::string SafetyPasswordSetting()
{
  // A non-empty value of the variable overrides the built-in setting.
  const char* value = std::getenv(kSafetyPasswordVariable);
  // An empty setting would make the empty text a valid password: it counts as unset.
  if (value == nullptr || *value == '\0') {
    return kSafetySettingPassword;
  }
  return value;
}

bool SecretEquals(const std::string& given, const std::string& secret)
{
  // Every byte of the given text is compared (against the secret repeated), and the outcome is accumulated without
  // branching, so the time taken tells nothing about the secret's bytes or length.
  volatile unsigned char difference = given.size() == secret.size() ? 0 : 1;
  if (secret.empty()) {
    return given.empty();
  }
  // Each given byte is compared with secret[i % size]. A length mismatch has already set the
  // difference to 1, so secret "ab" with given "abab" still fails even though every byte matches.
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(given[i]) ^
                                                          static_cast<unsigned char>(secret[i % secret.size()])));
  }
  return difference == 0;
}

// For example, 180 gives pi and 90 gives pi/2.
double DegreesToRadians(double degrees) { return degrees / 180.0 * 3.141592653589793; }

// An unknown model returns false and leaves limits untouched.
bool DefaultSafetyLimitsOf(RobotModel model, zelvar::jmk::SafetyLimits& limits)
{
  switch (model) {
    case kModelTavin4:
    case kModelTavin4s:
    case kModelTavin4R:
    case kModelTavin4sR:
    case kModelTavin4M:
      FromDegrees(kDefaultSafetyLimitsTavin4, limits);
      return true;
    case kModelTavin10:
    case kModelTavin10s:
      FromDegrees(kDefaultSafetyLimitsTavin10, limits);
      return true;
    case kModelHalvora:
      FromDegrees(kDefaultSafetyLimitsHalvora, limits);
      return true;
    default:
      return false;
  }
}

zelvar::jmk::SafetyLimits CurrentSafetyLimits(const zelvar::jmk::RobotInfo& info, bool reduced)
{
  zelvar::jmk::SafetyLimits limits;
  for (double v : info.joint_position_lower) {
    limits.position_lower.push_back(v - kPositionLimitMargin);
  }
  for (double v : info.joint_position_upper) {
    limits.position_upper.push_back(v + kPositionLimitMargin);
  }
  // Only the velocity vector chosen by reduced receives the reported limits; the other one stays
  // empty.
  auto& velocity = reduced ? limits.velocity_reduced : limits.velocity_normal;
  for (double v : info.joint_velocity_limit) {
    velocity.push_back(v + kVelocityLimitMargin);
  }
  // If info reports more entries than DoF_m, only the last DoF_m are kept; an empty vector stays
  // empty.
  KeepLast(limits.position_lower, info.DoF_m);
  KeepLast(limits.position_upper, info.DoF_m);
  KeepLast(limits.velocity_normal, info.DoF_m);
  KeepLast(limits.velocity_reduced, info.DoF_m);
  return limits;
}

}  // namespace jmk_impl
}  // namespace zelvar
