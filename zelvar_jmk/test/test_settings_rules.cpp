// Argument checks of the robot settings and the lists they send, as tables: bounds included, NaN and values that
// cannot travel as floats refused, the first failing check reported.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings_rules.hpp"

namespace {

using namespace zelvar::jmk;
using namespace zelvar::jmk_impl;

// NaN and infinity are the inputs that every range check below must refuse, even where a bound is
// itself infinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A Tavin4 with two external axes, as the robot completes it: external axes first.
RobotInfo TavinInfo()
{
  // DoF_e external axes plus DoF_m arm joints give DoF = 9, so every per-joint vector here has
  // nine entries, with the external axes at indices 0 and 1.
  RobotInfo info;
  info.DoF_e = 2;
  info.DoF_m = 7;
  info.DoF = 9;
  info.nominal_cartesian_stiffness = {1e4, 1e4, 1e4, 1.5e3, 1.5e3, 1.5e3};
  // The infinite nominal stiffness of the two external axes sets no ceiling there: the stiffness
  // rows accept 1e9 on axis 0 but still refuse an infinite value on axis 1.
  info.nominal_joint_stiffness = {kInf, kInf, 6000, 6000, 4200, 4200, 1500, 1500, 1500};
  // Index 3 holds 2.27, which the "beyond upper" posture row exceeds with 2.28.
  info.joint_position_upper = {3, 3, 2.79, 2.27, 2.97, 2.69, 2.97, 4.54, 2.97};
  // Each lower limit is the negated upper limit, so both vectors can be passed whole as exact
  // boundary postures.
  for (double u : info.joint_position_upper) {
    info.joint_position_lower.push_back(-u);
  }
  // Passed unchanged, this vector shows that the torque bound is inclusive; index 6 holds 39,
  // which 39.5 exceeds.
  info.joint_torque_limit = {100, 100, 123, 123, 64, 64, 39, 39, 39};
  return info;
}

// One table row: build makes the request, and refusal is the exact std::invalid_argument message
// expected from it.
struct Case
{
  const char* what;
  std::function<SettingRequest()> build;
  std::string refusal;  // empty: accepted
};

// Rows with an empty refusal must build without throwing; the other rows must throw
// std::invalid_argument with exactly that text. Any other exception type is not caught here, so it
// escapes the loop and fails the whole test.
void RunCases(const std::vector<Case>& cases)
{
  for (const auto& c : cases) {
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(c.build()) << c.what;
      continue;
    }
    // If build returns normally, ADD_FAILURE records the row as wrongly accepted without aborting,
    // so the remaining rows still run.
    try {
      c.build();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      // The whole string is compared, so the bracketed setter prefix, the parameter name and the
      // wording must all match character for character.
      EXPECT_EQ(std::string(e.what()), c.refusal) << c.what;
    }
  }
}

// Narrows each double to float, so expected lists compare to a request's float list by exact
// equality; for example, 0.3 becomes the same nearest float on both sides.
std::vector<float> Floats(std::initializer_list<double> values)
{
  std::vector<float> out;
  for (double v : values) {
    out.push_back(static_cast<float>(v));
  }
  return out;
}

