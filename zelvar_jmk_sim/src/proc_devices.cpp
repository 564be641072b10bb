// Built-in device procedures: the list, enable/disable, command, parameter names, one parameter, status.
#include "procedures.hpp"

#include <algorithm>

namespace zelvar_sim::detail::procedures {

void DeviceList(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  // The model is copied out of the simulator, and the device names are listed in the map's
  // iteration order; clearing first keeps only names in the list.
  const RobotModel m = sim.Model();
  reply.string_container().clear();
  for (const auto& [name, device] : m.devices) {
    reply.string_container().push_back(name);
  }
}

// Long text: the name; ints {flag}.
void EnableDevice(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  sim.Modify([&](RobotModel& m) {
    // The device name comes from the long text argument, not from string_args.
    auto it = m.devices.find(std::string(request.long_string_arg().c_str()));
    // This succeeds only when the device exists and exactly one int is given; otherwise the model
    // is left unchanged.
    reply.success(it != m.devices.end() && request.int_args().size() == 1);
    if (reply.success()) {
      // Any nonzero flag enables the device, and 0 disables it.
      it->second.enabled = request.int_args()[0] != 0;
    }
  });
}

void DeviceCommand(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  const RobotModel m = sim.Model();
  auto it = m.devices.find(std::string(request.long_string_arg().c_str()));
  // The model is read, not changed: success only reports that the named device exists and is
  // enabled, and the reply carries no data.
  reply.success(it != m.devices.end() && it->second.enabled);
}

void DeviceParamNames(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  std::string name;
  const RobotModel m = sim.Model();
  // With no text argument, the iterator is end(), so the reply fails without a lookup.
  auto it = FirstString(request, name) ? m.devices.find(name) : m.devices.end();
  reply.success(it != m.devices.end());
  if (reply.success()) {
    for (const auto& [param, value] : it->second.params) {
      reply.string_container().push_back(param);
    }
  }
}

// strings {device, parameter}: one of the three lists.
void DeviceParam(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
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
  // The parameter is matched by comparing the second text argument with each entry's key.
  auto param = std::find_if(params.begin(), params.end(),
                            [&](const auto& entry) { return entry.first == request.string_args()[1]; });
  reply.success(param != params.end());
  if (reply.success()) {
    reply.int_container() = param->second.ints;
    reply.float_container() = param->second.floats;
    reply.string_container() = param->second.strings;
  }
}

void DeviceStatus(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  std::string name;
  const RobotModel m = sim.Model();
  auto it = FirstString(request, name) ? m.devices.find(name) : m.devices.end();
  reply.success(it != m.devices.end());
  if (reply.success()) {
    // The result is two ints, enabled then connected, as 1 or 0; for example, an enabled but
    // unconnected device gives {1, 0}.
    reply.int_container() = {it->second.enabled ? 1 : 0, it->second.connected ? 1 : 0};
  }
}

}  // namespace zelvar_sim::detail::procedures
