// The component's parameter and goal-value checks (tables), its action names, the goal-thread tracker, and the
// component refusing senseless parameters before it contacts any robot.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gripper_test_support.hpp"
#include "zelvar_gripper/goal_threads.hpp"
#include "zelvar_gripper/gripper_action_host.hpp"
#include "zelvar_gripper/gripper_settings.hpp"
#include "zelvar_gripper/typed_parameter.hpp"

namespace
{

using namespace std::chrono_literals;
using zelvar_gripper::GripperCommandTarget;

// Drives the gripper component's input checks with tables: turning rates into periods, finiteness
// and joint-name checks, scanning ROS command-line arguments for empty-list parameters, sorting
// GripperCommand targets, action display names, the goal-thread tracker, and a node start-up that
// must fail. Several tests compare exception text exactly, so a changed message in the component
// must be changed here too. The start-up test shares global rclcpp state and the installed log
// capture, and needs init before its loop and shutdown after it. These two constants feed the
// non-finite cases of several tables.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The period is 1e9 ns divided by the rate, truncated: 30 Hz gives 33333333.3, stored as 33333333,
// and 3 Hz gives 333333333. At the top rate of 1e9 Hz the period is exactly 1 ns, and 1000000001
// Hz would truncate to 0 ns, so it must be refused.
TEST(PeriodFromRate, WholeNanosecondsTruncatedAndSenselessRatesRefused)
{
  struct Case {int64_t rate; int64_t ns;};
  for (const auto & c : std::vector<Case>{{10, 100000000}, {30, 33333333}, {1, 1000000000}, {3, 333333333},
      {1000000000, 1}})
  {
    EXPECT_EQ(zelvar_gripper::PeriodFromRate("state_publish_rate", c.rate).count(), c.ns) << c.rate;
  }
  // The refused rates include the most negative int64, which the message must still print exactly
  // through std::to_string.
  for (int64_t rate : {int64_t{0}, int64_t{-5}, int64_t{1000000001}, std::numeric_limits<int64_t>::min()}) {
    try {
      zelvar_gripper::PeriodFromRate("feedback_publish_rate", rate);
      // This is reached only if no exception was thrown; the streamed rate names the failing case.
      ADD_FAILURE() << rate;
    } catch (const std::invalid_argument & e) {
      EXPECT_EQ(std::string(e.what()), "Parameter 'feedback_publish_rate' must be a rate from 1 to 1000000000 Hz, "
        "got " + std::to_string(rate));
    }
  }
}

TEST(ParameterChecks, NonFiniteNumbersAndEmptyJointNamesAreRefused)
{
  EXPECT_NO_THROW(zelvar_gripper::CheckFiniteParameter("default_velocity", 0.1));
  EXPECT_NO_THROW(zelvar_gripper::CheckFiniteParameter("default_velocity", -3.0));  // the gripper's range check
  // NaN, +Inf and -Inf must each be refused twice, by the parameter check and by the goal-value
  // check, and each check has its own fixed message.
  for (double bad : {kNaN, kInf, -kInf}) {
    try {
      zelvar_gripper::CheckFiniteParameter("default_max_force", bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument & e) {
      EXPECT_STREQ(e.what(), "Parameter 'default_max_force' must be a finite number");
    }
    try {
      zelvar_gripper::CheckFiniteGoalValue("width", bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument & e) {
      EXPECT_STREQ(e.what(), "Goal value [width] is not a finite number");
    }
  }
  // A huge but finite goal value passes, because this check tests only finiteness and not size.
  EXPECT_NO_THROW(zelvar_gripper::CheckFiniteGoalValue("force", 1e300));
  EXPECT_NO_THROW(zelvar_gripper::CheckJointNames({"finger_joint"}));
  // An empty name list is refused, while the single name above is enough.
  try {
    zelvar_gripper::CheckJointNames({});
    ADD_FAILURE();
  } catch (const std::invalid_argument & e) {
    EXPECT_STREQ(e.what(), "Parameter 'gripper_joint_names' must name at least one joint");
  }
}

// Which command-line overrides give a parameter only an empty list (rclcpp's refusal of them names no parameter);
// a value for the same node selector and name, before or after it, stands.
TEST(EmptyListParameters, OnlyEmptyListsAmongTheRosArgumentsAreNamed)
{
  // Each case pairs an argv with the expected names, in order. "[ ]" with a space still counts as
  // empty, and "node:name" is reported as just the name. "c:=" (empty text) and "d:=x[]" are not
  // empty lists.
  struct Case {std::vector<const char *> argv; std::vector<std::string> names;};
  const std::vector<Case> cases{
    {{"prog", "--ros-args", "-p", "gripper_joint_names:=[]"}, {"gripper_joint_names"}},
    {{"prog", "--ros-args", "--param", "zelvar_gripper_node:gripper_joint_names:=[ ]"}, {"gripper_joint_names"}},
    {{"prog", "--ros-args", "-p", "a:=[x]", "-p", "b:=[]", "-p", "c:=", "-p", "d:=x[]"}, {"b"}},
    {{"prog", "--ros-args", "-p", "a:=[x]", "-p", "a:=[]", "-p", "b:=[]"}, {"b"}},
    {{"prog", "--ros-args", "-p", "a:=[]", "-p", "a:=[x]"}, {}},
    {{"prog", "--ros-args", "-p", "a:=[x]", "--param", "/**:a:=[]"}, {}},  // "/**" is a rule's own selector
    {{"prog", "--ros-args", "-p", "node:a:=[x]", "-p", "a:=[]"}, {"a"}},  // another node selector
    {{"prog", "-p", "a:=[]"}, {}},  // not a ROS argument
    {{"prog", "--ros-args", "-r", "a:=[]", "--", "-p", "b:=[]"}, {}},  // a remapping; after the ROS arguments
    {{"prog", "--ros-args", "-p"}, {}},
  };
  for (const auto & c : cases) {
    // argv.back() is streamed only to tell the cases apart in a failure message.
    EXPECT_EQ(zelvar_gripper::EmptyListParameters(static_cast<int>(c.argv.size()), c.argv.data()), c.names)
      << c.argv.back();
  }
}

TEST(GripperCommandTarget, RangeAndAlreadyThere)
{
  // Both ends of [0, max] are valid, and anything just outside them or non-finite is kInvalid. A
  // target 0.0005 from the current width is kAtTarget, while one 0.002 away is kMove, so the
  // tolerance lies between those two distances.
  struct Case {double target; double width; double max; GripperCommandTarget expected;};
  const std::vector<Case> cases{
    {0.0, 0.05, 0.1, GripperCommandTarget::kMove},       // fully closed is a valid target
    {0.1, 0.05, 0.1, GripperCommandTarget::kMove},       // the maximum itself too
    {0.1001, 0.05, 0.1, GripperCommandTarget::kInvalid},
    {-0.0001, 0.05, 0.1, GripperCommandTarget::kInvalid},
    {kNaN, 0.05, 0.1, GripperCommandTarget::kInvalid},
    {kInf, 0.05, 0.1, GripperCommandTarget::kInvalid},
    {-kInf, 0.05, 0.1, GripperCommandTarget::kInvalid},
    {0.0505, 0.05, 0.1, GripperCommandTarget::kAtTarget},
    {0.0495, 0.05, 0.1, GripperCommandTarget::kAtTarget},
    {0.052, 0.05, 0.1, GripperCommandTarget::kMove},     // 0.002 away
    {0.048, 0.05, 0.1, GripperCommandTarget::kMove},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(zelvar_gripper::ClassifyGripperCommandTarget(c.target, c.width, c.max), c.expected)
      << c.target << " " << c.width;
  }
}

TEST(GripperActionName, DisplayNamesAndInvalidKind)
{
  using Host = zelvar_gripper::GripperActionHost;
  EXPECT_EQ(Host::GetGripperActionName(Host::GripperAction::Grasp), "Grasping");
  EXPECT_EQ(Host::GetGripperActionName(Host::GripperAction::Move), "Moving");
  EXPECT_EQ(Host::GetGripperActionName(Host::GripperAction::GripperCommand), "GripperCommand");
  try {
    // The value 3, cast into the enum, is expected to match none of the three kinds above and so
    // must throw.
    Host::GetGripperActionName(static_cast<Host::GripperAction>(3));
    ADD_FAILURE();
  } catch (const std::invalid_argument & e) {
    EXPECT_STREQ(e.what(), "Invalid gripper action");
  }
}

// Start returns true until stopping begins. Each thread marks itself done after its body, and the
// next Start joins finished threads, so size() counts only the ones not yet reaped.
TEST(GoalThreads, FinishedThreadsAreReapedAndStopJoinsTheRest)
{
  zelvar_gripper::GoalThreads threads;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads.Start([&] {++finished;}));
  }
  // Waits up to 5 s for the three bodies, so a slow machine does not fail the test while a hang
  // cannot stall it forever.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (finished.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);  // the threads mark themselves done after their body
  // A further start joins the finished ones first.
  std::atomic<bool> saw_stop{false};
  // This body polls stopping(), so it only ends once StopAndJoin has raised the flag, and it then
  // works 100 ms longer to prove that the join waits.
  ASSERT_TRUE(threads.Start([&] {
      while (!threads.stopping()) {
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(100ms);  // still working when the stop comes
      saw_stop = true;
    }));
  // A size of 1 shows that this Start reaped the three finished threads.
  EXPECT_EQ(threads.size(), 1u);
  // Sets the stopping flag and then joins the thread still running, so by the next line the body
  // has ended and the tracker is empty.
  threads.StopAndJoin();
  EXPECT_TRUE(saw_stop.load());  // StopAndJoin returned only after the body ended
  EXPECT_EQ(threads.size(), 0u);
  EXPECT_FALSE(threads.Start([] {}));  // nothing new once stopping
}

TEST(GripperActionHostStartUp, SenselessParametersAreRefusedBeforeTheRobotIsContacted)
{
  // rclcpp is initialised once for the whole table, and the log capture is installed so that log
  // lines can be counted across all cases.
  rclcpp::init(0, nullptr);
  gripper_test::LogCapture::Install();
  struct Case {const char * name; std::vector<rclcpp::Parameter> parameters; std::string error;};
  const std::vector<Case> cases{
    {"state rate zero", {rclcpp::Parameter("state_publish_rate", 0)},
      "Parameter 'state_publish_rate' must be a rate from 1 to 1000000000 Hz, got 0"},
    {"feedback rate negative", {rclcpp::Parameter("feedback_publish_rate", -10)},
      "Parameter 'feedback_publish_rate' must be a rate from 1 to 1000000000 Hz, got -10"},
    {"NaN velocity", {rclcpp::Parameter("default_velocity", kNaN)},
      "Parameter 'default_velocity' must be a finite number"},
    {"infinite force", {rclcpp::Parameter("default_max_force", kInf)},
      "Parameter 'default_max_force' must be a finite number"},
    {"no joint names", {rclcpp::Parameter("gripper_joint_names", std::vector<std::string>{})},
      "Parameter 'gripper_joint_names' must name at least one joint"},
    // Values of another type name the parameter and the type it wants.
    {"integer velocity", {rclcpp::Parameter("default_velocity", 1)},
      "Parameter 'default_velocity' must be a double (a number with a decimal point, e.g. 20.0), not integer"},
    {"double rate", {rclcpp::Parameter("feedback_publish_rate", 10.0)},
      "Parameter 'feedback_publish_rate' must be an integer (a whole number without a decimal point, e.g. 30), "
      "not double"},
    {"integer serial number", {rclcpp::Parameter("robot_sn", 123)},
      "Parameter 'robot_sn' must be a string (in quotes when it would read as a number or a bool), not integer"},
    {"text for lite", {rclcpp::Parameter("use_lite_jmk", "yes")},
      "Parameter 'use_lite_jmk' must be a bool (true or false), not string"},
    {"one joint name as text", {rclcpp::Parameter("gripper_joint_names", "finger_joint")},
      "Parameter 'gripper_joint_names' must be a string array (e.g. [finger_joint]), not string"},
    // Past the checks: the SDK refuses the serial number at once, and its text (printf directives included)
    // reaches the log as it stands.
    {"serial number", {rclcpp::Parameter("robot_sn", "bad%s%n")},
      "[zelvar::jmk::Robot] Format of the provided robot serial number [bad%s%n] is invalid"},
  };
  for (const auto & c : cases) {
    // Each case starts from the same minimal valid set. The case's parameters are appended after
    // it, and the expected errors show that they replace robot_sn or gripper_joint_names.
    std::vector<rclcpp::Parameter> parameters{
      rclcpp::Parameter("robot_sn", "Tavin4-000123"), rclcpp::Parameter("gripper_name", "Zelvar-Gripper"),
      rclcpp::Parameter("gripper_joint_names", std::vector<std::string>{"finger_joint"})};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    rclcpp::NodeOptions options;
    options.parameter_overrides(parameters);
    // Count is cumulative over the whole test, so each case compares against the count taken
    // before the host is built.
    const size_t connecting_before = gripper_test::LogCapture::Count("Connecting to robot");
    try {
      // Building the host must itself throw; ADD_FAILURE runs only if it does not.
      zelvar_gripper::GripperActionHost host(options);
      ADD_FAILURE() << c.name;
    } catch (const std::exception & e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // No connection attempt, except for the serial number, which only the SDK checks.
    EXPECT_EQ(gripper_test::LogCapture::Count("Connecting to robot") - connecting_before,
      std::string(c.name) == "serial number" ? 1u : 0u) << c.name;
    // The check expects exactly one logged copy of each error, which holds only while every case's
    // error text is distinct, since counts build up across cases.
    EXPECT_EQ(gripper_test::LogCapture::Count(c.error), 1u) << c.name;  // logged at fatal level
  }
  // Over the whole loop only the serial-number case, which the component passes on to the SDK,
  // tried to connect.
  EXPECT_EQ(gripper_test::LogCapture::Count("Connecting to robot"), 1u);  // the serial number case only
  rclcpp::shutdown();
}

}  // namespace
