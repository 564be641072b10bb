// Declaring a parameter of a fixed type so that a value of another type on the command line (timeout_sec:=20 for a
// double) is refused with a line an operator can act on, instead of rclcpp's exception about type descriptors.
#ifndef ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_
#define ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace zelvar_gripper
{

// The type a parameter wants, as the operator writes it on the command line.
template<typename T>
struct WantedParameterType;
template<>
struct WantedParameterType<double>
{
  static constexpr const char * text = "a double (a number with a decimal point, e.g. 20.0)";
};
template<>
struct WantedParameterType<int64_t>
{
  static constexpr const char * text = "an integer (a whole number without a decimal point, e.g. 30)";
};
template<>
struct WantedParameterType<bool>
{
  static constexpr const char * text = "a bool (true or false)";
};
template<>
struct WantedParameterType<std::string>
{
  static constexpr const char * text = "a string (in quotes when it would read as a number or a bool)";
};
template<>
struct WantedParameterType<std::vector<std::string>>
{
  static constexpr const char * text = "a string array (e.g. [finger_joint])";
};

// Declares the parameter with its default and returns its value. A value of another type given for it throws
// std::invalid_argument "Parameter '<name>' must be <type wanted>, not <type given>".
template<typename T>
T DeclareTypedParameter(rclcpp::Node & node, const std::string & name, const T & default_value)
{
  try {
    return node.declare_parameter<T>(name, default_value, rcl_interfaces::msg::ParameterDescriptor());
  } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
    std::string given = "another type";
    const auto & overrides = node.get_node_parameters_interface()->get_parameter_overrides();
    const auto it = overrides.find(name);
    if (it != overrides.end()) {
      given = rclcpp::to_string(it->second.get_type());
    }
    throw std::invalid_argument("Parameter '" + name + "' must be " + WantedParameterType<T>::text + ", not " +
            given);
  }
}

// The names of the parameters that the command line's ROS arguments give only an empty list ("-p name:=[]",
// "--param node:name:=[ ]"). ROS takes such a value for none at all and sets nothing with it: a value another rule
// gives the same node selector and name stands, before or after it. Alone, it makes rclcpp refuse the node with
// rclcpp::exceptions::InvalidParameterValueException "No parameter value set", which names no parameter.
inline std::vector<std::string> EmptyListParameters(int argc, char const * const * argv)
{
  struct Rule {std::string target; std::string name; bool empty;};
  std::vector<Rule> rules;
  bool ros_arguments = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--ros-args") {
      ros_arguments = true;
    } else if (ros_arguments && argument == "--") {
      ros_arguments = false;
    } else if (ros_arguments && (argument == "-p" || argument == "--param") && i + 1 < argc) {
      const std::string rule = argv[++i];
      const auto separator = rule.find(":=");
      if (separator == std::string::npos) {
        continue;
      }
      const std::string value = rule.substr(separator + 2);
      const auto first = value.find_first_not_of(" \t");
      const auto last = value.find_last_not_of(" \t");
      const bool empty = first != std::string::npos && value[first] == '[' && value[last] == ']' &&
        value.find_first_not_of(" \t", first + 1) == last;
      const std::string target = rule.substr(0, separator);
      const auto node_end = target.rfind(':');  // "node:name" names one node's parameter; none is "/**"
      const std::string name = node_end == std::string::npos ? target : target.substr(node_end + 1);
      rules.push_back({node_end == std::string::npos ? "/**:" + target : target, name, empty});
    }
  }
  std::vector<std::string> names;
  for (const auto & rule : rules) {
    const bool valued = std::any_of(rules.begin(), rules.end(),
        [&rule](const Rule & other) {return other.target == rule.target && !other.empty;});
    if (rule.empty && !valued) {
      names.push_back(rule.name);
    }
  }
  return names;
}

// The text of a failure to make a node: for an override whose only value is an empty list, the parameter it
// concerns, named as the command line gives it; otherwise the exception's own text.
inline std::string ParameterFailureText(const std::exception & error, int argc, char const * const * argv)
{
  if (dynamic_cast<const rclcpp::exceptions::InvalidParameterValueException *>(&error) != nullptr &&
    std::string(error.what()) == "No parameter value set")
  {
    const auto names = EmptyListParameters(argc, argv);
    if (!names.empty()) {
      return "Parameter '" + names.front() + "' was given an empty list ([]), which ROS takes for no value";
    }
  }
  return error.what();
}

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_
