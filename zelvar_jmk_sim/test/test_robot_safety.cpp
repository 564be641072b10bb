// Safety settings against the simulated robot: the password (built-in default, the setting that replaces it, never
// shown), the default tables per model, the limits the robot reports, the safety inputs, and each setter with the
// exact request it sends, its refusals (nothing sent) and a robot that does not accept the request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "robot_e2e.hpp"
#include "zelvar/jmk/safety.hpp"
#include "zelvar_sim/safety_limits.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;
using zelvar::jmk::Safety;
using zelvar::jmk::SafetyLimits;
using zelvar_sim::ReplyMode;

// Used only by Rad to turn the degree tables of the tests into radians.
constexpr double kPi = 3.141592653589793;
// Environment variable that, when set to non-empty text, replaces the built-in password that
// Safety checks at construction.
constexpr const char* kVariable = "ZELVAR_JMK_SAFETY_PASSWORD";
// Prefix of every error text a Safety setter or reader throws; the method name and "] " follow it.
const std::string S = "[zelvar::jmk::Safety::";
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Converts degrees to radians, for example Rad(180) gives kPi and Rad(-162.5) gives about -2.8362.
// The tests compare these results with exact equality, so they rely on Safety deriving its tables
// in the same way.
double Rad(double degrees) { return degrees / 180.0 * kPi; }

// Converts a degree list element by element with the scalar Rad, keeping order and size.
std::vector<double> Rad(const std::vector<double>& degrees)
{
  std::vector<double> out;
  for (double d : degrees) out.push_back(Rad(d));
  return out;
}

// Expected default tables of the shared Tavin4 robot: seven joints each, in radians. They serve
// both as expected values and as the boundaries for the refusal cases.
const std::vector<double> kTavin4Lower = Rad({-162.5, -132.5, -172.5, -109.5, -172.5, -82.5, -172.5});
const std::vector<double> kTavin4Upper = Rad({162.5, 132.5, 172.5, 156.5, 172.5, 262.5, 172.5});
const std::vector<double> kTavin4Normal = Rad({130, 130, 150, 150, 290, 290, 290});

