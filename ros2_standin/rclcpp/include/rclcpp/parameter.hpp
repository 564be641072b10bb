/*
 * Defines a named parameter: a name paired with a ParameterValue. It offers typed reads,
 * conversion to and from rcl_interfaces messages, and text output. Reads by C++ type go through
 * ParameterValue::get and rethrow a type mismatch as InvalidParameterTypeException carrying the
 * parameter's name.
 */
#ifndef RCLCPP__PARAMETER_HPP_
#define RCLCPP__PARAMETER_HPP_

#include <ostream>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{

class Parameter;

namespace node_interfaces
{
// Forward declaration so the constructor from ParameterInfo can be declared here.
struct ParameterInfo;
}  // namespace node_interfaces

class Parameter
{
public:
  Parameter();
  explicit Parameter(const std::string & name);
  Parameter(const std::string & name, const ParameterValue & value);

  // Lets Parameter("rate", 10) work: the value goes through the matching explicit ParameterValue
  // constructor, and a type with no such constructor fails to compile.
  template<typename ValueTypeT>
  Parameter(const std::string & name, ValueTypeT value)
  : Parameter(name, ParameterValue(value))
  {}

  explicit Parameter(const rclcpp::node_interfaces::ParameterInfo & parameter_info);

  bool operator==(const Parameter & rhs) const;
  bool operator!=(const Parameter & rhs) const;

  ParameterType get_type() const;
  std::string get_type_name() const;
  const std::string & get_name() const;
  rcl_interfaces::msg::ParameterValue get_value_message() const;
  const rclcpp::ParameterValue & get_parameter_value() const;

  // Selects by enum. For example, get_value<PARAMETER_DOUBLE>() returns const double &, and a
  // mismatch throws the plain ParameterTypeException without the name.
  template<ParameterType ParamT>
  decltype(auto) get_value() const {return value_.get<ParamT>();}

  // Selects by C++ type; defined below.
  template<typename T>
  decltype(auto) get_value() const;

  bool as_bool() const;
  int64_t as_int() const;
  double as_double() const;
  const std::string & as_string() const;
  const std::vector<uint8_t> & as_byte_array() const;
  const std::vector<bool> & as_bool_array() const;
  const std::vector<int64_t> & as_integer_array() const;
  const std::vector<double> & as_double_array() const;
  const std::vector<std::string> & as_string_array() const;

  static Parameter from_parameter_msg(const rcl_interfaces::msg::Parameter & parameter);
  rcl_interfaces::msg::Parameter to_parameter_msg() const;
  std::string value_to_string() const;

private:
  std::string name_;
  ParameterValue value_;
};

std::string _to_json_dict_entry(const Parameter & param);
std::ostream & operator<<(std::ostream & os, const rclcpp::Parameter & pv);
std::ostream & operator<<(std::ostream & os, const std::vector<Parameter> & parameters);

// decltype(auto) keeps the const reference that get returns, so strings and arrays are not copied.
template<typename T>
decltype(auto) Parameter::get_value() const
{
  try {
    return value_.get<T>();
  } catch (const ParameterTypeException & ex) {
    // Adds the name to the mismatch. For example, get_value<int>() on a string parameter "x"
    // throws an exception naming x, with the expected and actual types in ex.what().
    throw exceptions::InvalidParameterTypeException(this->name_, ex.what());
  }
}

}  // namespace rclcpp

namespace std
{
std::string to_string(const rclcpp::Parameter & param);
std::string to_string(const std::vector<rclcpp::Parameter> & parameters);
}  // namespace std

#endif  // RCLCPP__PARAMETER_HPP_
