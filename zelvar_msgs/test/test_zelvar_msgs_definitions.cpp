// The generated zelvar_msgs types carry exactly the declared fields, in order and with their types; every value
// starts at zero; the action wrappers have the standard layout and the C++ names the users rely on.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "interface_check.hpp"
#include "zelvar_msgs/action/grasp.hpp"
#include "zelvar_msgs/action/move.hpp"
#include "zelvar_msgs/msg/digital.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"
#include "zelvar_msgs/msg/joint_pos_vel.hpp"
#include "zelvar_msgs/msg/mode.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"

using interface_check::expect_fields;
using interface_check::expect_service;

namespace
{

// These field lines are shared by both actions: Move and Grasp have the same Result and Feedback
// fields, yet they stay distinct types, as the CppNames test checks.
const std::vector<std::string> kGripperResult{"bool success", "string error"};
const std::vector<std::string> kGripperFeedback{
  "float64 current_width", "float64 current_force", "bool moving"};

// Each expect_fields call compares namespace, name, struct size and the field lines in declaration
// order, then requires a default-constructed value to hold zeros and to equal another one.
TEST(ZelvarMsgsDefinitions, Messages)
{
  using namespace zelvar_msgs::msg;  // NOLINT
  expect_fields<Digital>("zelvar_msgs::msg", "Digital", {"uint8 pin", "bool state"});
  // Digital is in the same package, so it is listed without a prefix; an unbounded sequence reads
  // as "[]".
  expect_fields<GPIOStates>("zelvar_msgs::msg", "GPIOStates", {"Digital[] states"});
  expect_fields<JointPosVel>("zelvar_msgs::msg", "JointPosVel", {"float64[] positions", "float64[] velocities"});
  expect_fields<Mode>("zelvar_msgs::msg", "Mode", {"int8 mode"});
  // Nested types from std_msgs, builtin_interfaces and geometry_msgs keep their package prefix and
  // their defaults are not checked; the float64[] fields must start as empty sequences.
  expect_fields<RobotStates>("zelvar_msgs::msg", "RobotStates", {
    "std_msgs/Header header",
    "builtin_interfaces/Time robot_timestamp",
    "float64[] q",
    "float64[] theta",
    "float64[] dq",
    "float64[] dtheta",
    "float64[] tau",
    "float64[] tau_des",
    "float64[] tau_dot",
    "float64[] tau_ext",
    "float64[] tau_interact",
    "float64[] temperature",
    "geometry_msgs/PoseStamped tcp_pose",
    "geometry_msgs/AccelStamped tcp_vel",
    "geometry_msgs/PoseStamped flange_pose",
    "geometry_msgs/WrenchStamped ft_sensor_raw",
    "geometry_msgs/WrenchStamped ext_wrench_in_tcp",
    "geometry_msgs/WrenchStamped ext_wrench_in_world",
    "geometry_msgs/WrenchStamped ext_wrench_in_tcp_raw",
    "geometry_msgs/WrenchStamped ext_wrench_in_world_raw",
  });
}

TEST(ZelvarMsgsDefinitions, MoveAction)
{
  using namespace zelvar_msgs::action;  // NOLINT
  const std::string ns = "zelvar_msgs::action";
  expect_fields<Move_Goal>(ns, "Move_Goal", {"float64 width", "float64 velocity", "float64 max_force"});
  expect_fields<Move_Result>(ns, "Move_Result", kGripperResult);
  expect_fields<Move_Feedback>(ns, "Move_Feedback", kGripperFeedback);
  // The request nests Move_Goal from the same package without a prefix, and a UUID from
  // unique_identifier_msgs with one.
  expect_fields<Move_SendGoal_Request>(ns, "Move_SendGoal_Request",
    {"unique_identifier_msgs/UUID goal_id", "Move_Goal goal"});
  expect_fields<Move_SendGoal_Response>(ns, "Move_SendGoal_Response",
    {"bool accepted", "builtin_interfaces/Time stamp"});
  expect_fields<Move_GetResult_Request>(ns, "Move_GetResult_Request", {"unique_identifier_msgs/UUID goal_id"});
  // status is int8 here; its values are not checked, only that it starts at zero.
  expect_fields<Move_GetResult_Response>(ns, "Move_GetResult_Response", {"int8 status", "Move_Result result"});
  expect_fields<Move_FeedbackMessage>(ns, "Move_FeedbackMessage",
    {"unique_identifier_msgs/UUID goal_id", "Move_Feedback feedback"});
  // Beyond namespace and name, the service's request and response members must point to the same
  // introspection data as its Request and Response types.
  expect_service<Move_SendGoal>(ns, "Move_SendGoal");
  expect_service<Move_GetResult>(ns, "Move_GetResult");
}

// Same checks as MoveAction; only the goal differs, with a single force field.
TEST(ZelvarMsgsDefinitions, GraspAction)
{
  using namespace zelvar_msgs::action;  // NOLINT
  const std::string ns = "zelvar_msgs::action";
  expect_fields<Grasp_Goal>(ns, "Grasp_Goal", {"float64 force"});
  expect_fields<Grasp_Result>(ns, "Grasp_Result", kGripperResult);
  expect_fields<Grasp_Feedback>(ns, "Grasp_Feedback", kGripperFeedback);
  expect_fields<Grasp_SendGoal_Request>(ns, "Grasp_SendGoal_Request",
    {"unique_identifier_msgs/UUID goal_id", "Grasp_Goal goal"});
  expect_fields<Grasp_SendGoal_Response>(ns, "Grasp_SendGoal_Response",
    {"bool accepted", "builtin_interfaces/Time stamp"});
  expect_fields<Grasp_GetResult_Request>(ns, "Grasp_GetResult_Request", {"unique_identifier_msgs/UUID goal_id"});
  expect_fields<Grasp_GetResult_Response>(ns, "Grasp_GetResult_Response", {"int8 status", "Grasp_Result result"});
  expect_fields<Grasp_FeedbackMessage>(ns, "Grasp_FeedbackMessage",
    {"unique_identifier_msgs/UUID goal_id", "Grasp_Feedback feedback"});
  expect_service<Grasp_SendGoal>(ns, "Grasp_SendGoal");
  expect_service<Grasp_GetResult>(ns, "Grasp_GetResult");
}

// The names under which the gripper component and the controllers use the types, and the types of the fields
// they fill, as C++ sees them.
TEST(ZelvarMsgsDefinitions, CppNames)
{
  using zelvar_msgs::action::Grasp;
  using zelvar_msgs::action::Move;
  // These are static_asserts: a mismatch breaks the build of this test instead of failing at run
  // time.
  static_assert(std::is_same<Move::Goal, zelvar_msgs::action::Move_Goal>::value, "");
  static_assert(std::is_same<Move::Result, zelvar_msgs::action::Move_Result>::value, "");
  static_assert(std::is_same<Move::Feedback, zelvar_msgs::action::Move_Feedback>::value, "");
  static_assert(std::is_same<Grasp::Goal, zelvar_msgs::action::Grasp_Goal>::value, "");
  // Grasp::Impl exposes the generated send-goal and get-result services and the feedback message
  // under these names.
  static_assert(std::is_same<Grasp::Impl::SendGoalService, zelvar_msgs::action::Grasp_SendGoal>::value, "");
  static_assert(std::is_same<Grasp::Impl::GetResultService, zelvar_msgs::action::Grasp_GetResult>::value, "");
  static_assert(std::is_same<Grasp::Impl::FeedbackMessage, zelvar_msgs::action::Grasp_FeedbackMessage>::value, "");
  // Same fields, still distinct types.
  static_assert(!std::is_same<Move::Result, Grasp::Result>::value, "");
  static_assert(!std::is_same<Move::Feedback, Grasp::Feedback>::value, "");
  // Field types as C++ sees them: pin is uint8_t and mode is int8_t, matching the uint8 and int8
  // lines checked above.
  static_assert(std::is_same<decltype(zelvar_msgs::msg::Digital::pin), uint8_t>::value, "");
  static_assert(std::is_same<decltype(zelvar_msgs::msg::Mode::mode), int8_t>::value, "");
  static_assert(std::is_same<decltype(zelvar_msgs::msg::RobotStates::q), std::vector<double>>::value, "");
  // tcp_vel is an AccelStamped, so its path goes through accel, and the leaf is a double.
  static_assert(std::is_same<decltype(zelvar_msgs::msg::RobotStates::tcp_vel.accel.linear.x), double>::value, "");
  static_assert(std::is_same<decltype(Move::Result::error), std::string>::value, "");

  // Sequences of different lengths in one message, and pins outside 0..17, are plain values.
  zelvar_msgs::msg::RobotStates states;
  // q holds three values and tau_ext one: nothing ties the sequence lengths together.
  states.q = {1.0, 2.0, 3.0};
  states.tau_ext = {4.0};
  zelvar_msgs::msg::RobotStates copy = states;
  EXPECT_EQ(copy, states);
  // Changing a field nested four levels deep makes the copy compare unequal, so == reaches into
  // nested messages.
  copy.tcp_pose.pose.orientation.w = 0.5;
  EXPECT_NE(copy, states);
  zelvar_msgs::msg::GPIOStates gpio;
  gpio.states.resize(2);
  // 255, the largest uint8, is stored and read back unchanged.
  gpio.states[1].pin = 255;
  gpio.states[1].state = true;
  EXPECT_EQ(gpio.states[1].pin, 255);
}

}  // namespace
