// Built-in table of the simulated robot's procedures (operations) and data-kit requests.
#pragma once

#include <cstdint>
#include <map>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim::detail {

using OpHandler = SimRobot::OpHandler;
using DataHandler = SimRobot::DataHandler;

std::map<uint16_t, OpHandler> BuiltInOpHandlers();
std::map<uint16_t, DataHandler> BuiltInDataHandlers();

}  // namespace zelvar_sim::detail
