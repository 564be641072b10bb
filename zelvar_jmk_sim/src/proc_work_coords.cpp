// Built-in work-coordinate procedures: add, update, remove (strings {name}, floats: 7 pose values), pose, list.
#include "procedures.hpp"

#include <algorithm>

namespace zelvar_sim::detail::procedures {

void AddWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  std::string name;
  const auto& f = request.float_args();
  // The name must be the first text argument and exactly seven floats must be given; checking
  // before Modify means a malformed request never touches the model.
  if (!FirstString(request, name) || f.size() != 7) {
    reply.success(false);
    return;
  }
  sim.Modify([&](RobotModel& m) {
    // emplace does not overwrite, so adding an existing name fails and keeps the old pose.
    reply.success(m.work_coords.emplace(name, std::array<float, 7>{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}).second);
  });
}

void UpdateWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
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
      // All seven stored values are replaced at once.
      it->second = {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    }
  });
}

void RemoveWorkCoord(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  std::string name;
  if (!FirstString(request, name)) {
    reply.success(false);
    return;
  }
  // erase returns the count removed, so an unknown name gives 0 and a failed reply.
  sim.Modify([&](RobotModel& m) { reply.success(m.work_coords.erase(name) == 1); });
}

void WorkCoordPose(SimRobot& sim, const OpRequest& request, OpReply& reply)
{
  std::string name;
  const RobotModel m = sim.Model();
  auto it = FirstString(request, name) ? m.work_coords.find(name) : m.work_coords.end();
  reply.success(it != m.work_coords.end());
  if (reply.success()) {
    // The seven stored floats are returned in the order they were given.
    reply.float_container().assign(it->second.begin(), it->second.end());
  }
}

void WorkCoordList(SimRobot& sim, const OpRequest&, OpReply& reply)
{
  const RobotModel m = sim.Model();
  reply.string_container().clear();
  // Names are listed in the map's iteration order.
  for (const auto& [name, pose] : m.work_coords) {
    reply.string_container().push_back(name);
  }
}

}  // namespace zelvar_sim::detail::procedures
