// Records, enumerations and name tables of the robot SDK: what the API returns and takes. Plain value types without
// behaviour; the services and the robot API fill them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelvar {
namespace jmk {

// Cartesian degrees of freedom: length of a twist or a wrench (force x, y, z, then moment x, y, z).
constexpr size_t kCartDoF = 6;
// Number of arm joint values in a joint target (JPos, Coord).
constexpr size_t kSerialJointDoF = 7;
// Length of a pose: x, y, z, then the orientation quaternion qw, qx, qy, qz.
constexpr size_t kPoseSize = 7;
// Digital input ports and digital output ports (0 to 17).
constexpr size_t kIOPorts = 18;
// Largest number of external axes.
constexpr size_t kMaxExtAxes = 6;

// The robot's measured state at one sample of the data stream. Joint vectors hold one value per joint, external
// axes first; a value-initialised record has a zero time stamp, empty vectors and zero arrays.
struct RobotStates
{
  // The robot server's time of the sample: seconds (first), nanoseconds within that second (second).
  std::pair<int32_t, uint32_t> timestamp = {0, 0};
  std::vector<double> q = {};             // link-side joint positions
  std::vector<double> theta = {};         // motor-side joint positions
  std::vector<double> dq = {};            // link-side joint velocities
  std::vector<double> dtheta = {};        // motor-side joint velocities
  std::vector<double> tau = {};           // measured joint torques
  std::vector<double> tau_des = {};       // desired joint torques
  std::vector<double> tau_dot = {};       // time derivative of the joint torques
  std::vector<double> tau_ext = {};       // external joint torques
  std::vector<double> tau_interact = {};  // interaction joint torques
  std::vector<double> temperature = {};   // joint temperatures
  std::array<double, kPoseSize> tcp_pose = {};                 // x, y, z, qw, qx, qy, qz
  std::array<double, kCartDoF> tcp_vel = {};                   // linear, then angular
  std::array<double, kPoseSize> flange_pose = {};              // x, y, z, qw, qx, qy, qz
  std::array<double, kCartDoF> ft_sensor_raw = {};             // raw force-torque sensor wrench
  std::array<double, kCartDoF> ext_wrench_in_tcp = {};         // external wrench in TCP axes
  std::array<double, kCartDoF> ext_wrench_in_world = {};       // the same wrench in world axes
  std::array<double, kCartDoF> ext_wrench_in_tcp_raw = {};     // unfiltered external wrench in TCP axes
  std::array<double, kCartDoF> ext_wrench_in_world_raw = {};   // the same unfiltered wrench in world axes
};

// Fixed facts about the connected robot, read once when the robot is constructed. In every joint vector the
// DoF_e external axes come first and the DoF_m arm joints follow.
struct RobotInfo
{
  std::string serial_number = {};   // normalised serial number
  std::string info_text = {};       // first text of the robot-information reply, as received
  std::string model_name = {};
  size_t DoF_e = 0;                 // external axes
  size_t DoF_m = 0;                 // arm joints
  size_t DoF = 0;                   // DoF_e + DoF_m
  std::array<double, kCartDoF> nominal_cartesian_stiffness = {};
  std::vector<double> nominal_joint_stiffness = {};
  std::vector<double> joint_position_lower = {};
  std::vector<double> joint_position_upper = {};
  std::vector<double> joint_velocity_limit = {};
  std::vector<double> joint_torque_limit = {};
  bool info_flag = false;           // fourth integer of the robot-information reply is non-zero
};

// One entry of the robot's event log.
struct RobotEvent
{
  int level = 0;  // 1 info, 2 warning, 3 error, 4 critical
  int id = 0;
  std::string description = {};
  std::string consequences = {};
  std::string probable_causes = {};
  std::string recommended_actions = {};
  std::chrono::system_clock::time_point time = {};  // the client's wall-clock time of arrival
};

// Execution information of the running plan, passed on as the robot server gives it.
struct PlanInfo
{
  std::string text_1 = {};
  std::string text_2 = {};
  std::string text_3 = {};
  std::string text_4 = {};
  std::string text_5 = {};
  std::string text_6 = {};
  double number = 0.0;
  bool flag = false;
};

// State of the enabled gripper.
struct GripperStates
{
  double width = 0.0;
  double force = 0.0;
  bool is_moving = false;
};

// Limits of the enabled gripper, from its device parameters.
struct GripperParams
{
  std::string name = {};
  double min_width = 0.0;
  double max_width = 0.0;
  double min_vel = 0.0;
  double max_vel = 0.0;
  double min_force = 0.0;
  double max_force = 0.0;
};

// Parameters of one tool; the tool's name travels beside the record.
struct ToolParams
{
  double mass = 0.0;
  std::array<double, 3> CoM = {};
  std::array<double, 6> inertia = {};
  std::array<double, kPoseSize> tcp_location = {};
};

// Joint target of a primitive parameter.
struct JPos
{
  std::array<double, kSerialJointDoF> q_m = {};  // arm joint values
  std::array<double, kMaxExtAxes> q_e = {};      // external-axis values
};

// Cartesian target of a primitive parameter. An all-zero ref_q_m or ref_q_e counts as not given.
struct Coord
{
  std::array<double, 3> position = {};
  std::array<double, 3> orientation = {};
  std::array<std::string, 2> ref_frame = {};
  std::array<double, kSerialJointDoF> ref_q_m = {};
  std::array<double, kMaxExtAxes> ref_q_e = {};
};

// Value of a primitive input parameter, a primitive state or a global variable.
using ParamValue = std::variant<int, double, std::string, JPos, Coord, std::vector<int>, std::vector<double>,
                                std::vector<std::string>, std::vector<JPos>, std::vector<Coord>>;

// Value of one command field sent to a device.
using DeviceCommandValue = std::variant<bool, int, double>;

// Value of one device parameter.
using DeviceParamValue =
    std::variant<int, double, std::string, std::vector<double>, std::vector<std::string>>;

// Control modes of the API.
enum Mode : int
{
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
  NRT_SUPER_PRIMITIVE = 11,
};

// Operational status of the robot; kOpStatusNames gives the text of each value.
enum OperationalStatus : int
{
  OP_UNKNOWN = 0,
  OP_READY = 1,
  OP_BOOTING = 2,
  OP_ESTOP_NOT_RELEASED = 3,
  OP_NOT_ENABLED = 4,
  OP_RELEASING_BRAKE = 5,
  OP_MINOR_FAULT = 6,
  OP_CRITICAL_FAULT = 7,
  OP_IN_REDUCED_STATE = 8,
  OP_IN_RECOVERY_STATE = 9,
  OP_IN_MANUAL_MODE = 10,
  OP_IN_AUTO_MODE = 11,
};

// Reference frame of force control.
enum CoordType : int
{
  WORLD = 0,
  TCP = 1,
};

// Names of the control modes, indexed by Mode. Internal linkage: every including unit holds its own copy.
const std::array<std::string, 12> kModeNames = {
    "UNKNOWN",
    "IDLE",
    "RT_JOINT_TORQUE",
    "RT_JOINT_IMPEDANCE",
    "NRT_JOINT_IMPEDANCE",
    "RT_JOINT_POSITION",
    "NRT_JOINT_POSITION",
    "NRT_PLAN_EXECUTION",
    "NRT_PRIMITIVE_EXECUTION",
    "RT_CARTESIAN_MOTION_FORCE",
    "NRT_CARTESIAN_MOTION_FORCE",
    "NRT_SUPER_PRIMITIVE",
};

// Texts of the operational status, indexed by OperationalStatus.
const std::array<std::string, 12> kOpStatusNames = {
    "Unknown status",
    "Ready",
    "System booting",
    "E-Stop not released",
    "Not enabled",
    "Releasing brakes",
    "Minor fault occurred",
    "Critical fault occurred",
    "In reduced state",
    "In recovery state",
    "In Manual mode",
    "In regular Auto mode",
};

}  // namespace jmk
}  // namespace zelvar