TEST(SettingsRules, ChecksOfEverySetter)
{
  const RobotInfo info = TavinInfo();
  // Passed unchanged, the nominal Cartesian stiffness shows that the K_x bound is inclusive;
  // rotational entries of 1500 are exceeded by 1500.01.
  const std::array<double, 6> K_nominal = info.nominal_cartesian_stiffness;
  // Holds both damping bounds, 0.3 and 0.8, and is accepted; 0.29 and 0.81 fall just outside them.
  const std::array<double, 6> Z_ok = {0.3, 0.8, 0.5, 0.5, 0.5, 0.5};
  // Nine entries of 0.9 lie inside the inertia scale range [0.75, 1.0], so an inertia row built
  // from it fails only at the entry it changes.
  const std::vector<double> nine(9, 0.9);
  // with and with6 take the vector by value and change one entry, so each row differs from a valid
  // base in one place only, or in two when nested.
  auto with = [](std::vector<double> v, size_t i, double x) {
    v[i] = x;
    return v;
  };
  auto with6 = [](std::array<double, 6> v, size_t i, double x) {
    v[i] = x;
    return v;
  };
  // Each refusal message begins with the fully qualified setter name in brackets, followed by a
  // space.
  const std::string C = "[zelvar::jmk::Robot::SetCartesianImpedance] ";
  const std::string J = "[zelvar::jmk::Robot::SetJointImpedance] ";
  const std::string W = "[zelvar::jmk::Robot::SetMaxContactWrench] ";
  const std::string P = "[zelvar::jmk::Robot::SetNullSpacePosture] ";
  const std::string O = "[zelvar::jmk::Robot::SetNullSpaceObjectives] ";
  const std::string I = "[zelvar::jmk::Robot::SetJointInertiaScale] ";
  const std::string T = "[zelvar::jmk::Robot::SetMaxContactTorque] ";
  const std::string A = "[zelvar::jmk::Robot::SetForceControlAxis] ";
  const std::string F = "[zelvar::jmk::Robot::SetForceControlFrame] ";
  const std::string D = "[zelvar::jmk::Robot::SetDigitalOutputs] ";
  // The arm entries sit at or below nominal (6000, 4200 and 1500 exactly), and the external axes
  // take any finite non-negative value, so every entry is accepted.
  const std::vector<double> stiff_ok = {1e9, 0, 6000, 0, 4200, 1, 1500, 1500, 0};  // external axes: no upper bound
  // Zeros lie inside every joint position range and are non-negative torques, so a row built from
  // this vector fails only at its changed entry.
  const std::vector<double> mid(9, 0.0);

  // Rows within a setter go from accepted bounds to refusals. The row with bad entries in both
  // arrays expects Z_x to be reported, so Z_x entry 0 is reported before K_x entry 2. Size
  // mismatches have their own message. Negative wrench has its own message, while NaN and infinity
  // share the range message. Objectives are checked in the order linear, angular, tracking: with
  // 1.1 and 0.05 both out of range, linear is reported. Digital output ports 0 to 17 are valid.
  RunCases({
      // SetCartesianImpedance
      {"K_x at nominal, Z_x at both bounds", [&] { return BuildCartesianImpedance(info, K_nominal, Z_ok); }, ""},
      {"Z_x 0.81", [&] { return BuildCartesianImpedance(info, K_nominal, with6(Z_ok, 3, 0.81)); },
       C + "Input parameter [Z_x] contains value outside the valid range"},
      {"Z_x 0.29", [&] { return BuildCartesianImpedance(info, K_nominal, with6(Z_ok, 5, 0.29)); },
       C + "Input parameter [Z_x] contains value outside the valid range"},
      {"K_x above nominal", [&] { return BuildCartesianImpedance(info, with6(K_nominal, 4, 1500.01), Z_ok); },
       C + "Input parameter [K_x] contains value outside the valid range"},
      {"bad K_x entry 2 and bad Z_x entry 0: entry 0 first",
       [&] { return BuildCartesianImpedance(info, with6(K_nominal, 2, -1), with6(Z_ok, 0, 0.9)); },
       C + "Input parameter [Z_x] contains value outside the valid range"},
      {"NaN K_x", [&] { return BuildCartesianImpedance(info, with6(K_nominal, 0, kNaN), Z_ok); },
       C + "Input parameter [K_x] contains value outside the valid range"},
      {"NaN Z_x", [&] { return BuildCartesianImpedance(info, K_nominal, with6(Z_ok, 1, kNaN)); },
       C + "Input parameter [Z_x] contains value outside the valid range"},
      // SetJointImpedance
      {"any finite stiffness on external axes", [&] { return BuildJointImpedance(info, stiff_ok, {}); }, ""},
      {"K_q of DoF - 1", [&] { return BuildJointImpedance(info, std::vector<double>(8, 1), {}); },
       J + "Size of input vector [K_q] does not match robot DoF"},
      {"Z_q of another size", [&] { return BuildJointImpedance(info, stiff_ok, std::vector<double>(8, 0.5)); },
       J + "Size of input vector [Z_q] does not match robot DoF"},
      {"arm stiffness above nominal", [&] { return BuildJointImpedance(info, with(stiff_ok, 2, 6000.5), {}); },
       J + "Input parameter [K_q] contains value outside the valid range"},
      {"negative stiffness on an external axis", [&] { return BuildJointImpedance(info, with(stiff_ok, 0, -1), {}); },
       J + "Input parameter [K_q] contains value outside the valid range"},
      {"infinite stiffness cannot travel", [&] { return BuildJointImpedance(info, with(stiff_ok, 1, kInf), {}); },
       J + "Input parameter [K_q] contains value outside the valid range"},
      {"NaN stiffness", [&] { return BuildJointImpedance(info, with(stiff_ok, 0, kNaN), {}); },
       J + "Input parameter [K_q] contains value outside the valid range"},
      {"damping 0.81", [&] { return BuildJointImpedance(info, stiff_ok, with(nine, 8, 0.81)); },
       J + "Input parameter [Z_q] contains value outside the valid range"},
      {"damping NaN", [&] { return BuildJointImpedance(info, stiff_ok, with(std::vector<double>(9, 0.5), 4, kNaN)); },
       J + "Input parameter [Z_q] contains value outside the valid range"},
      // SetMaxContactWrench
      {"zeros", [&] { return BuildMaxContactWrench({0, 0, 0, 0, 0, 0}); }, ""},
      {"-0.001", [&] { return BuildMaxContactWrench({1, 1, -0.001, 1, 1, 1}); },
       W + "Input parameter [max_wrench] contains negative value"},
      {"NaN", [&] { return BuildMaxContactWrench({1, 1, kNaN, 1, 1, 1}); },
       W + "Input parameter [max_wrench] contains value outside the valid range"},
      {"infinity", [&] { return BuildMaxContactWrench({kInf, 1, 1, 1, 1, 1}); },
       W + "Input parameter [max_wrench] contains value outside the valid range"},
      // SetNullSpacePosture
      {"limits themselves", [&] { return BuildNullSpacePosture(info, info.joint_position_upper); }, ""},
      {"lower limits", [&] { return BuildNullSpacePosture(info, info.joint_position_lower); }, ""},
      {"size", [&] { return BuildNullSpacePosture(info, std::vector<double>(7, 0)); },
       P + "Size of input vector [ref_positions] does not match robot DoF"},
      {"beyond upper", [&] { return BuildNullSpacePosture(info, with(mid, 3, 2.28)); },
       P + "Input parameter [ref_positions] contains value outside the valid range"},
      {"NaN", [&] { return BuildNullSpacePosture(info, with(mid, 0, kNaN)); },
       P + "Input parameter [ref_positions] contains value outside the valid range"},
      // SetNullSpaceObjectives
      {"(0, 0, 0.1)", [&] { return BuildNullSpaceObjectives(0, 0, 0.1); }, ""},
      {"(1, 1, 1)", [&] { return BuildNullSpaceObjectives(1, 1, 1); }, ""},
      {"tracking 0.05", [&] { return BuildNullSpaceObjectives(0.5, 0.5, 0.05); },
       O + "Input parameter [ref_positions_tracking] is outside the valid range"},
      {"linear 1.1", [&] { return BuildNullSpaceObjectives(1.1, 2, 0.05); },
       O + "Input parameter [linear_manipulability] is outside the valid range"},
      {"angular NaN", [&] { return BuildNullSpaceObjectives(0.5, kNaN, 0.5); },
       O + "Input parameter [angular_manipulability] is outside the valid range"},
      // SetJointInertiaScale
      {"0.75 and 1.0", [&] { return BuildJointInertiaScale(info, with(std::vector<double>(9, 0.75), 4, 1.0)); }, ""},
      {"0.74", [&] { return BuildJointInertiaScale(info, with(nine, 0, 0.74)); },
       I + "Input parameter [inertia_scales] contains value outside the valid range"},
      {"1.01", [&] { return BuildJointInertiaScale(info, with(nine, 8, 1.01)); },
       I + "Input parameter [inertia_scales] contains value outside the valid range"},
      {"NaN", [&] { return BuildJointInertiaScale(info, with(nine, 8, kNaN)); },
       I + "Input parameter [inertia_scales] contains value outside the valid range"},
      {"size", [&] { return BuildJointInertiaScale(info, {}); },
       I + "Size of input vector [inertia_scales] does not match robot DoF"},
      // SetMaxContactTorque
      {"torque limits themselves", [&] { return BuildMaxContactTorque(info, info.joint_torque_limit); }, ""},
      {"above a limit", [&] { return BuildMaxContactTorque(info, with(info.joint_torque_limit, 6, 39.5)); },
       T + "Input parameter [max_torques] contains value outside the valid range"},
      {"negative", [&] { return BuildMaxContactTorque(info, with(mid, 6, -0.1)); },
       T + "Input parameter [max_torques] contains value outside the valid range"},
      {"size", [&] { return BuildMaxContactTorque(info, std::vector<double>(10, 0)); },
       T + "Size of input vector [max_torques] does not match robot DoF"},
      // SetForceControlAxis
      {"0.005 and 2.0", [&] { return BuildForceControlAxis({true}, {0.005, 2.0, 1.0}); }, ""},
      {"0.004", [&] { return BuildForceControlAxis({true}, {0.004, 2.0, 1.0}); },
       A + "Input parameter [max_linear_vel] contains value outside the valid range"},
      {"NaN", [&] { return BuildForceControlAxis({true}, {0.1, kNaN, 1.0}); },
       A + "Input parameter [max_linear_vel] contains value outside the valid range"},
      // SetForceControlFrame
      {"WORLD", [&] { return BuildForceControlFrame(WORLD, {0, 0, 0, 1, 0, 0, 0}); }, ""},
      {"another CoordType", [&] { return BuildForceControlFrame(static_cast<CoordType>(2), {0, 0, 0, 1, 0, 0, 0}); },
       F + "Input parameter [root_coord] is invalid"},
      {"NaN pose", [&] { return BuildForceControlFrame(TCP, {0, kNaN, 0, 1, 0, 0, 0}); },
       F + "Input parameter [T_in_root] contains value outside the valid range"},
      // SetDigitalOutputs
      {"port 17", [&] { return BuildDigitalOutputs({{17, true}}); }, ""},
      {"port 18", [&] { return BuildDigitalOutputs({{3, true}, {18, false}}); },
       D + "Input map contains port index outside the valid range"},
  });
}

