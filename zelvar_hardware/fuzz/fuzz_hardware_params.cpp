// The hardware parameters as any robot description may give them, and the joint list beside them: on_init's
// reading either yields a configuration that holds what the parameters say, or one of its failure messages; the
// network-interface whitelist keeps only plain entries of the candidates, in order, and never looks outside
// /sys/class/net.
//
// Input: entries separated by NUL bytes, each "name=value" (the first '=' ends the name; without one the whole
// entry is a name with an empty value). Names are hardware parameters, except three that shape the rest:
//   "@joints"  the URDF joint names, separated by ','; without it the seven arm joints of "prefix";
//   "@command", "@state"  the interface names every joint has, separated by ','; default position,velocity,effort;
//   "@env1", "@env2"  the values of the two environment fallbacks of the whitelist.
// A later entry with the same name replaces an earlier one, as a later <param> does.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelvar_hardware/hardware_config.hpp"
#include "zelvar_hardware/joint_index_table.hpp"
#include "zelvar_hardware/network_whitelist.hpp"

namespace zh = zelvar_hardware;

namespace
{

void check(bool condition)
{
  if (!condition) {
    std::abort();
  }
}

std::vector<std::string> split(const std::string & text, char separator)
{
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool starts_with(const std::string & text, const char * head)
{
  return text.compare(0, std::strlen(head), head) == 0;
}

bool is_separator(char c)
{
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

// The tokens of a whitelist text are its separator-free runs: nothing added, nothing lost, none empty.
void check_split(const std::string & text)
{
  std::string joined;
  for (const auto & token : zh::split_whitelist(text)) {
    check(!token.empty());
    check(std::none_of(token.begin(), token.end(), is_separator));
    joined += token;
  }
  std::string bare;
  std::copy_if(text.begin(), text.end(), std::back_inserter(bare), [](char c) {return !is_separator(c);});
  check(joined == bare);
}

// A number the limits accept is one the C library reads whole, to the same value.
void check_number(const std::string & token, double value)
{
  check(!token.empty() && !std::isspace(static_cast<unsigned char>(token.front())));
  char * end = nullptr;
  const double reference = std::strtod(token.c_str(), &end);
  check(end == token.c_str() + token.size());
  check(reference == value);
}

void check_config(
  const std::unordered_map<std::string, std::string> & parameters, const std::vector<zh::JointDescription> & joints,
  const zh::ConfigResult & result)
{
  const std::size_t n = joints.size();
  if (!result.config) {
    const auto & e = result.error;
    check(starts_with(e, "Got ") || starts_with(e, "Parameter '") || starts_with(e, "Could not find arm joint '") ||
      starts_with(e, "Joint '"));
    check(starts_with(e, "Got ") == (n < zh::kArmJoints));
    if (n >= zh::kArmJoints && parameters.count("prefix") == 0) {
      check(e == "Parameter 'prefix' not set");
    }
    return;
  }
  check(result.error.empty());
  const auto & c = *result.config;
  check(n >= zh::kArmJoints);
  check(c.prefix == parameters.at("prefix"));
  check(c.robot_sn == parameters.at("robot_sn"));
  const auto & mode = parameters.at("jmk_control_mode");
  check(
    (mode == "joint_position" && c.control_mode == zelvar::jmk::NRT_JOINT_POSITION) ||
    (mode == "joint_impedance" && c.control_mode == zelvar::jmk::NRT_JOINT_IMPEDANCE));
  const auto interface = parameters.find("network_interface");
  check(interface == parameters.end() ? !c.network_interface : c.network_interface == interface->second);

  // Every joint has its three interfaces in order.
  const std::vector<std::string> expected{"position", "velocity", "effort"};
  for (const auto & joint : joints) {
    check(joint.command_interfaces == expected && joint.state_interfaces == expected);
  }

  // The table is a permutation: the other joints ascending, then the first joint of each arm name in digit order.
  const auto & table = c.robot_joint_indices;
  check(table.size() == n);
  std::vector<bool> seen(n, false);
  for (const auto index : table) {
    check(index < n && !seen[index]);
    seen[index] = true;
  }
  const std::size_t others = n - zh::kArmJoints;
  for (std::size_t r = 1; r < others; ++r) {
    check(table[r - 1] < table[r]);
  }
  for (std::size_t d = 1; d <= zh::kArmJoints; ++d) {
    const auto name = zh::arm_joint_name(c.prefix, d);
    const std::size_t index = table[others + d - 1];
    check(joints[index].name == name);
    for (std::size_t i = 0; i < index; ++i) {
      check(joints[i].name != name);
    }
  }

  // The MoveL files stay in an absolute directory; the box is finite and not crossed.
  const auto & movel = c.movel;
  check(!movel.directory.empty() && movel.directory.front() == '/');
  const auto dir = parameters.find("movel_dir");
  check(movel.directory == (dir == parameters.end() ? std::string("/tmp") : dir->second));
  const auto limits = parameters.find("movel_limits");
  if (limits != parameters.end()) {
    const auto tokens = zh::split_whitelist(limits->second);
    check(tokens.size() == 6);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      check_number(tokens[2 * axis], movel.lower[axis]);
      check_number(tokens[2 * axis + 1], movel.upper[axis]);
    }
  }
  for (std::size_t axis = 0; axis < 3; ++axis) {
    check(std::isfinite(movel.lower[axis]) && std::isfinite(movel.upper[axis]));
    check(movel.lower[axis] <= movel.upper[axis]);
  }
}

void check_whitelist(
  const std::optional<std::string> & parameter, const std::optional<std::string> & primary,
  const std::optional<std::string> & fallback)
{
  for (const auto * source : {&parameter, &primary, &fallback}) {
    if (*source) {
      check_split(**source);
    }
  }
  const auto candidates = zh::whitelist_candidates(parameter, primary, fallback);
  std::vector<std::string> expected;
  for (const auto * source : {&parameter, &primary, &fallback}) {
    if (*source && expected.empty()) {
      expected = zh::split_whitelist(**source);
    }
  }
  check(candidates == expected);

  // With the system's view: kept are the plain entries that name an interface or a local address, in order, and
  // no lookup leaves /sys/class/net.
  const std::vector<std::string> local{"192.168.2.100", "10.0.0.7"};
  const auto resolution = zh::resolve_whitelist(candidates, zh::network_interface_exists, local);
  zh::WhitelistResolution reference;
  for (const auto & candidate : candidates) {
    const bool plain = zh::plain_whitelist_entry(candidate);
    const bool exists = zh::network_interface_exists(candidate);
    check(!exists || plain);
    if (plain) {
      check(candidate.size() < 16 && candidate.find('/') == std::string::npos && candidate != "." &&
        candidate != "..");
    }
    const bool keep = plain && (exists || std::find(local.begin(), local.end(), candidate) != local.end());
    (keep ? reference.kept : reference.dropped).push_back(candidate);
  }
  check(resolution.kept == reference.kept && resolution.dropped == reference.dropped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::unordered_map<std::string, std::string> parameters;
  std::optional<std::string> joint_list;
  std::string command = "position,velocity,effort";
  std::string state = command;
  std::optional<std::string> env1;
  std::optional<std::string> env2;
  for (const auto & entry : split(text, '\0')) {
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    if (name == "@joints") {
      joint_list = value;
    } else if (name == "@command") {
      command = value;
    } else if (name == "@state") {
      state = value;
    } else if (name == "@env1") {
      env1 = value;
    } else if (name == "@env2") {
      env2 = value;
    } else {
      parameters[name] = value;
    }
  }

  std::vector<std::string> names;
  if (joint_list) {
    names = split(*joint_list, ',');
  } else {
    const auto prefix = parameters.find("prefix");
    for (std::size_t d = 1; d <= zh::kArmJoints; ++d) {
      names.push_back(zh::arm_joint_name(prefix == parameters.end() ? std::string() : prefix->second, d));
    }
  }
  if (names.size() > 64) {
    return 0;  // a description that long says nothing new
  }
  std::vector<zh::JointDescription> joints;
  for (const auto & name : names) {
    joints.push_back({name, split(command, ','), split(state, ',')});
  }

  const auto result = zh::parse_hardware_config(parameters, joints);
  check_config(parameters, joints, result);

  zh::MoveLConfig movel;
  if (!zh::parse_movel_config(parameters, movel)) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      check(std::isfinite(movel.lower[axis]) && movel.lower[axis] <= movel.upper[axis]);
    }
  }

  const auto interface = parameters.find("network_interface");
  check_whitelist(
    interface == parameters.end() ? std::nullopt : std::optional<std::string>(interface->second), env1, env2);
  return 0;
}
