// The simulated robot's built-in handlers, one function per procedure (data-kit request), named after what it
// does; builtin_table.cpp lists them by number. Each reads and changes the robot model through SimRobot::Modify,
// so the streams show what a procedure did.
#pragma once

#include <string>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim::detail::procedures {

using DataReply = zelvar_wvk_msgs::msg::RPCReply;
using DataRequest = zelvar_wvk_msgs::msg::RPCRequest;
using OpReply = jmk_msgs::msg::RPCReply;
using OpRequest = jmk_msgs::msg::RPCRequest;

// The first text argument (device and work-coordinate procedures carry the name there).
inline bool FirstString(const OpRequest& request, std::string& out)
{
  if (request.string_args().empty()) {
    return false;
  }
  out = request.string_args()[0];
  return true;
}

// proc_robot.cpp
void Accept(SimRobot& sim, const OpRequest& request, OpReply& reply);  // nothing is read back from the reply
void Enable(SimRobot& sim, const OpRequest& request, OpReply& reply);
void ClearFault(SimRobot& sim, const OpRequest& request, OpReply& reply);
void ServerVersion(SimRobot& sim, const OpRequest& request, OpReply& reply);
void RobotInformation(SimRobot& sim, const OpRequest& request, OpReply& reply);
void SwitchControlMode(SimRobot& sim, const OpRequest& request, OpReply& reply);
void SetDigitalOutputs(SimRobot& sim, const OpRequest& request, OpReply& reply);
void Reachability(SimRobot& sim, const OpRequest& request, OpReply& reply);
void GlobalVariables(SimRobot& sim, const OpRequest& request, OpReply& reply);
void PlanList(SimRobot& sim, const OpRequest& request, OpReply& reply);

// proc_tools.cpp
void AddTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void UpdateTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void RemoveTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void SwitchTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void CurrentTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void NamedTool(SimRobot& sim, const OpRequest& request, OpReply& reply);
void ToolList(SimRobot& sim, const OpRequest& request, OpReply& reply);
void PayloadCalibrationResult(SimRobot& sim, const OpRequest& request, OpReply& reply);

// proc_devices.cpp
void DeviceList(SimRobot& sim, const OpRequest& request, OpReply& reply);
void EnableDevice(SimRobot& sim, const OpRequest& request, OpReply& reply);
void DeviceCommand(SimRobot& sim, const OpRequest& request, OpReply& reply);
void DeviceParamNames(SimRobot& sim, const OpRequest& request, OpReply& reply);
void DeviceParam(SimRobot& sim, const OpRequest& request, OpReply& reply);
void DeviceStatus(SimRobot& sim, const OpRequest& request, OpReply& reply);

// proc_work_coords.cpp
void AddWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply);
void UpdateWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply);
void RemoveWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply);
void WorkCoordPose(SimRobot& sim, const OpRequest& request, OpReply& reply);
void WorkCoordList(SimRobot& sim, const OpRequest& request, OpReply& reply);

// proc_data_kit.cpp
void PrimitiveStates(SimRobot& sim, const DataRequest& request, DataReply& reply);
void PlanInformation(SimRobot& sim, const DataRequest& request, DataReply& reply);
void Manipulability(SimRobot& sim, const DataRequest& request, DataReply& reply);

}  // namespace zelvar_sim::detail::procedures
