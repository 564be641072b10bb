// Rules of the safety-settings and work-coordinate handles without a robot: the password setting and its
// comparison, the default limit tables per model, the limits derived from the robot information and the narrowing
// of a pose.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "extension_rules.hpp"

namespace {

using namespace zelvar::jmk_impl;
using zelvar::jmk::SafetyLimits;

// The radian checks use EXPECT_EQ, so this literal and the divide-by-180-then-multiply order must
// produce exactly the same double as the conversion under test; a differently rounded pi or
// another order of operations would fail every exact comparison.
constexpr double kPi = 3.141592653589793;

// Sets or clears the password variable for one test and restores what was there.
class PasswordVariable
{
public:
  // A null value removes the variable, and any other value, the empty string included, is set with
  // overwrite; the previous state is captured first so the destructor can put it back.
  explicit PasswordVariable(const char* value)
  {
    // getenv returns a pointer into the environment that the setenv or unsetenv below may
    // invalidate, so the old value is copied into saved_ before anything changes.
    if (const char* old = std::getenv(kSafetyPasswordVariable)) {
      saved_ = old;
      had_ = true;
    }
    if (value == nullptr) {
      unsetenv(kSafetyPasswordVariable);
    } else {
      setenv(kSafetyPasswordVariable, value, 1);
    }
  }
  // A variable that existed is set back to its saved text, even an empty one, and one that did not
  // exist is removed, so no test leaks its setting into the next.
  ~PasswordVariable()
  {
    if (had_) {
      setenv(kSafetyPasswordVariable, saved_.c_str(), 1);
    } else {
      unsetenv(kSafetyPasswordVariable);
    }
  }

private:
  std::string saved_;
  // Tells an absent variable apart from one set to the empty string, which saved_ alone cannot do.
  bool had_ = false;
};

// Unset and empty both fall back to the built-in default, and only a non-empty value replaces it;
// each inner block ends its override before the next one begins.
TEST(SafetyPassword, SettingDefaultsToTheBuiltInValue)
{
  {
    PasswordVariable unset(nullptr);
    EXPECT_EQ(SafetyPasswordSetting(), "brumet");
  }
  {
    PasswordVariable empty("");  // an empty setting would accept the empty password
    EXPECT_EQ(SafetyPasswordSetting(), "brumet");
  }
  {
    PasswordVariable set("Another secret 1");
    EXPECT_EQ(SafetyPasswordSetting(), "Another secret 1");
  }
}

// Any difference in case, surrounding space, length or a NUL byte makes the strings unequal. The
// NUL cases are built with an explicit length of 7 so the NUL is part of the value, and a
// comparison that stopped at the first NUL would report the trailing-NUL case as equal.
TEST(SafetyPassword, ComparisonIsExactByteForByte)
{
  struct Case
  {
    std::string given;
    std::string secret;
    bool equal;
  };
  const Case cases[] = {
      {"brumet", "brumet", true},
      {"Brumet", "brumet", false},
      {"BRUMET", "brumet", false},
      {"brumet ", "brumet", false},
      {" brumet", "brumet", false},
      {"brume", "brumet", false},
      {"", "brumet", false},
      {"brumetbrumet", "brumet", false},  // the secret repeated is not the secret
      {std::string("brumet\0", 7), "brumet", false},
      {std::string("bru\0met", 7), std::string("bru\0met", 7), true},
      {"\xE5\xAF\x86", "\xE5\xAF\x86", true},
      {"brumes", "brumet", false},
      {"arumet", "brumet", false},
  };
  for (const auto& c : cases) {
    // The brackets make leading and trailing spaces visible in a failure message.
    EXPECT_EQ(SecretEquals(c.given, c.secret), c.equal) << "[" << c.given << "] vs [" << c.secret << "]";
  }
}

// Each case samples one entry of each table: joint 0's lower position and its normal and reduced
// velocities, plus an upper position at index 3, or at index 2 for the three-joint model.
TEST(SafetyDefaults, TablesPerModelInRadians)
{
  struct Case
  {
    RobotModel model;
    double lower0_deg;
    double upper3_deg;
    double normal0_deg;
    double reduced0_deg;
    // The length every one of the four vectors must have for that model.
    size_t joints;
  };
  const Case cases[] = {
      {kModelTavin4, -162.5, 156.5, 130, 75, 7},   {kModelTavin4s, -162.5, 156.5, 130, 75, 7},
      {kModelTavin4R, -162.5, 156.5, 130, 75, 7},  {kModelTavin4sR, -162.5, 156.5, 130, 75, 7},
      {kModelTavin4M, -162.5, 156.5, 130, 75, 7},  {kModelTavin10, -162.5, 157.5, 110, 75, 7},
      {kModelTavin10s, -162.5, 157.5, 110, 75, 7}, {kModelHalvora, -55, 68.5, 200.5, 160.4, 3},
  };
  for (const auto& c : cases) {
    SafetyLimits limits;
    ASSERT_TRUE(DefaultSafetyLimitsOf(c.model, limits)) << c.model;
    for (const auto* v : {&limits.position_lower, &limits.position_upper, &limits.velocity_normal,
                          &limits.velocity_reduced}) {
      EXPECT_EQ(v->size(), c.joints) << c.model;
    }
    // Divide, then multiply: the exact double of the conversion as written.
    EXPECT_EQ(limits.position_lower[0], c.lower0_deg / 180.0 * kPi) << c.model;
    // The three-joint table has no index 3, so for it upper3_deg holds the upper limit at index 2,
    // its last joint.
    if (c.joints > 3) {
      EXPECT_EQ(limits.position_upper[3], c.upper3_deg / 180.0 * kPi) << c.model;
    } else {
      EXPECT_EQ(limits.position_upper[2], c.upper3_deg / 180.0 * kPi) << c.model;
    }
    EXPECT_EQ(limits.velocity_normal[0], c.normal0_deg / 180.0 * kPi) << c.model;
    EXPECT_EQ(limits.velocity_reduced[0], c.reduced0_deg / 180.0 * kPi) << c.model;
  }
  SafetyLimits tavin4;
  ASSERT_TRUE(DefaultSafetyLimitsOf(kModelTavin4, tavin4));
  // An independent check of the conversion: -162.5 / 180 * pi is about -2.83616, within 1e-4 of
  // -2.8362.
  EXPECT_NEAR(tavin4.position_lower[0], -2.8362, 1e-4);
  EXPECT_EQ(tavin4.velocity_reduced, std::vector<double>(7, 75 / 180.0 * kPi));
  // The asymmetric ranges: joint 4 of Tavin4 and joint 6 of both Tavin tables.
  EXPECT_EQ(tavin4.position_lower[3], -109.5 / 180.0 * kPi);
  EXPECT_EQ(tavin4.position_lower[5], -82.5 / 180.0 * kPi);
  EXPECT_EQ(tavin4.position_upper[5], 262.5 / 180.0 * kPi);
  // The whole normal-velocity table: two joints at 130, two at 150 and three at 290 degrees, each
  // converted the same way.
  EXPECT_EQ(tavin4.velocity_normal, (std::vector<double>{130 / 180.0 * kPi, 130 / 180.0 * kPi, 150 / 180.0 * kPi,
                                                         150 / 180.0 * kPi, 290 / 180.0 * kPi, 290 / 180.0 * kPi,
                                                         290 / 180.0 * kPi}));
}

// A refused model returns false and must not touch the output, so the one-element vector set
// beforehand is still {1.0} afterwards.
TEST(SafetyDefaults, ModelsWithoutATableAreRefusedAndLeaveTheLimits)
{
  for (RobotModel model : {kModelUnknown, kModelBriselL, kModelBriselH}) {
    SafetyLimits limits;
    limits.position_lower = {1.0};
    EXPECT_FALSE(DefaultSafetyLimitsOf(model, limits)) << model;
    EXPECT_EQ(limits.position_lower, std::vector<double>{1.0});
  }
}

// Joint i gets positions [-1-i, 1+i] and velocity 2+i, so every index carries distinct values and
// a test can tell from a value which entry was kept; with two external axes, arm joint 0 is i = 2.
zelvar::jmk::RobotInfo InfoWithAxes(size_t external, size_t arm)
{
  zelvar::jmk::RobotInfo info;
  info.DoF_e = external;
  info.DoF_m = arm;
  info.DoF = external + arm;
  for (size_t i = 0; i < info.DoF; ++i) {
    info.joint_position_lower.push_back(-1.0 - static_cast<double>(i));
    info.joint_position_upper.push_back(1.0 + static_cast<double>(i));
    info.joint_velocity_limit.push_back(2.0 + static_cast<double>(i));
  }
  return info;
}

// With 2 external and 7 arm axes only indices 2 to 8 come through, widened by a position margin
// and a velocity margin, and the reduced flag selects the one velocity vector that gets filled.
TEST(SafetyCurrentLimits, ArmJointsWithMarginsAndTheVelocityFieldOfTheBoardState)
{
  const auto info = InfoWithAxes(2, 7);
  for (bool reduced : {false, true}) {
    const SafetyLimits limits = CurrentSafetyLimits(info, reduced);
    ASSERT_EQ(limits.position_lower.size(), 7u);
    ASSERT_EQ(limits.position_upper.size(), 7u);
    // The last seven entries of the nine: the external axes come first.
    EXPECT_EQ(limits.position_lower[0], -3.0 - 0.0436332);
    EXPECT_EQ(limits.position_upper[6], 9.0 + 0.0436332);
    const auto& filled = reduced ? limits.velocity_reduced : limits.velocity_normal;
    const auto& empty = reduced ? limits.velocity_normal : limits.velocity_reduced;
    ASSERT_EQ(filled.size(), 7u);
    // Index 2 has velocity 2 + 2 = 4, index 8 has 2 + 8 = 10, and both get the velocity margin
    // added.
    EXPECT_EQ(filled[0], 4.0 + 0.174533);
    EXPECT_EQ(filled[6], 10.0 + 0.174533);
    EXPECT_TRUE(empty.empty());
  }
  // Shorter vectors are left as they are.
  auto short_info = InfoWithAxes(0, 7);
  // Only 3 velocity entries for 7 arm axes: no slice is taken and the result keeps all 3 rather
  // than failing or padding to 7.
  short_info.joint_velocity_limit.resize(3);
  EXPECT_EQ(CurrentSafetyLimits(short_info, false).velocity_normal.size(), 3u);
}

// The first dst.size() elements are converted to float one by one; a shorter destination is
// allowed, a longer one is not.
TEST(PoseNarrowing, ElementByElementIntoTheDestinationSize)
{
  const std::array<double, 7> pose = {0.1, -2.5, 3.0, 1.0, 0.0, 0.0, 1e-3};
  std::vector<float> seven(7, 9.0f);
  _StdArr2Vec(pose, seven);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(seven[i], static_cast<float>(pose[i]));
  }
  // Narrowing rounds to the nearest float, so the result equals 0.1f and not the double 0.1.
  EXPECT_EQ(static_cast<double>(seven[0]), static_cast<double>(0.1f));  // 0.100000001490116...
  std::vector<float> three(3, 9.0f);
  _StdArr2Vec(pose, three);
  // A three-element destination receives the three leading values of the pose.
  EXPECT_EQ(three, (std::vector<float>{0.1f, -2.5f, 3.0f}));
  std::vector<float> eight(8, 9.0f);
  try {
    _StdArr2Vec(pose, eight);
    ADD_FAILURE() << "a longer destination was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[_StdArr2Vec] dst size cannot exceed src size");
  }
  // After the throw the destination still holds all 9.0f, so the size check runs before any
  // element is written.
  EXPECT_EQ(eight, std::vector<float>(8, 9.0f));
}

// NaN, both infinities and magnitudes beyond the float maximum (about 3.4e38) are refused; each is
// placed at the first and the last index so both ends of the pose are checked.
TEST(PoseNarrowing, OnlyFiniteValuesWithinTheFloatRangeTravel)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::array<double, 7> pose = {0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(PoseFitsFloat(pose));
  for (double bad : {nan, inf, -inf, 1e300, -1e39}) {
    for (size_t i : {0u, 6u}) {
      auto p = pose;
      p[i] = bad;
      EXPECT_FALSE(PoseFitsFloat(p)) << bad << " at " << i;
    }
  }
  // 3.0e38 is below the float maximum, so a large but representable value still fits.
  pose[2] = 3.0e38;
  EXPECT_TRUE(PoseFitsFloat(pose));
}

}  // namespace
