// The generated arm_msgs types carry exactly the declared fields, in order and with their types (float32 where
// declared, the one fixed-size array), every value starts at zero, and the service and action wrappers have the
// standard layout.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "arm_msgs/action/compliant_descent.hpp"
#include "arm_msgs/action/follow_joint_trajectory.hpp"
#include "arm_msgs/action/move_to_pose.hpp"
#include "arm_msgs/msg/arm_status.hpp"
#include "arm_msgs/msg/gripper_command.hpp"
#include "arm_msgs/msg/gripper_status.hpp"
#include "arm_msgs/msg/hole_detection.hpp"
#include "arm_msgs/msg/hole_detections.hpp"
#include "arm_msgs/msg/joint_command.hpp"
#include "arm_msgs/msg/tactile_status.hpp"
#include "arm_msgs/srv/get_arm_state.hpp"
#include "arm_msgs/srv/gripper_execute.hpp"
#include "arm_msgs/srv/set_named_pose.hpp"
#include "arm_msgs/srv/switch_tool.hpp"
#include "interface_check.hpp"

using interface_check::expect_fields;
using interface_check::expect_service;

namespace
{

TEST(ArmMsgsDefinitions, Messages)
{
  using namespace arm_msgs::msg;  // NOLINT
  // The C++ namespace of the generated types, passed with each check beside the type's own name.
  const std::string ns = "arm_msgs::msg";
  // Fields are listed as "type name" in declaration order. Types from other packages carry their
  // package, as in std_msgs/Header.
  expect_fields<ArmStatus>(ns, "ArmStatus", {
    "std_msgs/Header header", "string mode", "bool is_moving", "bool is_homed", "float64[] joint_positions",
    "float64[] joint_velocities", "geometry_msgs/PoseStamped ee_pose", "string error_message"});
  expect_fields<JointCommand>(ns, "JointCommand", {
    "std_msgs/Header header", "string[] joint_names", "float64[] positions", "float64[] velocities",
    "float64[] accelerations", "float64 time_from_start"});
  expect_fields<GripperCommand>(ns, "GripperCommand", {
    "std_msgs/Header header", "string command", "float64 position", "float64 speed", "float64 force",
    "bool wait_complete", "float64 timeout"});
  expect_fields<GripperStatus>(ns, "GripperStatus", {
    "std_msgs/Header header", "string name", "string gripper_type", "string state", "bool connected",
    "bool initialized", "bool is_moving", "bool is_gripped", "float64 position",
    "float64 finger_position_per_mille", "float64 rotation_deg", "int32 gripper_state", "int32 rotation_state",
    "float64 velocity", "float64 force", "string error_msg"});
  // No header here, because detections travel inside HoleDetections, which has one. The pixel
  // fields and confidence are float32, not float64.
  expect_fields<HoleDetection>(ns, "HoleDetection", {
    "float32 u", "float32 v", "float32 radius_px", "float32 confidence", "string label", "int32[] bbox"});
  // A type of this same package is named without a package prefix.
  expect_fields<HoleDetections>(ns, "HoleDetections", {
    "std_msgs/Header header", "bool ok", "string message", "HoleDetection[] holes"});
  // Every force, rate and centroid field here is float32.
  expect_fields<TactileStatus>(ns, "TactileStatus", {
    "std_msgs/Header header", "string side", "bool connected", "bool contact", "float32 fnormal",
    "float32 fshearx", "float32 fsheary", "float32 fps", "float32 centroid_u", "float32 centroid_v",
    "string error_msg"});
}

// Checks each service's Request and Response, then the service types, then the C++ type of the one
// bounded array.
TEST(ArmMsgsDefinitions, Services)
{
  using namespace arm_msgs::srv;  // NOLINT
  const std::string ns = "arm_msgs::srv";
  // Service halves are checked as types of their own, named with the _Request and _Response
  // suffixes.
  expect_fields<SetNamedPose_Request>(ns, "SetNamedPose_Request",
    {"string pose_name", "float64 velocity_scale", "float64 acceleration_scale"});
  expect_fields<SetNamedPose_Response>(ns, "SetNamedPose_Response", {"bool success", "string message"});
  // An empty request still has one placeholder member, as every generated empty structure does.
  expect_fields<GetArmState_Request>(ns, "GetArmState_Request", {"uint8 structure_needs_at_least_one_member"});
  expect_fields<GetArmState_Response>(ns, "GetArmState_Response", {
    "bool success", "string mode", "float64[] joint_positions", "geometry_msgs/PoseStamped ee_pose",
    "string message"});
  // The request nests a whole GripperCommand, whose own fields the Messages test checks; here only
  // the nesting is fixed.
  expect_fields<GripperExecute_Request>(ns, "GripperExecute_Request", {"GripperCommand command"});
  // The response likewise nests a full GripperStatus.
  expect_fields<GripperExecute_Response>(ns, "GripperExecute_Response",
    {"bool success", "string message", "GripperStatus status"});
  expect_fields<SwitchTool_Request>(ns, "SwitchTool_Request", {"string tool_name", "string sn"});
  // tool_com_m is written with its bound, [3], unlike the unbounded float64[] fields elsewhere.
  expect_fields<SwitchTool_Response>(ns, "SwitchTool_Response", {
    "bool success", "string message", "string current_tool", "float64 tool_mass_kg", "float64[3] tool_com_m"});
  // Each service type is also checked as a whole, after its two halves.
  expect_service<SetNamedPose>(ns, "SetNamedPose");
  expect_service<GetArmState>(ns, "GetArmState");
  expect_service<GripperExecute>(ns, "GripperExecute");
  expect_service<SwitchTool>(ns, "SwitchTool");

  // Exactly three values, in place: no sequence.
  static_assert(std::is_same<decltype(SwitchTool_Response::tool_com_m), std::array<double, 3>>::value, "");
}

// The wrappers the generators add to an action, checked for each action of the package.
template<class A>
void expect_action_wrappers(const std::string & name)
{
  // name builds both the wrapper type names and the types of their embedded fields. For example,
  // with "MoveToPose" the first check expects MoveToPose_SendGoal_Request holding goal_id and a
  // MoveToPose_Goal.
  const std::string ns = "arm_msgs::action";
  using Impl = typename A::Impl;
  // A goal request pairs a UUID goal_id with the action's Goal, and its response is accepted plus
  // a stamp.
  expect_fields<typename Impl::SendGoalService::Request>(ns, name + "_SendGoal_Request",
    {"unique_identifier_msgs/UUID goal_id", name + "_Goal goal"});
  expect_fields<typename Impl::SendGoalService::Response>(ns, name + "_SendGoal_Response",
    {"bool accepted", "builtin_interfaces/Time stamp"});
  // A result is asked for by goal_id alone.
  expect_fields<typename Impl::GetResultService::Request>(ns, name + "_GetResult_Request",
    {"unique_identifier_msgs/UUID goal_id"});
  // The result comes back with an int8 status beside the action's own Result.
  expect_fields<typename Impl::GetResultService::Response>(ns, name + "_GetResult_Response",
    {"int8 status", name + "_Result result"});
  // Each feedback message pairs the goal_id with the action's Feedback.
  expect_fields<typename Impl::FeedbackMessage>(ns, name + "_FeedbackMessage",
    {"unique_identifier_msgs/UUID goal_id", name + "_Feedback feedback"});
  // The two services an action uses are also checked as services.
  expect_service<typename Impl::SendGoalService>(ns, name + "_SendGoal");
  expect_service<typename Impl::GetResultService>(ns, name + "_GetResult");
}

// Checks each of the three actions the same way: Goal, Result and Feedback by hand, then the
// generated wrappers through expect_action_wrappers.
TEST(ArmMsgsDefinitions, Actions)
{
  using namespace arm_msgs::action;  // NOLINT
  const std::string ns = "arm_msgs::action";
  expect_fields<MoveToPose_Goal>(ns, "MoveToPose_Goal", {
    "geometry_msgs/PoseStamped target_pose", "float64 velocity_scale", "float64 acceleration_scale",
    "bool avoid_collisions"});
  expect_fields<MoveToPose_Result>(ns, "MoveToPose_Result",
    {"bool success", "string message", "float64[] final_joint_positions"});
  expect_fields<MoveToPose_Feedback>(ns, "MoveToPose_Feedback",
    {"geometry_msgs/PoseStamped current_pose", "float64 progress", "string status"});
  expect_action_wrappers<MoveToPose>("MoveToPose");

  // positions and time_from_start are unbounded float64 sequences, and the point count is a
  // separate uint32.
  expect_fields<FollowJointTrajectory_Goal>(ns, "FollowJointTrajectory_Goal", {
    "string[] joint_names", "float64[] positions", "uint32 num_points", "float64[] time_from_start",
    "float64 velocity_scale"});
  expect_fields<FollowJointTrajectory_Result>(ns, "FollowJointTrajectory_Result",
    {"bool success", "string message", "float64[] final_positions"});
  expect_fields<FollowJointTrajectory_Feedback>(ns, "FollowJointTrajectory_Feedback",
    {"uint32 current_point", "float64 progress", "string status"});
  expect_action_wrappers<FollowJointTrajectory>("FollowJointTrajectory");

  // Every goal field except side is float64.
  expect_fields<CompliantDescent_Goal>(ns, "CompliantDescent_Goal", {
    "float64 target_x_m", "float64 target_y_m", "float64 contact_axis", "float64 contact_delta",
    "float64 max_normal_delta", "string side", "float64 descent_step_m", "float64 descent_speed_mps",
    "float64 max_descent_m", "float64 settle_sec", "float64 timeout_sec"});
  // contact_pose is a full PoseStamped, given beside float64 measures of the descent and the
  // observed deltas.
  expect_fields<CompliantDescent_Result>(ns, "CompliantDescent_Result", {
    "bool success", "string message", "geometry_msgs/PoseStamped contact_pose", "float64 descended_m",
    "float64 contact_delta_observed", "float64 normal_delta_observed"});
  expect_fields<CompliantDescent_Feedback>(ns, "CompliantDescent_Feedback", {
    "float64 progress", "float64 descended_m", "float64 tangential_delta", "float64 normal_delta",
    "string status"});
  expect_action_wrappers<CompliantDescent>("CompliantDescent");
}

}  // namespace