// Sets or clears the password setting for one scope and restores what was there.
class PasswordSetting
{
public:
  // A null value removes the variable for this scope; any other value, including the empty text,
  // sets it.
  explicit PasswordSetting(const char* value)
  {
    // The old value is copied into saved_ before setenv or unsetenv runs, because the pointer
    // getenv returns may not stay valid after the environment changes.
    if (const char* old = std::getenv(kVariable)) {
      saved_ = old;
      // had_ tells a variable that was unset apart from one that was set to empty, so the
      // destructor can restore either state exactly.
      had_ = true;
    }
    if (value == nullptr) {
      unsetenv(kVariable);
    } else {
      setenv(kVariable, value, 1);
    }
  }
  ~PasswordSetting()
  {
    // Restores the state captured by the constructor. This runs in reverse order of construction,
    // so nested settings unwind correctly.
    if (had_) {
      setenv(kVariable, saved_.c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }

private:
  std::string saved_;
  bool had_ = false;
};

// Collects the logged operation requests whose procedure id matches, in the order the simulated
// robot received them.
std::vector<jmk_msgs::msg::RPCRequest> Requests(zelvar_sim::SimRobot& sim, uint16_t id)
{
  std::vector<jmk_msgs::msg::RPCRequest> out;
  for (const auto& r : sim.log().OpRequests()) {
    if (r.request.procedure_id() == id) out.push_back(r.request);
  }
  return out;
}

// A simulated robot and a robot handle of their own, for models other than the shared one.
struct OwnRobot
{
  // Members are built in declaration order: arm first, then limits and robot in the body. At
  // destruction robot goes first, then limits, then arm. The optional change edits the model
  // before the stored limits are read and before the handle connects, so the robot's information
  // already reflects it.
  explicit OwnRobot(const std::string& serial, size_t external_axes = 0,
                    const std::function<void(zelvar_sim::RobotModel&)>& change = {})
      : arm(Config(serial, external_axes))
  {
    if (change) arm.sim.Modify(change);
    limits = std::make_unique<zelvar_sim::SimSafetyLimits>(arm.sim);
    // Rebinds robot, so any handle from an earlier call would be released here; within this
    // constructor it runs once.
    robot = ConnectedRobot(serial, {"127.0.0.1"});
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    EXPECT_TRUE(arm.sim.WaitRequestsMatched(10s));
    // Clearing the log after matching means each test counts only the requests its own calls
    // cause.
    arm.sim.log().Clear();
  }
  // Starts from the standard arm configuration for the serial and only sets the number of external
  // axes.
  static zelvar_sim::SimConfig Config(const std::string& serial, size_t external_axes)
  {
    auto config = ArmConfig(serial);
    config.external_axes = external_axes;
    return config;
  }
  SimArm arm;
  std::unique_ptr<zelvar_sim::SimSafetyLimits> limits;
  std::unique_ptr<Robot> robot;
};

class SafetySettings : public SharedRobotTest
{
protected:
  // The shared limits observer is created once per suite, after the shared robot exists, and
  // deleted before that robot is torn down.
  static void SetUpTestSuite()
  {
    SharedRobotTest::SetUpTestSuite();
    stored = new zelvar_sim::SimSafetyLimits(arm->sim);
  }
  static void TearDownTestSuite()
  {
    delete stored;
    stored = nullptr;
    SharedRobotTest::TearDownTestSuite();
  }
  void SetUp() override
  {
    SharedRobotTest::SetUp();
    // Each test gets a fresh Safety built with the built-in password. Construction sends nothing,
    // so it does not disturb SentCount.
    safety = std::make_unique<Safety>(*robot, "brumet");
  }

  std::vector<jmk_msgs::msg::RPCRequest> Sent(uint16_t id) const { return Requests(arm->sim, id); }
  // Counts every operation request of any procedure, so a result of zero proves that a refused
  // call sent nothing at all.
  size_t SentCount() const { return arm->sim.log().OpRequests().size(); }
  // Waits until the handle itself reports the mode, so that the setters' mode checks see it rather
  // than an older stream sample.
  void EnterMode(int mode) const
  {
    arm->SetMode(mode);
    ASSERT_TRUE(WaitForMode(*robot, mode));
  }

  // Shared by all tests of the suite; it shows what the simulated robot keeps after each accepted
  // setter.
  static inline zelvar_sim::SimSafetyLimits* stored = nullptr;
  std::unique_ptr<Safety> safety;
};

// ---------------------------------------------------------------- password

TEST_F(SafetySettings, PasswordBuiltInDefaultIsExactAndNeverShown)
{
  // With the variable unset, only the built-in default can be accepted.
  PasswordSetting unset(nullptr);
  LogCapture capture;
  EXPECT_NO_THROW(Safety(*robot, "brumet"));
  // Each near miss varies a single thing, such as letter case, surrounding whitespace, a missing
  // or extra letter, the empty text or an unrelated word. This shows the comparison is exact.
  for (const std::string wrong : {"Brumet", "BRUMET", "brumet ", " brumet", "brume", "brumetx", "", "s3cret"}) {
    try {
      Safety refused(*robot, wrong);
      ADD_FAILURE() << "accepted: [" << wrong << "]";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "[zelvar::jmk::Safety] The provided password is incorrect");
      // Checks the exact type, so a subclass of invalid_argument would fail.
      EXPECT_EQ(typeid(e), typeid(std::invalid_argument));
    }
  }
  // Construction asks the robot nothing, and nothing of either password reaches the log.
  EXPECT_EQ(SentCount(), 0u);
  for (const auto& line : capture.Lines()) {
    // Searching for "brume" also catches a prefix or partial echo of the default password.
    EXPECT_EQ(line.text.find("brume"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
  }
}

TEST_F(SafetySettings, PasswordFromTheSettingReplacesTheDefault)
{
  LogCapture capture;
  {
    PasswordSetting setting("Site-Secret_42");
    // Once the setting is present, the default password is refused.
    ExpectThrowText<std::invalid_argument>([this] { Safety s(*robot, "brumet"); },
                                           "[zelvar::jmk::Safety] The provided password is incorrect");
    // Differs only in case, which shows the setting is compared case-sensitively.
    ExpectThrowText<std::invalid_argument>([this] { Safety s(*robot, "site-secret_42"); },
                                           "[zelvar::jmk::Safety] The provided password is incorrect");
    // The accepted handle reads the normal Tavin4 defaults, so the source of the password has no
    // effect on the tables.
    Safety accepted(*robot, "Site-Secret_42");
    EXPECT_EQ(accepted.default_limits().position_lower, kTavin4Lower);
  }
  {
    PasswordSetting empty("");  // an empty setting is no setting: the default holds, the empty text does not
    ExpectThrowText<std::invalid_argument>([this] { Safety s(*robot, ""); },
                                           "[zelvar::jmk::Safety] The provided password is incorrect");
    // The empty setting falls back to the default password.
    EXPECT_NO_THROW(Safety(*robot, "brumet"));
  }
  // Read when a Safety is built: the handle made before keeps working after the setting changes.
  PasswordSetting later("changed-afterwards");
  // The handle was built before the variable changed, so it is not checked again.
  EXPECT_NO_THROW(safety->default_limits());
  for (const auto& line : capture.Lines()) {
    // "Secret" matches the site password used above wherever it might appear in the log.
    EXPECT_EQ(line.text.find("Secret"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("brume"), std::string::npos) << line.text;
  }
}

// ---------------------------------------------------------------- readers

TEST_F(SafetySettings, DefaultLimitsOfTavin4InRadians)
{
  // The defaults come from the model's table, not from the robot, so SentCount stays zero.
  const SafetyLimits d = safety->default_limits();
  EXPECT_EQ(d.position_lower, kTavin4Lower);
  EXPECT_EQ(d.position_upper, kTavin4Upper);
  EXPECT_EQ(d.velocity_normal, kTavin4Normal);
  // Every joint of this model shares the same reduced velocity default.
  EXPECT_EQ(d.velocity_reduced, std::vector<double>(7, Rad(75)));
  // An independent numeric anchor, so an error shared by Rad and the library would still be
  // caught.
  EXPECT_NEAR(d.position_lower[0], -2.8362, 1e-4);
  EXPECT_EQ(SentCount(), 0u);
}

TEST_F(SafetySettings, CurrentLimitsFollowTheRobotInformationAndTheBoardState)
{
  // Captured before reading the limits so the expected values come from the same shape the robot
  // reports.
  const auto shape = arm->sim.Model().shape;
  const SafetyLimits normal = safety->current_limits();
  ASSERT_EQ(normal.position_lower.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    // The reported position range is widened by a fixed margin on each side, and the normal
    // velocity is raised by another fixed amount. The float shape values are widened to double
    // before the margin is applied.
    EXPECT_EQ(normal.position_lower[i], static_cast<double>(shape.position_lower[i]) - 0.0436332);
    EXPECT_EQ(normal.position_upper[i], static_cast<double>(shape.position_upper[i]) + 0.0436332);
    EXPECT_EQ(normal.velocity_normal[i], static_cast<double>(shape.velocity_limit[i]) + 0.174533);
  }
  // In the normal board state only the normal velocity list is filled.
  EXPECT_TRUE(normal.velocity_reduced.empty());

  arm->SetStates(4, 10);  // safety board REDUCED
  // The board state arrives through the data stream, so the test polls until a sample with the new
  // state has been seen.
  ASSERT_TRUE(WaitUntil([this] { return !safety->current_limits().velocity_reduced.empty(); }, 3s));
  const SafetyLimits reduced = safety->current_limits();
  EXPECT_TRUE(reduced.velocity_normal.empty());
  // In the reduced state the same velocity values move to the reduced list, and the normal list is
  // emptied.
  EXPECT_EQ(reduced.velocity_reduced, normal.velocity_normal);
  EXPECT_EQ(reduced.position_lower, normal.position_lower);
  EXPECT_EQ(SentCount(), 0u);  // no remote procedure
}

// Which velocity limits apply follows the safety board's state, which only the data stream carries: a lite
// instance refuses rather than report the normal-state table whatever the board's state.
TEST_F(SafetySettings, CurrentLimitsAreRefusedOnALiteInstance)
{
  // A second handle to the same robot; the trailing arguments make it the lite kind that
  // current_limits refuses.
  Robot lite(arm->sim.config().serial, {"127.0.0.1"}, false, true);
  Safety lite_safety(lite, "brumet");
  ExpectThrowText<std::logic_error>(
      [&] { (void)lite_safety.current_limits(); },
      S + "current_limits] This function is not available to a lite instance, which receives no data stream");
  // default_limits depends only on the model, so it still works on the lite handle.
  EXPECT_EQ(lite_safety.default_limits().position_upper, kTavin4Upper) << "the defaults need no stream";
  EXPECT_EQ(safety->current_limits().position_upper.size(), 7u) << "the full instance still answers";
}

TEST_F(SafetySettings, SafetyInputsFromTheLatestStreamSample)
{
  // Before any input is set, all eight inputs read false.
  EXPECT_EQ(safety->safety_inputs(), (std::array<bool, 8>{}));
  arm->SetSafetyInput(2, true);
  arm->SetSafetyInput(6, true);
  // Waits on input 6, the later of the two changes, and then checks the whole array at once.
  ASSERT_TRUE(WaitUntil([this] { return safety->safety_inputs()[6]; }, 3s));
  EXPECT_EQ(safety->safety_inputs(), (std::array<bool, 8>{false, false, true, false, false, false, true, false}));
}

// ---------------------------------------------------------------- position limits

TEST_F(SafetySettings, PositionLimitsAtTheDefaultBoundsAreSentAsFloats)
{
  // Bounds equal to the defaults are accepted, so the range check includes its ends.
  safety->SetJointPositionLimits(kTavin4Lower, kTavin4Upper);
  const auto sent = Sent(100);
  ASSERT_EQ(sent.size(), 1u);
  // One request carries fourteen floats: the seven lower values followed by the seven upper
  // values, each narrowed to float.
  std::vector<float> expected = Floats(kTavin4Lower);
  const auto upper = Floats(kTavin4Upper);
  expected.insert(expected.end(), upper.begin(), upper.end());
  EXPECT_EQ(sent[0].float_args(), expected);
  EXPECT_TRUE(sent[0].int_args().empty());
  EXPECT_TRUE(sent[0].string_args().empty());
  EXPECT_TRUE(std::string(sent[0].long_string_arg().c_str()).empty());
  EXPECT_EQ(SentCount(), 1u);
  // The robot keeps the narrowed float values, not the doubles passed in.
  EXPECT_EQ(stored->Stored().position_lower, Floats(kTavin4Lower));

  // A narrower range, with a joint whose minimum equals its maximum.
  std::vector<double> lo(7, -1.0), hi(7, 1.0);
  // A minimum equal to its maximum is accepted; only a minimum above its maximum is refused.
  lo[2] = hi[2] = 0.25;
  safety->SetJointPositionLimits(lo, hi);
  EXPECT_EQ(stored->Stored().position_upper, Floats(hi));
}

TEST_F(SafetySettings, PositionLimitsRefusedWithoutSending)
{
  // Every case must throw before anything is sent. The order of checks is size first, then range,
  // then crossing, and the minimum list before the maximum list.
  const std::string m = S + "SetJointPositionLimits] ";
  auto below = kTavin4Lower;
  // Moves the value one representable double beyond the default bound, so even the smallest
  // overshoot is refused.
  below[3] = std::nextafter(below[3], -10.0);
  auto above = kTavin4Upper;
  above[5] = std::nextafter(above[5], 10.0);
  auto nan_min = kTavin4Lower;
  // NaN fails the range check, so it is reported as out of range rather than as a separate error.
  nan_min[0] = kNaN;
  auto nan_max = kTavin4Upper;
  nan_max[6] = kNaN;
  auto inf_max = kTavin4Upper;
  inf_max[1] = kInf;
  auto crossed_min = std::vector<double>(7, -0.5);
  auto crossed_max = std::vector<double>(7, 0.5);
  // Joint 4 gets 0.6 against a maximum of 0.5; all values stay in range, so only the crossing
  // check can refuse it.
  crossed_min[4] = 0.6;
  // The bounds of both lists are the default position range; the minimum list is not held to the lower bound only.
  auto min_at_upper = kTavin4Upper;
  // Each value lies inside the default range, but each minimum is above its maximum, so the
  // crossing check reports it.
  auto max_at_lower = kTavin4Lower;
  struct Case
  {
    std::vector<double> min, max;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::vector<double>(6, 0.0), std::vector<double>(6, 0.0), m + "Size of input vector [min_positions] does not match robot DoF"},
      {std::vector<double>(8, 0.0), std::vector<double>(8, 0.0), m + "Size of input vector [min_positions] does not match robot DoF"},
      {{}, {}, m + "Size of input vector [min_positions] does not match robot DoF"},
      {kTavin4Lower, std::vector<double>(6, 0.0), m + "Size of input vector [max_positions] does not match robot DoF"},
      {below, kTavin4Upper, m + "Input parameter [min_positions] contains value outside the valid range"},
      {nan_min, kTavin4Upper, m + "Input parameter [min_positions] contains value outside the valid range"},
      {kTavin4Lower, above, m + "Input parameter [max_positions] contains value outside the valid range"},
      {kTavin4Lower, nan_max, m + "Input parameter [max_positions] contains value outside the valid range"},
      {kTavin4Lower, inf_max, m + "Input parameter [max_positions] contains value outside the valid range"},
      // Both lists out of range: the minimum list is reported first.
      {below, above, m + "Input parameter [min_positions] contains value outside the valid range"},
      {crossed_min, crossed_max,
       m + "Input parameter [min_positions] contains value greater than the corresponding value of [max_positions]"},
      {min_at_upper, max_at_lower,
       m + "Input parameter [min_positions] contains value greater than the corresponding value of [max_positions]"},
  };
  for (const auto& c : cases) {
    ExpectThrowText<std::invalid_argument>([&] { safety->SetJointPositionLimits(c.min, c.max); }, c.text);
  }
  EXPECT_EQ(SentCount(), 0u);
  // The handle stays usable.
  safety->SetJointPositionLimits(kTavin4Lower, kTavin4Upper);
  EXPECT_EQ(Sent(100).size(), 1u);
}

// ---------------------------------------------------------------- velocity limits

TEST_F(SafetySettings, VelocityLimitsBetweenTheMinimumAndTheNormalDefault)
{
  // Reduced limits above the reduced default but within the normal default, and exactly the smallest value.
  std::vector<double> reduced(7, Rad(100));
  // 0.872665 is exactly the smallest value accepted; the refusal test below uses 0.87266, just
  // under it.
  reduced[0] = 0.872665;
  safety->SetJointVelocityReducedLimits(reduced);
  // The normal default is the largest value accepted, as the one-step overshoot in the next test
  // shows.
  safety->SetJointVelocityNormalLimits(kTavin4Normal);
  // Procedure 102 carries the reduced limits and 101 the normal limits, with one float per joint
  // and no other arguments.
  const auto sent_reduced = Sent(102);
  const auto sent_normal = Sent(101);
  ASSERT_EQ(sent_reduced.size(), 1u);
  ASSERT_EQ(sent_normal.size(), 1u);
  EXPECT_EQ(sent_reduced[0].float_args(), Floats(reduced));
  EXPECT_EQ(sent_normal[0].float_args(), Floats(kTavin4Normal));
  EXPECT_TRUE(sent_normal[0].int_args().empty());
  EXPECT_TRUE(sent_normal[0].string_args().empty());
  EXPECT_EQ(stored->Stored().velocity_reduced, Floats(reduced));
  EXPECT_EQ(stored->Stored().velocity_normal, Floats(kTavin4Normal));
}

TEST_F(SafetySettings, VelocityLimitsRefusedWithoutSending)
{
  std::vector<double> too_small(7, 1.0);
  too_small[3] = 0.87266;
  std::vector<double> too_large = kTavin4Normal;
  // One representable step above the normal default, the largest value accepted.
  too_large[0] = std::nextafter(too_large[0], 10.0);
  std::vector<double> with_nan(7, 1.0);
  with_nan[6] = kNaN;
  std::vector<double> with_inf(7, 1.0);
  with_inf[2] = kInf;
  // Both velocity setters share the same size and range checks and name their argument
  // max_velocities. Only the method name in the error text differs.
  for (const std::string method : {"SetJointVelocityNormalLimits", "SetJointVelocityReducedLimits"}) {
    const auto call = [&](const std::vector<double>& v) {
      if (method == "SetJointVelocityNormalLimits") {
        safety->SetJointVelocityNormalLimits(v);
      } else {
        safety->SetJointVelocityReducedLimits(v);
      }
    };
    const std::string m = S + method + "] ";
    for (const auto& v : {std::vector<double>(6, 1.0), std::vector<double>(8, 1.0), std::vector<double>{}}) {
      ExpectThrowText<std::invalid_argument>([&] { call(v); },
                                             m + "Size of input vector [max_velocities] does not match robot DoF");
    }
    for (const auto& v : {too_small, too_large, with_nan, with_inf}) {
      ExpectThrowText<std::invalid_argument>(
          [&] { call(v); }, m + "Input parameter [max_velocities] contains value outside the valid range");
    }
  }
  // Taken after both setters and all seven inputs each, so none of the fourteen refusals sent
  // anything.
  EXPECT_EQ(SentCount(), 0u);
}

// ---------------------------------------------------------------- torque regulator

TEST_F(SafetySettings, TorqueRegulatorSendsThresholdAndFactor)
{
  // The request carries the threshold as its only int and the factor as its only float.
  safety->SetJointOutputTorqueRegulator(0.5, 5);
  // 2147483647 is the largest int32 value and the largest threshold accepted; one more is refused
  // below, since the threshold travels as int32.
  safety->SetJointOutputTorqueRegulator(1e-3, 2147483647u);
  const auto sent = Sent(103);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].int_args(), std::vector<int32_t>{5});
  EXPECT_EQ(sent[0].float_args(), std::vector<float>{0.5f});
  EXPECT_EQ(sent[1].int_args(), std::vector<int32_t>{2147483647});
  EXPECT_EQ(sent[1].float_args(), std::vector<float>{1e-3f});
  // The robot stores the threshold exactly as sent.
  EXPECT_EQ(stored->Stored().torque_error_threshold, 2147483647);
}

TEST_F(SafetySettings, TorqueRegulatorRefusedWithoutSending)
{
  const std::string m = S + "SetJointOutputTorqueRegulator] ";
  struct Case
  {
    double factor;
    unsigned int threshold;
    std::string text;
  };
  const Case cases[] = {
      {0.0, 5, m + "Input parameter [limiting_factor] is not positive"},
      {-0.5, 5, m + "Input parameter [limiting_factor] is not positive"},
      {kNaN, 5, m + "Input parameter [limiting_factor] is not positive"},
      {-kInf, 5, m + "Input parameter [limiting_factor] is not positive"},
      {kInf, 5, m + "Input parameter [limiting_factor] is outside the valid range"},
      {1e39, 5, m + "Input parameter [limiting_factor] is outside the valid range"},
      {0.5, 0, m + "Input parameter [error_threshold] is not positive"},
      {0.0, 0, m + "Input parameter [limiting_factor] is not positive"},  // the factor is checked first
      {0.5, 2147483648u, m + "Input parameter [error_threshold] is outside the valid range"},
      {0.5, 4294967295u, m + "Input parameter [error_threshold] is outside the valid range"},
  };
  for (const auto& c : cases) {
    ExpectThrowText<std::invalid_argument>([&] { safety->SetJointOutputTorqueRegulator(c.factor, c.threshold); },
                                           c.text);
  }
  EXPECT_EQ(SentCount(), 0u);
}

// ---------------------------------------------------------------- mode and delivery

TEST_F(SafetySettings, EverySetterNeedsIdleBeforeAnyOtherCheck)
{
  // A mode other than IDLE; every setter must report this before looking at its arguments.
  EnterMode(5);
  // A size of three fits no model used here, so a size error would appear if the mode were not
  // checked first.
  const std::vector<double> wrong_size(3, 100.0);
  ExpectThrowText<std::logic_error>([&] { safety->SetJointPositionLimits(wrong_size, {}); },
                                    S + "SetJointPositionLimits] Robot is not in IDLE mode");
  ExpectThrowText<std::logic_error>([&] { safety->SetJointVelocityNormalLimits(wrong_size); },
                                    S + "SetJointVelocityNormalLimits] Robot is not in IDLE mode");
  ExpectThrowText<std::logic_error>([&] { safety->SetJointVelocityReducedLimits(wrong_size); },
                                    S + "SetJointVelocityReducedLimits] Robot is not in IDLE mode");
  // Both arguments are invalid as well, yet the mode error still comes first.
  ExpectThrowText<std::logic_error>([&] { safety->SetJointOutputTorqueRegulator(0.0, 0); },
                                    S + "SetJointOutputTorqueRegulator] Robot is not in IDLE mode");
  EXPECT_EQ(SentCount(), 0u);
  // The readers need no mode.
  EXPECT_EQ(safety->default_limits().position_upper, kTavin4Upper);
  // current_limits reads the stream and does not depend on the control mode.
  EXPECT_EQ(safety->current_limits().position_upper.size(), 7u);
}

TEST_F(SafetySettings, RequestTheRobotRefusesIsNotDelivered)
{
  for (uint16_t id : {100, 101, 102, 103}) {
    // Makes the simulated robot answer the four safety procedures with a failure.
    arm->sim.SetOpFault(id, zelvar_sim::ReplyFault(ReplyMode::kFailure));
  }
  ExpectThrowText<std::runtime_error>([&] { safety->SetJointPositionLimits(kTavin4Lower, kTavin4Upper); },
                                      S + "SetJointPositionLimits] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { safety->SetJointVelocityNormalLimits(kTavin4Normal); },
                                      S + "SetJointVelocityNormalLimits] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { safety->SetJointVelocityReducedLimits(kTavin4Normal); },
                                      S + "SetJointVelocityReducedLimits] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { safety->SetJointOutputTorqueRegulator(0.5, 5); },
                                      S + "SetJointOutputTorqueRegulator] Failed to deliver the request");
  // One attempt each: a refusal ends the call.
  EXPECT_EQ((std::vector<uint16_t>{100, 101, 102, 103}), arm->OpIds());
  arm->sim.ClearFaults();
  // Once the faults are cleared, the same handle succeeds again.
  safety->SetJointOutputTorqueRegulator(0.5, 5);
}

// ---------------------------------------------------------------- other models

TEST(SafetyModels, ModelsWithoutDefaultsAreRefusedAfterThePassword)
{
  OwnRobot brisel("BriselL-000007");
  // A wrong password is reported first, even for a model without a table.
  ExpectThrowText<std::invalid_argument>([&] { Safety s(*brisel.robot, "brumet?"); },
                                         "[zelvar::jmk::Safety] The provided password is incorrect");
  ExpectThrowText<std::logic_error>([&] { Safety s(*brisel.robot, "brumet"); },
                                    "[zelvar::jmk::Safety] Default safety limits of robot model [BriselL] is not "
                                    "finalized");
  // Neither failed construction asked the robot anything.
  EXPECT_TRUE(brisel.arm.sim.log().OpRequests().empty());
}

TEST(SafetyModels, HalvoraHasThreeJoints)
{
  OwnRobot halvora("Halvora-000031");
  Safety safety(*halvora.robot, "brumet");
  const SafetyLimits d = safety.default_limits();
  // Three-entry tables, matching the three joints of this model.
  EXPECT_EQ(d.position_lower, Rad({-55, -55, -55}));
  EXPECT_EQ(d.position_upper, Rad({68.5, 68.5, 68.5}));
  EXPECT_EQ(d.velocity_normal, Rad({200.5, 200.5, 200.5}));
  EXPECT_EQ(d.velocity_reduced, Rad({160.4, 160.4, 160.4}));
  EXPECT_EQ(safety.current_limits().position_lower.size(), 3u);
  // 190 lies between the reduced default of 160.4 and the normal default of 200.5, so the reduced
  // setter's upper bound is the normal default.
  safety.SetJointVelocityReducedLimits(Rad({190, 190, 190}));  // above the reduced default, within the normal
  EXPECT_EQ(halvora.limits->Stored().velocity_reduced, Floats(Rad({190, 190, 190})));
  // Seven values are refused because this model has three joints.
  ExpectThrowText<std::invalid_argument>(
      [&] { safety.SetJointVelocityNormalLimits(std::vector<double>(7, 1.0)); },
      S + "SetJointVelocityNormalLimits] Size of input vector [max_velocities] does not match robot DoF");
}

TEST(SafetyModels, Tavin10WithExternalAxesUsesTheArmJoints)
{
  OwnRobot tavin10("Tavin10-000011", 2);
  // DoF counts the two external axes as well as the seven arm joints, for nine in all.
  ASSERT_EQ(tavin10.robot->info().DoF, 9u);
  Safety safety(*tavin10.robot, "brumet");
  EXPECT_EQ(safety.default_limits().velocity_normal, Rad({110, 110, 130, 130, 230, 230, 230}));
  // The robot's joint vectors hold the two external axes first; the limits keep the last seven entries.
  const auto shape = tavin10.arm.sim.Model().shape;
  const SafetyLimits current = safety.current_limits();
  ASSERT_EQ(current.position_lower.size(), 7u);
  ASSERT_EQ(current.velocity_normal.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    // Index i + 2 skips the two external axes at the front of the robot's vectors.
    EXPECT_EQ(current.position_lower[i], static_cast<double>(shape.position_lower[i + 2]) - 0.0436332);
    EXPECT_EQ(current.velocity_normal[i], static_cast<double>(shape.velocity_limit[i + 2]) + 0.174533);
  }
  // Seven values per list, and the limits a new connection reads are the ones stored.
  const auto lower = Rad({-150, -150, -150, -150, -150, -80, -150});
  const auto upper = Rad({150, 150, 150, 150, 150, 260, 150});
  safety.SetJointPositionLimits(lower, upper);
  // The setter takes seven arm values; the robot writes them after the external axes.
  EXPECT_EQ(tavin10.limits->Stored().position_lower, Floats(lower));
  const auto after = tavin10.arm.sim.Model().shape;
  EXPECT_EQ(after.position_lower[2], static_cast<float>(lower[0]));
  EXPECT_EQ(after.position_lower[0], shape.position_lower[0]);  // external axes untouched
  // Not until the robot is connected anew: the information record is the one read at connection.
  EXPECT_EQ(safety.current_limits().position_lower, current.position_lower);
}

TEST(SafetyModels, MoreArmJointsThanTheDefaultTableAreRefused)
{
  // A robot that reports eight arm joints for a model whose table has seven: nothing past the table is read.
  OwnRobot eight("Tavin4-000008", 0, [](zelvar_sim::RobotModel& m) {
    // The extra joint is added to every per-joint list of the shape, so the robot reports a
    // consistent eight-joint arm.
    m.shape.dof_m = 8;
    m.shape.position_lower.push_back(-1.0f);
    m.shape.position_upper.push_back(1.0f);
    m.shape.velocity_limit.push_back(2.0f);
    m.shape.torque_limit.push_back(50.0f);
  });
  ASSERT_EQ(eight.robot->info().DoF_m, 8u);
  Safety safety(*eight.robot, "brumet");
  // The setters refuse both eight values, the reported arm joint count, and seven, the table size,
  // so no setter can be used on this robot.
  ExpectThrowText<std::invalid_argument>(
      [&] { safety.SetJointPositionLimits(std::vector<double>(8, 0.0), std::vector<double>(8, 0.1)); },
      S + "SetJointPositionLimits] Size of input vector [min_positions] does not match robot DoF");
  ExpectThrowText<std::invalid_argument>(
      [&] { safety.SetJointVelocityNormalLimits(std::vector<double>(8, 1.0)); },
      S + "SetJointVelocityNormalLimits] Size of input vector [max_velocities] does not match robot DoF");
  ExpectThrowText<std::invalid_argument>(
      [&] { safety.SetJointVelocityReducedLimits(std::vector<double>(7, 1.0)); },
      S + "SetJointVelocityReducedLimits] Size of input vector [max_velocities] does not match robot DoF");
  EXPECT_TRUE(eight.arm.sim.log().OpRequests().empty());
  // The current limits follow the robot's reported joint count, not the table.
  EXPECT_EQ(safety.current_limits().position_lower.size(), 8u);
}

}  // namespace
