#ifndef HARDWARE_INTERFACE__COMPONENT_PARSER_HPP_
#define HARDWARE_INTERFACE__COMPONENT_PARSER_HPP_

#include <string>
#include <vector>

#include "hardware_interface/hardware_info.hpp"

namespace hardware_interface
{

// Reads every <ros2_control> block of a robot description, in document order. Throws std::runtime_error for an
// empty or malformed document, a root other than <robot>, no <ros2_control> block, a missing required attribute
// or tag, or an unknown tag inside a block.
std::vector<HardwareInfo> parse_control_resources_from_urdf(const std::string & urdf);

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__COMPONENT_PARSER_HPP_
