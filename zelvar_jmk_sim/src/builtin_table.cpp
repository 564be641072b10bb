// The simulated robot's built-in table: procedure (request) number -> handler. Peripherals and SimSafetyLimits
// install further handlers over it (plans, primitives, gripper commands, global variables, safety limits).
#include "builtin_table.hpp"

#include "procedures.hpp"

namespace zelvar_sim::detail {

std::map<uint16_t, OpHandler> BuiltInOpHandlers()
{
  using namespace procedures;  // NOLINT(google-build-using-namespace)
  std::map<uint16_t, OpHandler> table;
  // Procedures that only have to be accepted: nothing is read back from their replies.
  for (uint16_t id : {9, 12, 13, 14, 20, 21, 22, 24, 25, 26, 27, 28, 70, 71, 72, 73, 74, 75, 76, 80, 81, 82, 100,
                      101, 102, 103}) {
    table[id] = Accept;
  }
  table[1] = Enable;
  table[2] = ClearFault;
  table[3] = ServerVersion;
  table[6] = RobotInformation;
  table[7] = SwitchControlMode;
  table[8] = SetDigitalOutputs;
  table[10] = Reachability;
  table[11] = GlobalVariables;
  table[23] = PlanList;

  table[30] = AddTool;
  table[31] = UpdateTool;
  table[32] = RemoveTool;
  table[33] = SwitchTool;
  table[34] = CurrentTool;
  table[35] = NamedTool;
  table[36] = ToolList;
  table[37] = PayloadCalibrationResult;

  table[40] = DeviceList;
  table[41] = EnableDevice;
  table[42] = DeviceCommand;
  table[43] = DeviceParamNames;
  table[44] = DeviceParam;
  table[45] = DeviceStatus;

  table[50] = AddWorkCoord;
  table[51] = UpdateWorkCoord;
  table[52] = RemoveWorkCoord;
  table[53] = WorkCoordPose;
  table[54] = WorkCoordList;
  return table;
}

std::map<uint16_t, DataHandler> BuiltInDataHandlers()
{
  using namespace procedures;  // NOLINT(google-build-using-namespace)
  std::map<uint16_t, DataHandler> table;
  table[2] = PrimitiveStates;
  table[3] = PlanInformation;
  table[8] = Manipulability;
  return table;
}

}  // namespace zelvar_sim::detail
