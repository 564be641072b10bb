// Declaring a parameter of a fixed type so that a value of another type on the command line (timeout_sec:=20 for a
// double) is refused with a line an operator can act on, instead of rclcpp's exception about type descriptors.
#ifndef ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_
#define ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_

#include <cstdint>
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

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__TYPED_PARAMETER_HPP_
