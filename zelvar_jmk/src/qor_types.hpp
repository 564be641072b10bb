// Robot-side enumerations as they travel on the wire, with their name tables. Values outside the enumerations can
// arrive from the robot and are passed on unchanged.
#pragma once

#include <array>
#include <map>
#include <string>
#include <unordered_map>

namespace qor {

// Control mode on the wire: the API's modes plus automatic recovery.
enum class ExtCtrlMode : int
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
  AUTO_RECOVERY = 12,
};

// System state of the robot server, from the data stream.
enum class SystemState : int
{
  UNKNOWN = 0,
  INIT = 1,
  STOPPED_MANUAL = 2,
  STOPPED_AUTO = 3,
  STOPPED_EXTERNAL_AUTO = 4,
  WORKING_EXTERNAL_AUTO = 5,
  WORKING_MANUAL_EXECUTE = 6,
  WORKING_AUTO_EXECUTE = 7,
  REWIND_EXTERNAL_AUTO = 8,
  REWIND_MANUAL = 9,
  REWIND_AUTO = 10,
  FREEDRIVE_MANUAL = 11,
  FREEDRIVE_AUTO = 12,
  FAULT_MANUAL = 13,
  FAULT_AUTO = 14,
  FAULT_EXTERNAL_AUTO = 15,
  RECOVERY_MANUAL = 16,
  RECOVERY_AUTO = 17,
  RECOVERY_EXTERNAL_AUTO = 18,
};

// State of the safety board, from the data stream (signed on the wire).
enum class SafetyBoardState : int
{
  UNKNOWN = -1,
  STARTUP = 0,
  SYNC = 8,
  RECOVERY = 9,
  REDUCED = 10,
  NORMAL = 12,
  TRANSITION = 14,
  RELEASE_BRAKE = 24,
  CAT_0_STOP = 40,
  CAT_1_STOP = 72,
  CAT_2_STOP = 136,
};

// Names of the wire control modes, indexed by ExtCtrlMode. Internal linkage: one copy per including unit.
const std::array<std::string, 13> ExtCtrlModeTypeName = {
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
    "AUTO_RECOVERY",
};

const std::unordered_map<SystemState, std::string> SystemStateName = {
    {SystemState::UNKNOWN, "UNKNOWN"},
    {SystemState::INIT, "INIT"},
    {SystemState::STOPPED_MANUAL, "STOPPED_MANUAL"},
    {SystemState::STOPPED_AUTO, "STOPPED_AUTO"},
    {SystemState::STOPPED_EXTERNAL_AUTO, "STOPPED_EXTERNAL_AUTO"},
    {SystemState::WORKING_EXTERNAL_AUTO, "WORKING_EXTERNAL_AUTO"},
    {SystemState::WORKING_MANUAL_EXECUTE, "WORKING_MANUAL_EXECUTE"},
    {SystemState::WORKING_AUTO_EXECUTE, "WORKING_AUTO_EXECUTE"},
    {SystemState::REWIND_EXTERNAL_AUTO, "REWIND_EXTERNAL_AUTO"},
    {SystemState::REWIND_MANUAL, "REWIND_MANUAL"},
    {SystemState::REWIND_AUTO, "REWIND_AUTO"},
    {SystemState::FREEDRIVE_MANUAL, "FREEDRIVE_MANUAL"},
    {SystemState::FREEDRIVE_AUTO, "FREEDRIVE_AUTO"},
    {SystemState::FAULT_MANUAL, "FAULT_MANUAL"},
    {SystemState::FAULT_AUTO, "FAULT_AUTO"},
    {SystemState::FAULT_EXTERNAL_AUTO, "FAULT_EXTERNAL_AUTO"},
    {SystemState::RECOVERY_MANUAL, "RECOVERY_MANUAL"},
    {SystemState::RECOVERY_AUTO, "RECOVERY_AUTO"},
    {SystemState::RECOVERY_EXTERNAL_AUTO, "RECOVERY_EXTERNAL_AUTO"},
};

const std::map<SafetyBoardState, std::string> SafetyBoardStateName = {
    {SafetyBoardState::UNKNOWN, "UNKNOWN"},
    {SafetyBoardState::STARTUP, "STARTUP"},
    {SafetyBoardState::SYNC, "SYNC"},
    {SafetyBoardState::RECOVERY, "RECOVERY"},
    {SafetyBoardState::REDUCED, "REDUCED"},
    {SafetyBoardState::NORMAL, "NORMAL"},
    {SafetyBoardState::TRANSITION, "TRANSITION"},
    {SafetyBoardState::RELEASE_BRAKE, "RELEASE_BRAKE"},
    {SafetyBoardState::CAT_0_STOP, "CAT_0_STOP"},
    {SafetyBoardState::CAT_1_STOP, "CAT_1_STOP"},
    {SafetyBoardState::CAT_2_STOP, "CAT_2_STOP"},
};

}  // namespace qor
