/*
 * Checks the joint descriptions and the string parameters of the hardware and turns them into a
 * HardwareConfig. parse_hardware_config checks in a fixed order: joint count, prefix, arm joints,
 * interfaces, serial, control mode, then the optional network interface, timeout and MoveL
 * settings. It returns at the first failure with only an error text. parse_movel_config changes
 * only the fields whose parameter is set.
 */
#include "zelvar_hardware/hardware_config.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "zelvar_hardware/joint_index_table.hpp"
#include "zelvar_hardware/network_whitelist.hpp"

namespace zelvar_hardware
{

namespace
{

// Both command and state interfaces must be listed in exactly this order.
const std::array<const char *, 3> kJointInterfaces = {"position", "velocity", "effort"};

template<typename... Args>
std::string format(const char * fmt, Args... args)
{
  char buffer[512];
  // Text beyond 511 characters is cut off by snprintf.
  std::snprintf(buffer, sizeof(buffer), fmt, args...);
  return buffer;
}

std::optional<std::string> check_interfaces(
  const JointDescription & joint, const std::vector<std::string> & names, const char * kind)
{
  if (names.size() != kJointInterfaces.size()) {
    return format("Joint '%s' has %ld %s interfaces found. 3 expected.", joint.name.c_str(),
             static_cast<long>(names.size()), kind);
  }
  // Order counts: 'velocity', 'position', 'effort' fails at index 0 even though all three are
  // there.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != kJointInterfaces[i]) {
      return format("Joint '%s' has '%s' %s interface. Expected '%s'", joint.name.c_str(), names[i].c_str(), kind,
               kJointInterfaces[i]);
    }
  }
  return std::nullopt;
}

bool parse_double(const std::string & token, double & value)
{
  const char * begin = token.data();
  const char * end = begin + token.size();
  // from_chars takes no '+' of its own; one is allowed, but not in front of another sign ("+-1" is no number).
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '-' || *begin == '+')) {
      return false;
    }
  }
  const auto result = std::from_chars(begin, end, value);
  // The whole token must be read and finite: '1.5x' stops early, '1e400' is out of range, and
  // 'inf' or 'nan' parse but are not finite.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

}  // namespace

std::optional<std::string> parse_movel_config(
  const std::unordered_map<std::string, std::string> & parameters, MoveLConfig & out)
{
  // Keys that are absent leave out as it was; a present 'movel_dir' must begin with '/', so an
  // empty value fails too.
  if (const auto it = parameters.find("movel_dir"); it != parameters.end()) {
    if (it->second.empty() || it->second.front() != '/') {
      return "Parameter 'movel_dir' must be an absolute directory path, got '" + it->second + "'";
    }
    out.directory = it->second;
  }
  if (const auto it = parameters.find("movel_group"); it != parameters.end()) {
    out.group = it->second;
  }
  if (const auto it = parameters.find("movel_limits"); it != parameters.end()) {
    // The six values may be split by white space, commas or semicolons, e.g. '-0.5,0.5 -0.2 0.2 0
    // 1'.
    const auto tokens = split_whitelist(it->second);
    std::array<double, 6> v{};
    bool ok = tokens.size() == v.size();
    for (std::size_t i = 0; ok && i < v.size(); ++i) {
      ok = parse_double(tokens[i], v[i]);
    }
    // Each axis needs min <= max; equal bounds pass.
    for (std::size_t axis = 0; ok && axis < 3; ++axis) {
      ok = v[2 * axis] <= v[2 * axis + 1];
    }
    if (!ok) {
      return "Parameter 'movel_limits' has invalid value '" + it->second +
             "'. Expected: x_min x_max y_min y_max z_min z_max (m)";
    }
    // out is written only after all six values pass, so a refused value leaves the earlier limits.
    for (std::size_t axis = 0; axis < 3; ++axis) {
      out.lower[axis] = v[2 * axis];
      out.upper[axis] = v[2 * axis + 1];
    }
  }
  return std::nullopt;
}

ConfigResult parse_hardware_config(
  const std::unordered_map<std::string, std::string> & parameters, const std::vector<JointDescription> & joints)
{
  ConfigResult result;
  if (joints.size() < kArmJoints) {
    result.error = format("Got %ld joints. Expected at least 7.", static_cast<long>(joints.size()));
    return result;
  }
  HardwareConfig config;
  const auto prefix = parameters.find("prefix");
  if (prefix == parameters.end()) {
    result.error = "Parameter 'prefix' not set";
    return result;
  }
  config.prefix = prefix->second;

  std::vector<std::string> names;
  for (const auto & joint : joints) {
    names.push_back(joint.name);
  }
  // A missing arm joint is named in missing_joint and ends the check here.
  auto table = build_joint_index_table(names, config.prefix);
  if (!table.missing_joint.empty()) {
    result.error = "Could not find arm joint '" + table.missing_joint + "'";
    return result;
  }
  config.robot_joint_indices = std::move(table.robot_joint_indices);

  // Every joint, arm or not, must carry the three interfaces in order.
  for (const auto & joint : joints) {
    if (auto error = check_interfaces(joint, joint.command_interfaces, "command")) {
      result.error = *error;
      return result;
    }
    if (auto error = check_interfaces(joint, joint.state_interfaces, "state")) {
      result.error = *error;
      return result;
    }
  }

  const auto sn = parameters.find("robot_sn");
  if (sn == parameters.end()) {
    result.error = "Parameter 'robot_sn' not set";
    return result;
  }
  config.robot_sn = sn->second;

  const auto mode = parameters.find("jmk_control_mode");
  if (mode == parameters.end()) {
    result.error = "Parameter 'jmk_control_mode' not set";
    return result;
  }
  if (mode->second == "joint_position") {
    config.control_mode = zelvar::jmk::NRT_JOINT_POSITION;
  } else if (mode->second == "joint_impedance") {
    config.control_mode = zelvar::jmk::NRT_JOINT_IMPEDANCE;
  } else {
    result.error = "Parameter 'jmk_control_mode' has invalid value '" + mode->second +
                   "'. Options: joint_position, joint_impedance";
    return result;
  }

  if (const auto it = parameters.find("network_interface"); it != parameters.end()) {
    config.network_interface = it->second;
  }
  if (const auto it = parameters.find("operational_timeout"); it != parameters.end()) {
    double seconds = 0.0;
    // Only whole seconds from 1 to 600 pass: '2.5' fails the round trip through unsigned int,
    // while '+30' and '30.0' are taken as 30.
    if (!parse_double(it->second, seconds) || seconds < 1.0 || seconds > 600.0 ||
      seconds != static_cast<double>(static_cast<unsigned int>(seconds)))
    {
      result.error = "Parameter 'operational_timeout' has invalid value '" + it->second +
        "'. Expected: whole seconds from 1 to 600";
      return result;
    }
    config.operational_timeout_s = static_cast<unsigned int>(seconds);
  }
  if (auto error = parse_movel_config(parameters, config.movel)) {
    result.error = *error;
    return result;
  }
  // config reaches result only when every check passed; each failure above returns with error set
  // and config left unset.
  result.config = std::move(config);
  return result;
}

}  // namespace zelvar_hardware
