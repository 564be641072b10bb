// Robot rules that need no robot: serial numbers and models, robot information completed from the model,
// operational status, the stopped condition, argument checks and recovery targets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot_rules.hpp"

namespace {

using namespace zelvar::jmk_impl;
using zelvar::jmk::RobotInfo;
using S = qor::SystemState;
using B = qor::SafetyBoardState;

// kInf and kNaN supply the edge rows below; NaN fails every ordered comparison, so each row with
// kNaN shows how a check treats a value that is neither inside nor outside a bound.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row gives a raw serial, whether its format is accepted, and for accepted serials the
// normalised text, the prefix before the dash and the model looked up from that prefix. Traced
// from the rows: "Tavin10s - 000 123" loses its spaces and becomes "Tavin10s-000123", an
// underscore separator becomes a dash, and a second separator, a doubled underscore, no separator
// or blank input is refused.
TEST(SerialNumber, FormatNormalisationAndModel)
{
  // The normalised, prefix and model fields are compared only on rows whose valid flag is true.
  const struct {
    const char* given;
    bool valid;
    const char* normalised;
    const char* prefix;
    RobotModel model;
  } cases[] = {
      {"Tavin4-000123", true, "Tavin4-000123", "Tavin4", kModelTavin4},
      {"Tavin4_000123", true, "Tavin4-000123", "Tavin4", kModelTavin4},
      {"Tavin10s - 000 123", true, "Tavin10s-000123", "Tavin10s", kModelTavin10s},
      {" Tavin4M-1 ", true, "Tavin4M-1", "Tavin4M", kModelTavin4M},
      {"Tavin4sR-7", true, "Tavin4sR-7", "Tavin4sR", kModelTavin4sR},
      {"Halvora_1", true, "Halvora-1", "Halvora", kModelHalvora},
      {"BriselL-000123", true, "BriselL-000123", "BriselL", kModelBriselL},
      {"BriselH-000123", true, "BriselH-000123", "BriselH", kModelBriselH},
      {"tavin4-000123", true, "tavin4-000123", "tavin4", kModelUnknown},
      {"Unknown-1", true, "Unknown-1", "Unknown", kModelUnknown},
      {"Tavin-1", true, "Tavin-1", "Tavin", kModelUnknown},
      {"Tavin4x-1", true, "Tavin4x-1", "Tavin4x", kModelUnknown},
      {"-1", true, "-1", "", kModelUnknown},
      {"Tavin4-000-123", false, "", "", kModelUnknown},
      {"Tavin4_000-123", false, "", "", kModelUnknown},
      {"Tavin4__1", false, "", "", kModelUnknown},
      {"Tavin4000123", false, "", "", kModelUnknown},
      {"", false, "", "", kModelUnknown},
      {"   ", false, "", "", kModelUnknown},
  };
  for (const auto& c : cases) {
    // All rows share one test body, so the trace labels each failure with the serial that caused
    // it.
    SCOPED_TRACE(c.given);
    EXPECT_EQ(c.valid, SerialNumberFormatValid(c.given));
    // A refused serial stops after the format check, so normalisation is only ever exercised on
    // accepted input.
    if (!c.valid) {
      continue;
    }
    const std::string normalised = NormaliseSerialNumber(c.given);
    EXPECT_EQ(c.normalised, normalised);
    // The prefix is taken from the normalised text, so "Halvora_1" gives "Halvora" only after its
    // underscore has become a dash.
    EXPECT_EQ(c.prefix, SerialModelPrefix(normalised));
    // The prefix lookup is case-sensitive and exact: "tavin4", "Tavin", "Tavin4x" and the empty
    // prefix of "-1" all give kModelUnknown even though their format is accepted.
    EXPECT_EQ(c.model, ModelFromPrefix(SerialModelPrefix(normalised)));
  }
}

TEST(SerialNumber, ModelNamesIndexedByModel)
{
  // The name table has one entry per model index, with "Unknown" at index 0, so
  // kRobotModelNames[m] is the name of model m.
  ASSERT_EQ(11u, kRobotModelNames.size());
  EXPECT_EQ("Unknown", kRobotModelNames[kModelUnknown]);
  EXPECT_EQ("Tavin4M", kRobotModelNames[kModelTavin4M]);
  EXPECT_EQ("Halvora", kRobotModelNames[kModelHalvora]);
  EXPECT_EQ("BriselH", kRobotModelNames[kModelBriselH]);
  // Index 0 is skipped; every other name must map back to its own index through ModelFromPrefix,
  // so the name table and the prefix lookup cannot drift apart.
  for (size_t m = 1; m < kRobotModelNames.size(); ++m) {
    EXPECT_EQ(static_cast<RobotModel>(m), ModelFromPrefix(kRobotModelNames[m]));
  }
}

// Robot information as the robot-information reply leaves it: counts and limits, DoF entries each.
RobotInfo ReplyInfo(size_t dof_e, size_t dof_m, double limit = 1.0)
{
  // DoF is always DoF_e + DoF_m and every limit vector gets DoF entries, lower at -limit and the
  // other three at +limit; the default of 1.0 is far enough from zero to pass the limit check
  // tested further down.
  RobotInfo info;
  info.DoF_e = dof_e;
  info.DoF_m = dof_m;
  info.DoF = dof_e + dof_m;
  info.joint_position_lower.assign(info.DoF, -limit);
  info.joint_position_upper.assign(info.DoF, limit);
  info.joint_velocity_limit.assign(info.DoF, limit);
  info.joint_torque_limit.assign(info.DoF, limit);
  return info;
}

TEST(RobotInformation, StiffnessByModelHoldsOneEntryPerJoint)
{
  // Joint stiffness rows hold the arm joints only, and cartH has zero rotational entries. with_ext
  // puts n infinite entries in front, so external axes come first: Tavin4 with two axes gives
  // {inf, inf, 6000, 6000, 4200, 4200, 1500, 1500, 1500}.
  const std::vector<double> tavin4 = {6000, 6000, 4200, 4200, 1500, 1500, 1500};
  const std::vector<double> tavin10 = {12000, 12000, 10000, 10000, 5000, 5000, 5000};
  const std::array<double, 6> cart4 = {1e4, 1e4, 1e4, 1.5e3, 1.5e3, 1.5e3};
  const std::array<double, 6> cart10 = {2e4, 2e4, 2e4, 3e3, 3e3, 3e3};
  const std::array<double, 6> cartH = {1.5e4, 1.5e4, 1.5e4, 0, 0, 0};
  const auto with_ext = [](size_t n, std::vector<double> row) {
    row.insert(row.begin(), n, kInf);
    return row;
  };
  // The expected row always has DoF entries: a longer model row is cut (Tavin4 with six joints
  // drops the last 1500) and a shorter one is padded with zeros (Halvora with seven joints gets
  // four zeros after its three 6000s).
  const struct {
    const char* name;
    RobotModel model;
    size_t dof_e, dof_m;
    std::array<double, 6> cart;
    std::vector<double> joint;
  } cases[] = {
      {"Tavin4 two external axes", kModelTavin4, 2, 7, cart4, with_ext(2, tavin4)},
      {"Tavin4M", kModelTavin4M, 0, 7, cart4, tavin4},
      {"Tavin10s one axis", kModelTavin10s, 1, 7, cart10, with_ext(1, tavin10)},
      {"Halvora three joints", kModelHalvora, 0, 3, cartH, {6000, 6000, 6000}},
      {"BriselL", kModelBriselL, 0, 7, cart4, tavin4},
      // The row is fitted to the joint count, so every joint index below DoF has a bound.
      {"BriselL two external axes", kModelBriselL, 2, 7, cart4, with_ext(2, tavin4)},
      {"Halvora with seven joints", kModelHalvora, 0, 7, cartH, {6000, 6000, 6000, 0, 0, 0, 0}},
      {"Tavin4 with six joints", kModelTavin4, 0, 6, cart4, {6000, 6000, 4200, 4200, 1500, 1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RobotInfo info = ReplyInfo(c.dof_e, c.dof_m);
    // info_text is set before the call so the test shows CompleteRobotInfo keeps the reply's text
    // while it writes the serial number and model name.
    info.info_text = "kept";
    CompleteRobotInfo(c.model, "X-1", info);
    EXPECT_EQ("X-1", info.serial_number);
    EXPECT_EQ(kRobotModelNames[c.model], info.model_name);
    EXPECT_EQ("kept", info.info_text);
    EXPECT_EQ(c.cart, info.nominal_cartesian_stiffness);
    EXPECT_EQ(c.joint, info.nominal_joint_stiffness);
    EXPECT_EQ(info.DoF, info.nominal_joint_stiffness.size());
  }
}

// Unknown, BriselH and 11, one past the last index of the 11-name table, have no stiffness data;
// each must throw logic_error with this exact text, and ADD_FAILURE records a model that returned
// normally.
TEST(RobotInformation, RefusesModelsWithoutStiffnessData)
{
  for (RobotModel m : {kModelUnknown, kModelBriselH, static_cast<RobotModel>(11)}) {
    RobotInfo info = ReplyInfo(0, 7);
    try {
      CompleteRobotInfo(m, "BriselH-1", info);
      ADD_FAILURE() << "model " << m << " accepted";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ("[zelvar::jmk::Robot] Unsupported robot model", e.what());
    }
  }
}

TEST(RobotInformation, JointLimitsOfNearlyZeroAreRefused)
{
  const char* kText = "[zelvar::jmk::Robot] One or more robot joint limits received from server are invalid";
  using Field = std::vector<double> RobotInfo::*;
  // Pointers to members let one loop body place each bad value into each of the four limit vectors
  // in turn.
  const Field fields[] = {&RobotInfo::joint_position_lower, &RobotInfo::joint_position_upper,
                          &RobotInfo::joint_velocity_limit, &RobotInfo::joint_torque_limit};
  const struct {
    double value;
    bool accepted;
  } values[] = {{0.0, false}, {-0.0, false}, {1e-17, false}, {-1e-16, false}, {kNaN, false},
                {-1e-10, true}, {DBL_EPSILON, true}, {-3.0, true}, {kInf, true}};
  for (Field f : fields) {
    // With two external axes and seven joints DoF is 9, so indices 0 and 8 are the first and last
    // entries and the check covers both ends of each vector.
    for (size_t joint : {size_t{0}, size_t{8}}) {
      for (const auto& v : values) {
        // A fresh info per row keeps exactly one bad entry in the vector under test.
        RobotInfo info = ReplyInfo(2, 7);
        (info.*f)[joint] = v.value;
        SCOPED_TRACE(testing::Message() << "joint " << joint << " value " << v.value);
        if (v.accepted) {
          EXPECT_NO_THROW(CompleteRobotInfo(kModelTavin4, "Tavin4-1", info));
        } else {
          try {
            CompleteRobotInfo(kModelTavin4, "Tavin4-1", info);
            ADD_FAILURE() << "accepted";
          } catch (const std::logic_error& e) {
            EXPECT_STREQ(kText, e.what());
          }
        }
      }
    }
    // A limit list shorter than DoF is refused instead of read past its end.
    RobotInfo info = ReplyInfo(0, 7);
    (info.*f).resize(6);
    EXPECT_THROW(CompleteRobotInfo(kModelTavin4, "Tavin4-1", info), std::logic_error);
  }
}

TEST(OperationalStatus, BySafetyBoardAndSystemState)
{
  // Only the last of the eight inputs is set in estop. Whether it matters depends on the board
  // state: with b 72 and s 4 the status is 3 with the input set and 4 without, while with b 136
  // and s 4 the status is 1 either way.
  std::array<bool, 8> estop{};
  estop[7] = true;
  const std::array<bool, 8> clear{};
  const struct {
    int b;
    int s;
    bool estop_input;
    int status;
  } cases[] = {
      {72, 4, true, 3},   {72, 4, false, 4},  {72, 13, true, 3}, {72, 0, false, 4},
      {12, 4, false, 1},  {12, 5, false, 1},  {136, 5, false, 1}, {136, 4, true, 1},
      {12, 8, false, 0},  {12, 0, false, 0},  {12, 1, false, 0},  {12, 16, false, 0},
      {12, 17, false, 0}, {12, 18, false, 0}, {12, 19, false, 0}, {12, -1, false, 0},
      {12, 2, false, 10}, {12, 6, false, 10}, {12, 9, false, 10}, {12, 11, false, 10},
      {12, 3, false, 11}, {12, 7, false, 11}, {12, 10, false, 11}, {136, 12, false, 11},
      {12, 13, false, 6}, {12, 14, false, 6}, {136, 15, false, 6},
      {10, 4, false, 8},  {10, 13, true, 8},  {9, 4, false, 9},   {24, 4, false, 5},
      {0, 4, false, 2},   {40, 4, false, 7},  {-1, 4, false, 0},  {8, 4, false, 0},
      {14, 4, false, 0},  {1, 4, false, 0},   {137, 5, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "b " << c.b << " s " << c.s << " estop " << c.estop_input);
    // Raw integers, including -1, are cast straight to the enums, so the rows also cover values
    // the state machine may not name.
    const auto s = static_cast<S>(c.s);
    const auto b = static_cast<B>(c.b);
    const auto status = OperationalStatusOf(s, b, c.estop_input ? estop : clear);
    EXPECT_EQ(c.status, status);
    // operational(): ready or in the reduced state.
    EXPECT_EQ(c.status == 1 || c.status == 8, IsOperationalStatus(status));
  }
}

TEST(OperationalStatus, FaultStates)
{
  // Only system states 13, 14 and 15 count as faults across the whole range -1 to 20.
  for (int s = -1; s <= 20; ++s) {
    EXPECT_EQ(s >= 13 && s <= 15, IsFaultState(static_cast<S>(s))) << s;
  }
}

TEST(StoppedCondition, MotorVelocitiesWithinThreshold)
{
  const struct {
    std::vector<double> dtheta;
    bool stopped;
  } cases[] = {
      {{0.017, -0.017}, true}, {{0.0171}, false},        {{}, true},
      {{kNaN}, true},          {{kNaN, 0.02}, false},    {{0, 0, 0, 0, 0, 0, -0.5}, false},
      {{-kInf}, false},        {{0.01, 0.016, -0.0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stopped, IsStopped(c.dtheta)) << testing::PrintToString(c.dtheta);
  }
}

// Raw values 0 to 12 map to themselves; anything else, including -1, 13 and 65535, maps to 0, and
// ModeName of such a raw value gives "UNKNOWN".
TEST(ControlMode, WireValuesAndNames)
{
  const struct {
    int raw;
    int mode;
    const char* name;
  } cases[] = {
      {0, 0, "UNKNOWN"},   {1, 1, "IDLE"},          {6, 6, "NRT_JOINT_POSITION"},
      {11, 11, "NRT_SUPER_PRIMITIVE"}, {12, 12, "AUTO_RECOVERY"}, {13, 0, "UNKNOWN"},
      {40, 0, "UNKNOWN"}, {65535, 0, "UNKNOWN"}, {-1, 0, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(c.mode, ModeFromWire(c.raw));
    EXPECT_EQ(c.name, ModeName(c.raw));
  }
}

TEST(ArgumentChecks, RangesRefuseNaNAndFloatOverflow)
{
  // InRange includes both ends and refuses NaN and infinity.
  EXPECT_TRUE(InRange(0, 0, 100));
  EXPECT_TRUE(InRange(100, 0, 100));
  EXPECT_FALSE(InRange(100.5, 0, 100));
  EXPECT_FALSE(InRange(-0.1, 0, 100));
  EXPECT_FALSE(InRange(kNaN, 0, 100));
  EXPECT_FALSE(InRange(kInf, 0, 100));

  EXPECT_FALSE(AtLeastEpsilon(0.0));
  EXPECT_FALSE(AtLeastEpsilon(1e-17));
  EXPECT_TRUE(AtLeastEpsilon(1e-15));
  // 2.220446049250313e-16 is DBL_EPSILON written out, so AtLeastEpsilon includes its bound; NaN is
  // refused.
  EXPECT_TRUE(AtLeastEpsilon(2.220446049250313e-16));
  EXPECT_FALSE(AtLeastEpsilon(kNaN));

  // FitsFloat accepts finite values up to FLT_MAX in magnitude, about 3.4028e38: 3.5e38 is just
  // above it and refused, while 1e-300, which becomes zero as a float, is accepted.
  const struct {
    double x;
    bool fits;
  } cases[] = {{0.0, true},      {-1.5, true},      {FLT_MAX, true}, {-FLT_MAX, true},
               {1e-300, true},   {3.5e38, false},   {-1e39, false},  {DBL_MAX, false},
               {kInf, false},    {-kInf, false},    {kNaN, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.fits, FitsFloat(c.x)) << c.x;
  }
  // AllFitFloat takes both vectors and arrays and fails if any one element fails FitsFloat.
  EXPECT_TRUE(AllFitFloat(std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(AllFitFloat(std::vector<double>{1, kNaN, 3}));
  EXPECT_FALSE(AllFitFloat(std::array<double, 2>{1e40, 0}));
}

TEST(AutoRecovery, TargetsInsideViolatedLimits)
{
  // Traced: q[0] = 1.3 is above its upper bound 1 and moves to 1 - 0.18 = 0.82; q[1] = -1.5 is
  // below -1 and moves to -0.82; q[2] and q[3] sit exactly on a bound and are kept, as is q[4],
  // inside its wider limits.
  const std::vector<double> lower = {-1, -1, -1, -1, -2};
  const std::vector<double> upper = {1, 1, 1, 1, 2};
  const std::vector<double> q = {1.3, -1.5, 1.0, -1.0, 0.5};
  const std::vector<double> targets = RecoveryTargets(q, lower, upper);
  ASSERT_EQ(5u, targets.size());
  EXPECT_DOUBLE_EQ(1 - 0.18, targets[0]);
  EXPECT_DOUBLE_EQ(-1 + 0.18, targets[1]);
  EXPECT_EQ(1.0, targets[2]);
  EXPECT_EQ(-1.0, targets[3]);
  EXPECT_EQ(0.5, targets[4]);
  EXPECT_TRUE(RecoveryTargets({}, {}, {}).empty());
  // More joint values than limits must not be paired past the end of the limits.
  EXPECT_THROW(RecoveryTargets({0, 0, 5}, {-1, -1}, {1, 1}), std::length_error);
  // Fewer joint values than limits throws too, so the three vectors must have equal lengths.
  EXPECT_THROW(RecoveryTargets({0}, {-1, -1}, {1, 1}), std::length_error);
}

}  // namespace
