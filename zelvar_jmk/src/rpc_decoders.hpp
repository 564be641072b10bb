// Decoding of remote-procedure replies into the SDK's records. Replies come from the network, so every decoder
// checks the sizes and counts it relies on before it reads or allocates, and writes its outputs only when the
// whole reply is consistent: a Fault leaves every output as it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jmk_msgs/msg/RPCReply.h"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar_wvk_msgs/msg/RPCReply.h"

namespace zelvar {
namespace jmk_impl {
namespace decode {

// Standard reflected CRC-32 (polynomial 0xEDB88320); 0 for no bytes.
uint32_t Crc32(const std::vector<uint8_t>& bytes);

// Procedure 3: the first text is the server's version.
QorSt ServerVersion(const jmk_msgs::msg::RPCReply& reply, std::string& version);

// Procedure 6: text [0]; ints DoF_e, DoF_m, DoF, flag; floats upper, lower, velocity and torque limits (DoF each).
// Writes info_text, the counts, info_flag and the four limit vectors; the other fields stay.
QorSt RobotInfo(const jmk_msgs::msg::RPCReply& reply, zelvar::jmk::RobotInfo& info);

// Procedures 34 and 35: name and all parameters of the reply's tool record.
QorSt ToolParams(const jmk_msgs::msg::RPCReply& reply, std::string& name, zelvar::jmk::ToolParams& params);

// Procedure 37: mass, centre of mass and inertia; the TCP location stays.
QorSt ToolPayloadCaliResult(const jmk_msgs::msg::RPCReply& reply, zelvar::jmk::ToolParams& params);

// A file read from the robot: text [0] must name the file, int [0] is the CRC-32 of the bytes.
QorSt File(const jmk_msgs::msg::RPCReply& reply, const std::string& file_name, std::vector<unsigned char>& bytes);

// Procedure 45: ints [0] enabled, [1] connected.
QorSt DeviceStatus(const jmk_msgs::msg::RPCReply& reply, std::pair<bool, bool>& status);

// Procedure 53: exactly seven floats.
QorSt WorkCoordPose(const jmk_msgs::msg::RPCReply& reply, std::array<double, 7>& pose);

// The reply's text list.
QorSt StringList(const jmk_msgs::msg::RPCReply& reply, std::vector<std::string>& list);

// Procedure 44: one device parameter from the first non-empty list (ints, floats, strings). Inserts nothing when
// all three are empty and never overwrites an entry already present; Fault for more than one int.
QorSt DeviceParam(const jmk_msgs::msg::RPCReply& reply, const std::string& param_name,
                  std::map<std::string, zelvar::jmk::DeviceParamValue>& params);

// Procedure 10: exactly one int (the flag) and one float per joint value sent.
QorSt Reachability(const jmk_msgs::msg::RPCReply& reply, size_t joint_values_sent,
                   std::pair<bool, std::vector<double>>& result);

// Data-kit request 3: exactly eight texts; text 6 a number, text 7 an integer flag.
QorSt PlanInfo(const std::vector<std::string>& strings, zelvar::jmk::PlanInfo& info);

// Data-kit request 8: floats 2 to 4 and 5 to 7.
QorSt Manipulability(const zelvar_wvk_msgs::msg::RPCReply& reply, std::array<double, 3>& first,
                     std::array<double, 3>& second);

}  // namespace decode
}  // namespace jmk_impl
}  // namespace zelvar
