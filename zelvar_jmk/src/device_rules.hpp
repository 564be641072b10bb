// Device command encoding and the gripper's argument checks, clamping and parameter cache, without a robot.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk_impl {

// The three lists of a device command request: one slot per entry, in the map's key order.
struct DeviceCommandLists
{
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

// bool: ints 1/0 and name + "<bool>"; int: ints the value and name + "<int>"; double: floats the value and
// name + "<double>". Throws std::logic_error for an entry whose variant holds no value, and std::invalid_argument
// "[zelvar::jmk::Device::Command] Input parameter [commands] contains value outside the valid range" for a double
// that is NaN, infinite or beyond the float range.
DeviceCommandLists EncodeDeviceCommands(const std::map<std::string, zelvar::jmk::DeviceCommandValue>& commands);

// Gripper command field names.
extern const std::string kInitGripperCmdName;
extern const std::string kTargetWidthCmdName;
extern const std::string kTargetVelCmdName;
extern const std::string kTargetForceCmdName;

// Accepted gripper values are sent this far inside their limits.
constexpr double kGripperClampMargin = 1e-4;

// min(hi - margin, max(lo + margin, v)).
double ClampInsideLimits(double v, double lo, double hi);

// Command maps of the gripper operations. Move and Grasp check their arguments against the cached limits (bounds
// included; NaN is refused) and throw std::invalid_argument with the operation's prefix.
std::map<std::string, zelvar::jmk::DeviceCommandValue> GripperInitCommands();
std::map<std::string, zelvar::jmk::DeviceCommandValue> GripperGraspCommands(const zelvar::jmk::GripperParams& params,
                                                                           double force);
std::map<std::string, zelvar::jmk::DeviceCommandValue> GripperMoveCommands(const zelvar::jmk::GripperParams& params,
                                                                          double width, double velocity,
                                                                          double force_limit);
// Holds the given width at the lowest velocity.
std::map<std::string, zelvar::jmk::DeviceCommandValue> GripperStopCommands(const zelvar::jmk::GripperParams& params,
                                                                          double current_width);

// Stores "maxWidth", "minWidth", "maxForce", "minForce", "maxVel", "minVel" in this order into params; a missing
// parameter, one that is not a double or one that is not finite stops there and throws std::runtime_error
// "[zelvar::jmk::Gripper::Enable] Failed to parse gripper parameters" (what was stored before stays).
void FillGripperParams(const std::map<std::string, zelvar::jmk::DeviceParamValue>& device_params,
                       zelvar::jmk::GripperParams& params);

}  // namespace jmk_impl
}  // namespace zelvar
