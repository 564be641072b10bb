// Built-in data-kit requests: primitive states, plan information (8 texts), manipulability (8 floats).
#include "procedures.hpp"

#include <algorithm>

namespace zelvar_sim::detail::procedures {

void PrimitiveStates(SimRobot& sim, const DataRequest&, DataReply& reply)
{
  reply.string_container() = sim.Model().primitive_states;
}

void PlanInformation(SimRobot& sim, const DataRequest&, DataReply& reply)
{
  reply.string_container() = sim.Model().plan_info;
}

void Manipulability(SimRobot& sim, const DataRequest&, DataReply& reply)
{
  reply.float_container() = sim.Model().manipulability;
}

}  // namespace zelvar_sim::detail::procedures
