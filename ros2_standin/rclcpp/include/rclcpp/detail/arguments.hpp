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

// The parameter overrides of one command line ("-p" rules and "--params-file" files), kept as rcl keeps them: one
// section per node selector in the order first seen, each with its parameters in the order first seen; a later
// value replaces an earlier one in place, while a later empty list ("[]", no value) leaves it. A selector is a node
// name or fully qualified name, "/**" and "/*" wildcards allowed; "-p name:=value" without a node selector goes to
// "/**".
struct ParameterOverrides
{
  struct Section
  {
    std::string node;
    std::vector<std::pair<std::string, rclcpp::ParameterValue>> parameters;
  };

  void set(const std::string & node, const std::string & name, rclcpp::ParameterValue value);

  std::vector<Section> sections;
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
  ParameterOverrides parameters;
  std::vector<std::string> parameter_files;
  std::vector<RemapRule> remaps;
  std::optional<int> default_log_level;               // rcutils severity
  std::vector<std::pair<std::string, int>> logger_levels;
  std::vector<std::string> unknown_ros_arguments;
  std::vector<std::string> non_ros_arguments;          // argv[0] included
};

// Parses a command line; throws rclcpp::exceptions::RCLInvalidROSArgsError for malformed ROS arguments.
Arguments parse_arguments(const std::vector<std::string> & args);

// One YAML scalar as written: its text and whether it was plain (not quoted).
struct YamlScalar
{
  std::string text;
  bool plain = true;
};

// A scalar typed by the YAML rules of ROS 2: plain true/false (and the yes/no/on/off forms) are bools, what strtoll
// reads whole is an integer, what strtod reads whole (also .inf/.nan) a double, quoted text and everything else a
// string.
rclcpp::ParameterValue typed_scalar(const YamlScalar & scalar);
// An array of one element type; an empty sequence gives an unset value (refused when a node would take it).
// Throws std::invalid_argument when the items differ in type.
rclcpp::ParameterValue typed_sequence(const std::vector<YamlScalar> & items);

// The value of a "name:=value" parameter override: a scalar, or "[a, b]" as an array. Throws std::invalid_argument.
rclcpp::ParameterValue parse_parameter_value(const std::string & text);

// Reads a parameter file in rcl's YAML layout into `overrides`: the keys above "ros__parameters" joined by "/"
// name the node, nested maps below it give dotted parameter names, sequences give arrays.
// Throws std::invalid_argument (with what is wrong and where) for unreadable or malformed files.
void parse_parameter_file(const std::string & path, ParameterOverrides & overrides);

// Whether a node selector names the node of that fully qualified name: a missing leading "/" is added, "/*"
// matches one name level and "/**" any number of them.
bool node_selector_matches(const std::string & selector, const std::string & node_fqn);

// The overrides of one command line that apply to a node, applied section after section. Throws
// rclcpp::exceptions::InvalidParameterValueException "No parameter value set" for an override whose only value is
// an empty list ("[]").
std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const Arguments & args, const std::string & node_fqn);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ARGUMENTS_HPP_
