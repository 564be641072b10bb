// The simulated robot's built-in answers to the operations and data-kit requests. Each handler reads and changes
// the robot model through SimRobot::Modify, so the streams show what a procedure did.
#include "builtin_table.hpp"

#include <algorithm>

namespace zelvar_sim::detail {

namespace {

using DataReply = zelvar_wvk_msgs::msg::RPCReply;
using DataRequest = zelvar_wvk_msgs::msg::RPCRequest;
using OpReply = jmk_msgs::msg::RPCReply;
using OpRequest = jmk_msgs::msg::RPCRequest;

constexpr uint16_t kModeAutoRecovery = 12;

// Procedures that only have to be accepted: nothing is read back from their replies.
constexpr uint16_t kAcceptOnly[] = {9,  12, 13, 14, 20, 21, 22, 24, 25, 26, 27, 28, 70, 71,
                                    72, 73, 74, 75, 76, 80, 81, 82, 100, 101, 102, 103};

OpHandler Accept()
{
  return [](SimRobot&, const OpRequest&, OpReply&) {};
}

// A reply that carries a list of texts taken from the model.
OpHandler StringList(std::vector<std::string> (*select)(const RobotModel&))
{
  return [select](SimRobot& sim, const OpRequest&, OpReply& reply) { reply.string_container() = select(sim.Model()); };
}

void PutTool(const jmk_msgs::msg::ToolParams& tool, OpReply& reply) { reply.tool_params() = tool; }

// The first text argument (device and work-coordinate procedures carry the name there).
bool FirstString(const OpRequest& request, std::string& out)
{
  if (request.string_args().empty()) {
    return false;
  }
  out = request.string_args()[0];
  return true;
}

}  // namespace

std::map<uint16_t, OpHandler> BuiltInOpHandlers()
{
  std::map<uint16_t, OpHandler> table;
  for (uint16_t id : kAcceptOnly) {
    table[id] = Accept();
  }

  // 1 enable: refused while the E-stop is pressed.
  table[1] = [](SimRobot& sim, const OpRequest&, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      if (m.stream.system_status().safety_inputs()[state::kEstopInput]) {
        reply.success(false);
        return;
      }
      m.SetEnabled(true);
    });
  };
  // 2 clear fault.
  table[2] = [](SimRobot& sim, const OpRequest&, OpReply&) { sim.Modify([](RobotModel& m) { m.SetFault(false); }); };
  // 3 server version.
  table[3] = [](SimRobot& sim, const OpRequest&, OpReply& reply) {
    reply.string_container() = {sim.config().server_version};
  };
  // 6 robot information: text; DoF_e, DoF_m, DoF, flag; upper, lower, velocity and torque limits.
  table[6] = [](SimRobot& sim, const OpRequest&, OpReply& reply) {
    const RobotModel m = sim.Model();
    reply.string_container() = {m.info_text};
    reply.int_container() = {static_cast<int32_t>(m.shape.dof_e), static_cast<int32_t>(m.shape.dof_m),
                             static_cast<int32_t>(m.shape.dof()), m.info_flag ? 1 : 0};
    auto& floats = reply.float_container();
    floats.clear();
    for (const auto* block : {&m.shape.position_upper, &m.shape.position_lower, &m.shape.velocity_limit,
                              &m.shape.torque_limit}) {
      floats.insert(floats.end(), block->begin(), block->end());
    }
  };
  // 7 switch control mode: ints {mode}, 1 to 12.
  table[7] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    if (request.int_args().size() != 1 || request.int_args()[0] < 1 || request.int_args()[0] > kModeAutoRecovery) {
      reply.success(false);
      return;
    }
    const auto mode = static_cast<uint16_t>(request.int_args()[0]);
    sim.SwitchMode(mode);
  };
  // 8 digital outputs: 18 ints, -1 leave, 0 low, 1 high.
  table[8] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    const auto& levels = request.int_args();
    if (levels.size() != 18 ||
        std::any_of(levels.begin(), levels.end(), [](int32_t v) { return v < -1 || v > 1; })) {
      reply.success(false);
      return;
    }
    sim.Modify([&](RobotModel& m) {
      for (std::size_t i = 0; i < 18; ++i) {
        if (levels[i] >= 0) {
          m.digital_outputs[i] = levels[i];
        }
      }
    });
  };
  // 10 reachability: ints {flag}; floats: pose (7) then joint values. Reachable, at the joint values given.
  table[10] = [](SimRobot&, const OpRequest& request, OpReply& reply) {
    const auto& floats = request.float_args();
    if (request.int_args().size() != 1 || floats.size() < 7) {
      reply.success(false);
      return;
    }
    reply.int_container() = {1};
    reply.float_container().assign(floats.begin() + 7, floats.end());
  };
  table[11] = StringList([](const RobotModel& m) { return m.global_variables; });
  table[23] = StringList([](const RobotModel& m) { return m.plans; });
  table[36] = StringList([](const RobotModel& m) {
    std::vector<std::string> names;
    for (const auto& [name, tool] : m.tools) {
      names.push_back(name);
    }
    return names;
  });
  table[40] = StringList([](const RobotModel& m) {
    std::vector<std::string> names;
    for (const auto& [name, device] : m.devices) {
      names.push_back(name);
    }
    return names;
  });
  table[54] = StringList([](const RobotModel& m) {
    std::vector<std::string> names;
    for (const auto& [name, pose] : m.work_coords) {
      names.push_back(name);
    }
    return names;
  });

  // Tools: 30 add, 31 update, 32 remove, 33 switch, 34 current tool, 35 named tool, 37 payload calibration.
  table[30] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      const auto& tool = request.tool_params();
      reply.success(!tool.name().empty() && m.tools.emplace(tool.name(), tool).second);
    });
  };
  table[31] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      const auto& tool = request.tool_params();
      auto it = m.tools.find(tool.name());
      reply.success(it != m.tools.end() && tool.name() != "Flange");
      if (reply.success()) {
        it->second = tool;
      }
    });
  };
  table[32] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      const std::string& name = request.tool_params().name();
      reply.success(name != "Flange" && name != m.current_tool && m.tools.erase(name) == 1);
    });
  };
  table[33] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      const std::string& name = request.tool_params().name();
      reply.success(m.tools.count(name) == 1);
      if (reply.success()) {
        m.current_tool = name;
      }
    });
  };
  table[34] = [](SimRobot& sim, const OpRequest&, OpReply& reply) {
    const RobotModel m = sim.Model();
    auto it = m.tools.find(m.current_tool);
    reply.success(it != m.tools.end());
    if (reply.success()) {
      PutTool(it->second, reply);
    }
  };
  table[35] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    const RobotModel m = sim.Model();
    auto it = m.tools.find(request.tool_params().name());
    reply.success(it != m.tools.end());
    if (reply.success()) {
      PutTool(it->second, reply);
    }
  };
  table[37] = [](SimRobot& sim, const OpRequest&, OpReply& reply) {
    const RobotModel m = sim.Model();
    auto it = m.tools.find(m.current_tool);
    reply.success(it != m.tools.end());
    if (reply.success()) {
      PutTool(it->second, reply);
    }
  };

  // Devices: 41 enable/disable (long text name, ints {flag}), 42 command, 43 parameter names, 44 one parameter,
  // 45 status.
  table[41] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      auto it = m.devices.find(std::string(request.long_string_arg().c_str()));
      reply.success(it != m.devices.end() && request.int_args().size() == 1);
      if (reply.success()) {
        it->second.enabled = request.int_args()[0] != 0;
      }
    });
  };
  table[42] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    const RobotModel m = sim.Model();
    auto it = m.devices.find(std::string(request.long_string_arg().c_str()));
    reply.success(it != m.devices.end() && it->second.enabled);
  };
  table[43] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    const RobotModel m = sim.Model();
    auto it = FirstString(request, name) ? m.devices.find(name) : m.devices.end();
    reply.success(it != m.devices.end());
    if (reply.success()) {
      for (const auto& [param, value] : it->second.params) {
        reply.string_container().push_back(param);
      }
    }
  };
  table[44] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    const RobotModel m = sim.Model();
    if (request.string_args().size() != 2) {
      reply.success(false);
      return;
    }
    auto device = m.devices.find(request.string_args()[0]);
    if (device == m.devices.end()) {
      reply.success(false);
      return;
    }
    const auto& params = device->second.params;
    auto param = std::find_if(params.begin(), params.end(),
                              [&](const auto& entry) { return entry.first == request.string_args()[1]; });
    reply.success(param != params.end());
    if (reply.success()) {
      reply.int_container() = param->second.ints;
      reply.float_container() = param->second.floats;
      reply.string_container() = param->second.strings;
    }
  };
  table[45] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    const RobotModel m = sim.Model();
    auto it = FirstString(request, name) ? m.devices.find(name) : m.devices.end();
    reply.success(it != m.devices.end());
    if (reply.success()) {
      reply.int_container() = {it->second.enabled ? 1 : 0, it->second.connected ? 1 : 0};
    }
  };

  // Work coordinates: 50 add, 51 update, 52 remove (strings {name}, floats: 7 pose values), 53 pose.
  table[50] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    const auto& f = request.float_args();
    if (!FirstString(request, name) || f.size() != 7) {
      reply.success(false);
      return;
    }
    sim.Modify([&](RobotModel& m) {
      reply.success(m.work_coords.emplace(name, std::array<float, 7>{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}).second);
    });
  };
  table[51] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    const auto& f = request.float_args();
    if (!FirstString(request, name) || f.size() != 7) {
      reply.success(false);
      return;
    }
    sim.Modify([&](RobotModel& m) {
      auto it = m.work_coords.find(name);
      reply.success(it != m.work_coords.end());
      if (reply.success()) {
        it->second = {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
      }
    });
  };
  table[52] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    if (!FirstString(request, name)) {
      reply.success(false);
      return;
    }
    sim.Modify([&](RobotModel& m) { reply.success(m.work_coords.erase(name) == 1); });
  };
  table[53] = [](SimRobot& sim, const OpRequest& request, OpReply& reply) {
    std::string name;
    const RobotModel m = sim.Model();
    auto it = FirstString(request, name) ? m.work_coords.find(name) : m.work_coords.end();
    reply.success(it != m.work_coords.end());
    if (reply.success()) {
      reply.float_container().assign(it->second.begin(), it->second.end());
    }
  };
  return table;
}

std::map<uint16_t, DataHandler> BuiltInDataHandlers()
{
  std::map<uint16_t, DataHandler> table;
  // 2 primitive states, 3 plan information (8 texts), 8 manipulability (8 floats).
  table[2] = [](SimRobot& sim, const DataRequest&, DataReply& reply) {
    reply.string_container() = sim.Model().primitive_states;
  };
  table[3] = [](SimRobot& sim, const DataRequest&, DataReply& reply) {
    reply.string_container() = sim.Model().plan_info;
  };
  table[8] = [](SimRobot& sim, const DataRequest&, DataReply& reply) {
    reply.float_container() = sim.Model().manipulability;
  };
  return table;
}

}  // namespace zelvar_sim::detail
