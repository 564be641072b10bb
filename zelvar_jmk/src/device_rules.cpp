/*
 * Turns device command maps into the three parallel lists that a command request carries. It also
 * builds the gripper's command maps after checking arguments against limits read from the device's
 * parameters. Each command entry fills the same slot in all three lists, with its type encoded as
 * a suffix on the name; the slots it does not use keep 0 or the empty string. Gripper values that
 * pass a check including both bounds are then pulled kGripperClampMargin inside the limits.
 * FillGripperParams must have filled the params before the Grasp and Move builders rely on them.
 */
#include "device_rules.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "robot_rules.hpp"

namespace zelvar {
namespace jmk_impl {

using zelvar::jmk::DeviceCommandValue;
using zelvar::jmk::GripperParams;

const std::string kInitGripperCmdName = "isInit";
const std::string kTargetWidthCmdName = "targetWidth";
const std::string kTargetVelCmdName = "targetVel";
const std::string kTargetForceCmdName = "targetForce";

DeviceCommandLists EncodeDeviceCommands(const std::map<std::string, DeviceCommandValue>& commands)
{
  DeviceCommandLists lists;
  // The lists are presized so that index i matches across all three. For example, {"a": true, "b":
  // 2.5} gives ints [1, 0], floats [0, 2.5] and strings ["a<bool>", "b<double>"], in the map's key
  // order.
  lists.ints.assign(commands.size(), 0);
  lists.floats.assign(commands.size(), 0.0f);
  lists.strings.assign(commands.size(), std::string());
  size_t i = 0;
  for (const auto& [name, value] : commands) {
    // A variant left empty by a throwing assignment holds no alternative, so the std::get below
    // would fail; it is refused here instead.
    if (value.valueless_by_exception()) {
      throw std::logic_error("[zelvar::jmk::Device::Command] Input parameter [commands] contains unsupported data type");
    }
    if (const bool* b = std::get_if<bool>(&value)) {
      lists.ints[i] = *b ? 1 : 0;
      lists.strings[i] = name + "<bool>";
    } else if (const int* n = std::get_if<int>(&value)) {
      lists.ints[i] = *n;
      lists.strings[i] = name + "<int>";
    } else {
      // Doubles travel as floats: NaN, infinities and values beyond the float range are refused, as the gripper's
      // own commands refuse them, instead of reaching the device (or being narrowed to an infinity).
      const double real = std::get<double>(value);
      if (!FitsFloat(real)) {
        throw std::invalid_argument(
            "[zelvar::jmk::Device::Command] Input parameter [commands] contains value outside the valid range");
      }
      lists.floats[i] = static_cast<float>(real);
      lists.strings[i] = name + "<double>";
    }
    ++i;
  }
  return lists;
}

double ClampInsideLimits(double v, double lo, double hi)
{
  // max is applied first and min last, so the upper side wins. With lo 0, hi 0.08 and margin 1e-4:
  // v 0 gives 0.0001, v 0.08 gives 0.0799, and v 0.04 is left as it is.
  return std::min(hi - kGripperClampMargin, std::max(lo + kGripperClampMargin, v));
}

std::map<std::string, DeviceCommandValue> GripperInitCommands() { return {{kInitGripperCmdName, true}}; }

std::map<std::string, DeviceCommandValue> GripperGraspCommands(const GripperParams& params, double force)
{
  // A NaN or infinite force fails the range test, so it never reaches the clamp (which would turn NaN into a limit).
  if (!InRange(force, params.min_force, params.max_force)) {
    throw std::invalid_argument("[zelvar::jmk::Gripper::Grasp] Input parameter [force] is outside the valid range");
  }
  // A force equal to max_force passes the check and is sent as max_force - 1e-4.
  return {{kTargetForceCmdName, ClampInsideLimits(force, params.min_force, params.max_force)}};
}

std::map<std::string, DeviceCommandValue> GripperMoveCommands(const GripperParams& params, double width,
                                                             double velocity, double force_limit)
{
  // The checks run in the order width, velocity, force. The first one that fails throws, and no
  // map is built.
  if (!InRange(width, params.min_width, params.max_width)) {
    throw std::invalid_argument("[zelvar::jmk::Gripper::Move] Input parameter [width] is outside the valid range");
  }
  if (!InRange(velocity, params.min_vel, params.max_vel)) {
    throw std::invalid_argument("[zelvar::jmk::Gripper::Move] Input parameter [velocity] is outside the valid range");
  }
  if (!InRange(force_limit, params.min_force, params.max_force)) {
    throw std::invalid_argument(
        "[zelvar::jmk::Gripper::Move] Input parameter [force_limit] is outside the valid range");
  }
  return {{kTargetWidthCmdName, ClampInsideLimits(width, params.min_width, params.max_width)},
          {kTargetVelCmdName, ClampInsideLimits(velocity, params.min_vel, params.max_vel)},
          {kTargetForceCmdName, ClampInsideLimits(force_limit, params.min_force, params.max_force)}};
}

std::map<std::string, DeviceCommandValue> GripperStopCommands(const GripperParams& params, double current_width)
{
  // Nothing is checked here: current_width is sent without clamping. The velocity is the lowest
  // one Move would send, e.g. min_vel 0.01 gives 0.0101.
  return {{kTargetWidthCmdName, current_width}, {kTargetVelCmdName, params.min_vel + kGripperClampMargin}};
}

void FillGripperParams(const std::map<std::string, zelvar::jmk::DeviceParamValue>& device_params,
                       GripperParams& params)
{
  // Pairs each parameter name with the member it fills. This order is the fill order, so a failure
  // leaves the fields before it already set.
  const std::pair<const char*, double GripperParams::*> fields[] = {
      {"maxWidth", &GripperParams::max_width}, {"minWidth", &GripperParams::min_width},
      {"maxForce", &GripperParams::max_force}, {"minForce", &GripperParams::min_force},
      {"maxVel", &GripperParams::max_vel},     {"minVel", &GripperParams::min_vel},
  };
  for (const auto& [name, field] : fields) {
    auto it = device_params.find(name);
    // get_if yields null when the parameter holds another type, so a missing parameter and a
    // mistyped one raise the same error.
    const double* value = it == device_params.end() ? nullptr : std::get_if<double>(&it->second);
    // A limit that is not a finite number cannot bound anything: every value would be refused, or a stop would
    // send it on.
    if (value == nullptr || !FitsFloat(*value)) {
      throw std::runtime_error("[zelvar::jmk::Gripper::Enable] Failed to parse gripper parameters");
    }
    params.*field = *value;
  }
}

}  // namespace jmk_impl
}  // namespace zelvar
