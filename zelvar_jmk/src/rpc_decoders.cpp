/*
 * Turns replies of remote procedures into the SDK's records and plain values, returning a QOR_OK
 * or QOR_FAULT state instead of throwing. Each decoder first checks the container sizes it is
 * about to index, logs any mismatch through spdlog and returns Fault, and only then writes its
 * outputs, so callers read the outputs only after a QOR_OK. File replies are checked with a
 * table-driven CRC-32 whose table is built once, and plan information is parsed from text with the
 * standard conversion functions.
 */
#include "rpc_decoders.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <stdexcept>

namespace zelvar {
namespace jmk_impl {
namespace decode {

namespace {

// Both states come from _MakeQorState. Size mismatches return Fault directly with their own debug
// message, and missing elements go through Malformed.
QorSt Ok() { return _MakeQorState(QOR_OK); }
QorSt Fault() { return _MakeQorState(QOR_FAULT); }

// A reply that lacks elements its procedure always carries.
QorSt Malformed(const char* what)
{
  // Logged at error level with the caller's description of what is missing, unlike the debug-level
  // messages for size mismatches.
  spdlog::error("[zelvar::jmk::Robot] Malformed reply: {}", what);
  return Fault();
}

// The two arrays share N by type, so every element is copied and no size check is needed.
template <size_t N>
void Widen(const std::array<float, N>& in, std::array<double, N>& out)
{
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<double>(in[i]);
  }
}

// Lookup table for Crc32. Each entry is its byte value shifted right eight times, xoring in the
// polynomial whenever a 1 bit falls out.
std::array<uint32_t, 256> MakeCrcTable()
{
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    table[i] = c;
  }
  return table;
}

// Whole-text conversions in the manner of std::stod / std::stoi (leading blanks skipped, the rest after the number
// ignored); false when the text holds no number or the value is out of range.
bool ParseDouble(const std::string& text, double& value)
{
  // std::stod throws std::invalid_argument when there is no number and std::out_of_range on
  // overflow. Both derive from std::logic_error, so one catch turns either into false. For
  // example, "12.5abc" gives 12.5 and true, while "abc" gives false.
  try {
    value = std::stod(text);
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

bool ParseInt(const std::string& text, int& value)
{
  try {
    // std::stoi also refuses values beyond int, so "3000000000" gives false rather than a wrapped
    // number.
    value = std::stoi(text);
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

}  // namespace

uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
  // Built on the first call and reused by every later one.
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  // The register starts at all ones and the result is inverted at the end. Each byte picks its
  // table entry from the low eight bits of crc xor byte.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

QorSt ServerVersion(const jmk_msgs::msg::RPCReply& reply, std::string& version)
{
  // Only the first text is used; any further texts are ignored.
  if (reply.string_container().empty()) {
    return Malformed("no version text");
  }
  version = reply.string_container()[0];
  return Ok();
}

QorSt RobotInfo(const jmk_msgs::msg::RPCReply& reply, zelvar::jmk::RobotInfo& info)
{
  const auto& ints = reply.int_container();
  const auto& floats = reply.float_container();
  if (reply.string_container().empty() || ints.size() < 4) {
    return Malformed("robot information without its text or its four integers");
  }
  // The counts arrive as int32: refuse negative ones before they become sizes.
  const int64_t dof_e = ints[0];
  const int64_t dof_m = ints[1];
  const int64_t dof = ints[2];
  if (dof_e < 0 || dof_m < 0 || dof < 0) {
    return Malformed("negative joint count in robot information");
  }
  // The counts must agree: one external axis and seven arm joints need DoF 8, otherwise nothing is
  // written.
  if (dof_e + dof_m != dof) {
    spdlog::debug("DoF_e + DoF_m != DoF");
    return Fault();
  }
  // Checked against the floats really received, so nothing is allocated from the count alone.
  if (floats.size() != 4 * static_cast<uint64_t>(dof)) {
    spdlog::error("[zelvar::jmk::Robot] Concatenated float container has invalid total size");
    return Fault();
  }
  const size_t n = static_cast<size_t>(dof);
  info.info_text = reply.string_container()[0];
  info.DoF_e = static_cast<size_t>(dof_e);
  info.DoF_m = static_cast<size_t>(dof_m);
  info.DoF = n;
  // Any nonzero int sets the flag.
  info.info_flag = (ints[3] != 0);
  info.joint_position_upper.resize(n);
  info.joint_position_lower.resize(n);
  info.joint_velocity_limit.resize(n);
  info.joint_torque_limit.resize(n);
  // The floats form four blocks of n. For n = 7, upper is 0..6, lower 7..13, velocity 14..20 and
  // torque 21..27.
  for (size_t i = 0; i < n; ++i) {
    info.joint_position_upper[i] = static_cast<double>(floats[i]);
    info.joint_position_lower[i] = static_cast<double>(floats[n + i]);
    info.joint_velocity_limit[i] = static_cast<double>(floats[2 * n + i]);
    info.joint_torque_limit[i] = static_cast<double>(floats[3 * n + i]);
  }
  return Ok();
}

QorSt ToolParams(const jmk_msgs::msg::RPCReply& reply, std::string& name, zelvar::jmk::ToolParams& params)
{
  // The tool record's fields are fixed-size arrays, so there are no container sizes to check here.
  const auto& tool = reply.tool_params();
  name = tool.name();
  params.mass = static_cast<double>(tool.mass());
  Widen(tool.CoM(), params.CoM);
  Widen(tool.inertia(), params.inertia);
  Widen(tool.tcp_location(), params.tcp_location);
  return Ok();
}

QorSt ToolPayloadCaliResult(const jmk_msgs::msg::RPCReply& reply, zelvar::jmk::ToolParams& params)
{
  const auto& tool = reply.tool_params();
  params.mass = static_cast<double>(tool.mass());
  Widen(tool.CoM(), params.CoM);
  Widen(tool.inertia(), params.inertia);
  return Ok();
}

QorSt File(const jmk_msgs::msg::RPCReply& reply, const std::string& file_name, std::vector<unsigned char>& bytes)
{
  // The name is checked before the checksum, so a reply for another file fails even if its bytes
  // are intact.
  if (reply.string_container().empty() || reply.string_container()[0] != file_name) {
    spdlog::debug("Wrong filename is returned");
    return Fault();
  }
  if (reply.int_container().empty()) {
    return Malformed("file without its checksum");
  }
  // The checksum arrives as int32 and is converted modulo 2^32, so -1 compares equal to
  // 0xFFFFFFFF.
  if (Crc32(reply.raw_bytes_container()) != static_cast<uint32_t>(reply.int_container()[0])) {
    spdlog::debug("CRC32 checksum mismatch");
    return Fault();
  }
  // Copied only once name and checksum both match; on Fault, bytes keeps its earlier contents.
  bytes.assign(reply.raw_bytes_container().begin(), reply.raw_bytes_container().end());
  return Ok();
}

QorSt DeviceStatus(const jmk_msgs::msg::RPCReply& reply, std::pair<bool, bool>& status)
{
  if (reply.int_container().size() < 2) {
    return Malformed("device status without its two flags");
  }
  status.first = (reply.int_container()[0] != 0);
  status.second = (reply.int_container()[1] != 0);
  return Ok();
}

QorSt WorkCoordPose(const jmk_msgs::msg::RPCReply& reply, std::array<double, 7>& pose)
{
  // Fewer or more than seven floats are both refused.
  if (reply.float_container().size() != pose.size()) {
    spdlog::debug("Size mismatch between float_container and pose_output");
    return Fault();
  }
  for (size_t i = 0; i < pose.size(); ++i) {
    pose[i] = static_cast<double>(reply.float_container()[i]);
  }
  return Ok();
}

QorSt StringList(const jmk_msgs::msg::RPCReply& reply, std::vector<std::string>& list)
{
  // Always Ok: an empty reply list replaces list with an empty one.
  list = reply.string_container();
  return Ok();
}

QorSt DeviceParam(const jmk_msgs::msg::RPCReply& reply, const std::string& param_name,
                  std::map<std::string, zelvar::jmk::DeviceParamValue>& params)
{
  const auto& ints = reply.int_container();
  const auto& floats = reply.float_container();
  const auto& strings = reply.string_container();
  // Precedence is ints, then floats, then strings. A reply holding one int and some floats yields
  // the int, and one float gives a double while several give a vector.
  if (!ints.empty()) {
    if (ints.size() > 1) {
      spdlog::debug("int vector is not a supported variant");
      return Fault();
    }
    params.emplace(param_name, static_cast<int>(ints[0]));
  } else if (!floats.empty()) {
    if (floats.size() == 1) {
      params.emplace(param_name, static_cast<double>(floats[0]));
    } else {
      params.emplace(param_name, std::vector<double>(floats.begin(), floats.end()));
    }
  } else if (!strings.empty()) {
    if (strings.size() == 1) {
      params.emplace(param_name, strings[0]);
    } else {
      params.emplace(param_name, strings);
    }
  }
  return Ok();
}

QorSt Reachability(const jmk_msgs::msg::RPCReply& reply, size_t joint_values_sent,
                   std::pair<bool, std::vector<double>>& result)
{
  const auto& ints = reply.int_container();
  const auto& floats = reply.float_container();
  if (ints.size() != 1) {
    spdlog::debug("Size of int container is {}, expecting 1", ints.size());
    return Fault();
  }
  if (floats.size() != joint_values_sent) {
    spdlog::debug("Size of float container is {}, expecting {}", floats.size(), joint_values_sent);
    return Fault();
  }
  // Any nonzero int counts as true; the floats are copied in the order received.
  result.first = (ints[0] != 0);
  result.second.assign(floats.begin(), floats.end());
  return Ok();
}

QorSt PlanInfo(const std::vector<std::string>& strings, zelvar::jmk::PlanInfo& info)
{
  if (strings.size() != 8) {
    spdlog::error("[zelvar::jmk::Robot] Size of plan info container is incorrect");
    return Fault();
  }
  double number = 0.0;
  int flag = 0;
  // Both texts are parsed into locals before any field of info is written, so a bad number leaves
  // info untouched.
  if (!ParseDouble(strings[6], number) || !ParseInt(strings[7], flag)) {
    return Malformed("plan information whose number or flag is not a number");
  }
  info.text_1 = strings[0];
  info.text_2 = strings[1];
  info.text_3 = strings[2];
  info.text_4 = strings[3];
  info.text_5 = strings[4];
  info.text_6 = strings[5];
  info.number = number;
  info.flag = (flag != 0);
  return Ok();
}

QorSt Manipulability(const zelvar_wvk_msgs::msg::RPCReply& reply, std::array<double, 3>& first,
                     std::array<double, 3>& second)
{
  const auto& floats = reply.float_container();
  // Floats 0 and 1 are not read. Eight values are required because index 7 is the last one read.
  if (floats.size() < 8) {
    return Malformed("manipulability with fewer than eight values");
  }
  for (size_t i = 0; i < 3; ++i) {
    first[i] = static_cast<double>(floats[2 + i]);
    second[i] = static_cast<double>(floats[5 + i]);
  }
  return Ok();
}

}  // namespace decode
}  // namespace jmk_impl
}  // namespace zelvar