// Beyond acceptance, each builder must produce its procedure id and fixed lists of floats, ints
// and strings in a set order.
TEST(SettingsRules, ListsSent)
{
  const RobotInfo info = TavinInfo();
  const std::array<double, 6> K = {100, 200, 300, 10, 20, 30};
  const std::array<double, 6> Z = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8};

  // Cartesian impedance sends K then Z as twelve floats, with no ints or strings.
  SettingRequest r = BuildCartesianImpedance(info, K, Z);
  EXPECT_EQ(r.procedure_id, 70);
  EXPECT_EQ(r.floats, Floats({100, 200, 300, 10, 20, 30, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_TRUE(r.ints.empty() && r.strings.empty());

  const std::vector<double> K_q = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // An empty Z_q is accepted and sent as 0.7 for each of the nine joints, after the nine
  // stiffnesses: 18 floats in all.
  r = BuildJointImpedance(info, K_q, {});
  EXPECT_EQ(r.procedure_id, 71);
  ASSERT_EQ(r.floats.size(), 18u);
  EXPECT_EQ(std::vector<float>(r.floats.begin(), r.floats.begin() + 9), Floats({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(std::vector<float>(r.floats.begin() + 9, r.floats.end()), std::vector<float>(9, 0.7f));

  r = BuildNullSpaceObjectives(0.25, 0.5, 0.75);
  EXPECT_EQ(r.procedure_id, 74);
  EXPECT_EQ(r.floats, Floats({0.25, 0.5, 0.75}));

  // Axis selection flags travel as ints 1 or 0 in their given order, and the three velocity limits
  // travel as floats.
  r = BuildForceControlAxis({true, false, true, false, false, true}, {0.1, 0.2, 0.3});
  EXPECT_EQ(r.procedure_id, 80);
  EXPECT_EQ(r.ints, (std::vector<int>{1, 0, 1, 0, 0, 1}));
  EXPECT_EQ(r.floats, Floats({0.1, 0.2, 0.3}));

  // The root frame is sent as its name string, and the pose as seven floats.
  r = BuildForceControlFrame(TCP, {1, 2, 3, 1, 0, 0, 0});
  EXPECT_EQ(r.procedure_id, 81);
  EXPECT_EQ(r.strings, std::vector<std::string>{"TCP"});
  EXPECT_EQ(r.floats, Floats({1, 2, 3, 1, 0, 0, 0}));
  // An empty pose is accepted for WORLD, and the frame name is still sent.
  EXPECT_EQ(BuildForceControlFrame(WORLD, {}).strings, std::vector<std::string>{"WORLD"});

  // Each flag setter sends a single int, 1 for true and 0 for false, under its own id, with no
  // floats or strings.
  for (const auto& [request, id, flag] :
       std::vector<std::tuple<SettingRequest, int, int>>{{BuildPassiveForceControl(true), 82, 1},
                                                          {BuildLockExternalAxes(false), 13, 0},
                                                          {BuildSyncWithPositioner(true), 14, 1}}) {
    EXPECT_EQ(request.procedure_id, id);
    EXPECT_EQ(request.ints, std::vector<int>{flag});
    EXPECT_TRUE(request.floats.empty() && request.strings.empty());
  }

  // One int per port for ports 0 to 17; ports absent from the map are sent as -1.
  r = BuildDigitalOutputs({});
  EXPECT_EQ(r.procedure_id, 8);
  EXPECT_EQ(r.ints, std::vector<int>(18, -1));
  // Port 3 set to true becomes 1, and port 17 set to false becomes 0; every other port stays -1.
  r = BuildDigitalOutputs({{3, true}, {17, false}});
  std::vector<int> expected(18, -1);
  expected[3] = 1;
  expected[17] = 0;
  EXPECT_EQ(r.ints, expected);
}

// Over modes 0 to 12, only 9, 10 and 11 count as Cartesian setting modes and only 3 and 4 as joint
// setting modes, so no mode is both.
TEST(SettingsRules, ModesOfTheSettings)
{
  for (int mode = 0; mode <= 12; ++mode) {
    EXPECT_EQ(IsCartesianSettingMode(mode), mode == 9 || mode == 10 || mode == 11) << mode;
    EXPECT_EQ(IsJointSettingMode(mode), mode == 3 || mode == 4) << mode;
  }
}

}  // namespace
