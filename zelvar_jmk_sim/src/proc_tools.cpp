// Built-in tool procedures: add, update, remove, switch, the current or a named tool, the list, and the payload
// calibration result.
#include "procedures.hpp"

#include <algorithm>

namespace zelvar_sim::detail::procedures {

namespace {
// The whole stored tool record is copied into the reply.
void PutTool(const jmk_msgs::msg::ToolParams& tool, OpReply& reply) { reply.tool_params() = tool; }
}  // namespace

void AddTool(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    const auto& tool = request.tool_params();
    // emplace never overwrites, so an existing name fails like an empty one, and the stored tool
    // stays as it was.
    reply.success(!tool.name().empty() && m.tools.emplace(tool.name(), tool).second);
  });
}

void UpdateTool(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    const auto& tool = request.tool_params();
    auto it = m.tools.find(tool.name());
    // "Flange" can never be overwritten even though it is in the map; any other tool must already
    // exist and is replaced whole.
    reply.success(it != m.tools.end() && tool.name() != "Flange");
    if (reply.success()) {
      it->second = tool;
    }
  });
}

void RemoveTool(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    const std::string& name = request.tool_params().name();
    // Short-circuiting means erase only runs when the name is neither "Flange" nor the current
    // tool, so neither of those is removed here.
    reply.success(name != "Flange" && name != m.current_tool && m.tools.erase(name) == 1);
  });
}

void SwitchTool(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    const std::string& name = request.tool_params().name();
    // Any existing tool can become current, "Flange" included; an unknown name leaves current_tool
    // unchanged.
    reply.success(m.tools.count(name) == 1);
    if (reply.success()) {
      m.current_tool = name;
    }
  });
}

void CurrentTool(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  const RobotModel m = sim.Model();
  // The reply fails if current_tool names no stored tool.
  auto it = m.tools.find(m.current_tool);
  reply.success(it != m.tools.end());
  if (reply.success()) {
    PutTool(it->second, reply);
  }
}

void NamedTool(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  const RobotModel m = sim.Model();
  // Only the name from the request's tool params is used; the other fields are ignored.
  auto it = m.tools.find(request.tool_params().name());
  reply.success(it != m.tools.end());
  if (reply.success()) {
    PutTool(it->second, reply);
  }
}

void ToolList(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  const RobotModel m = sim.Model();
  reply.string_container().clear();
  for (const auto& [name, tool] : m.tools) {
    reply.string_container().push_back(name);
  }
}

// The current tool's payload (Peripherals serves the result of a calibration plan).
void PayloadCalibrationResult(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  const RobotModel m = sim.Model();
  // This is the same lookup as CurrentTool: the reply is the whole current tool record.
  auto it = m.tools.find(m.current_tool);
  reply.success(it != m.tools.end());
  if (reply.success()) {
    PutTool(it->second, reply);
  }
}

}  // namespace zelvar_sim::detail::procedures
