// The ROS command-line arguments (`--ros-args ... [--]`): parameter overrides, remapping rules and log levels,
// parsed as rcl does. Part of the stand-in's inner workings; nodes and contexts read it.
#ifndef RCLCPP__DETAIL__ARGUMENTS_HPP_
#define RCLCPP__DETAIL__ARGUMENTS_HPP_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

struct ParameterOverrideRule
{
  std::string node;  // empty: every node; otherwise a node name or fully qualified name
  std::string name;
  rclcpp::ParameterValue value;
};

struct RemapRule
{
  enum class Kind { NodeName, Namespace, Name };
  Kind kind = Kind::Name;
  std::string node;  // empty: every node
  std::string from;  // for Kind::Name
  std::string to;
};

struct Arguments
{
  std::vector<ParameterOverrideRule> parameters;
  std::vector<RemapRule> remaps;
  std::optional<int> default_log_level;               // rcutils severity
  std::vector<std::pair<std::string, int>> logger_levels;
  std::vector<std::string> unknown_ros_arguments;
  std::vector<std::string> non_ros_arguments;          // argv[0] included
};

// Parses a command line; throws rclcpp::exceptions::RCLInvalidROSArgsError for malformed ROS arguments.
Arguments parse_arguments(const std::vector<std::string> & args);

// The value of a "name:=value" parameter override, typed by the YAML rules of ROS 2: true/false (and yes/no/on/off
// forms) are bools, what strtoll reads whole is an integer, what strtod reads whole (also .inf/.nan) a double,
// quoted text and everything else a string, "[a, b]" an array of one element type. Throws std::invalid_argument.
rclcpp::ParameterValue parse_parameter_value(const std::string & text);

// The overrides that apply to a node, later rules winning.
std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const Arguments & args, const std::string & node_name, const std::string & node_fqn);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ARGUMENTS_HPP_
