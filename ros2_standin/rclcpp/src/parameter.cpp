// Parameter values and parameters.
#include <sstream>
#include <string>
#include <vector>

#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{

// Any value outside the listed enumerators, for example one cast from an unchecked integer, yields
// "unknown type" instead of throwing.
std::string to_string(ParameterType type)
{
  switch (type) {
    case ParameterType::PARAMETER_NOT_SET: return "not set";
    case ParameterType::PARAMETER_BOOL: return "bool";
    case ParameterType::PARAMETER_INTEGER: return "integer";
    case ParameterType::PARAMETER_DOUBLE: return "double";
    case ParameterType::PARAMETER_STRING: return "string";
    case ParameterType::PARAMETER_BYTE_ARRAY: return "byte_array";
    case ParameterType::PARAMETER_BOOL_ARRAY: return "bool_array";
    case ParameterType::PARAMETER_INTEGER_ARRAY: return "integer_array";
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return "double_array";
    case ParameterType::PARAMETER_STRING_ARRAY: return "string_array";
    default: return "unknown type";
  }
}

std::ostream & operator<<(std::ostream & os, ParameterType type) {return os << to_string(type);}

// PrintType lets elements be widened before printing. Bytes use int so that they come out as
// numbers instead of raw characters, for example {1, 255} in hex gives "[0x1, 0xff]". An empty
// vector gives "[]".
template<typename ValType, typename PrintType = ValType>
static std::string array_to_string(const std::vector<ValType> & array,
  std::ios::fmtflags format_flags = std::ios::dec)
{
  std::stringstream type_array;
  bool first_item = true;
  type_array << "[";
  // Passing basefield together with boolalpha as the mask clears the base bits and boolalpha
  // before setting the requested flag. Exactly one of hex, dec or boolalpha is therefore in force.
  type_array.setf(format_flags, std::ios_base::basefield | std::ios::boolalpha);
  // showbase only changes hex output by adding the 0x prefix; decimal integers print unchanged.
  type_array << std::showbase;
  for (const ValType & value : array) {
    if (!first_item) {
      type_array << ", ";
    } else {
      first_item = false;
    }
    // Strings are printed without quotes, so {"a", "b"} becomes "[a, b]". Doubles use the stream's
    // default precision, so 1.5 prints as "1.5".
    type_array << static_cast<PrintType>(value);
  }
  type_array << "]";
  return type_array.str();
}

// Each case reads the member that matches the stored type tag, so the getter is only called with
// the type it holds.
std::string to_string(const ParameterValue & value)
{
  switch (value.get_type()) {
    case ParameterType::PARAMETER_NOT_SET: return "not set";
    case ParameterType::PARAMETER_BOOL: return value.get<bool>() ? "true" : "false";
    case ParameterType::PARAMETER_INTEGER: return std::to_string(value.get<int64_t>());
    // std::to_string prints a single double with six fixed decimals, so 1.5 becomes "1.500000".
    // Inside a double array the same value prints as "1.5".
    case ParameterType::PARAMETER_DOUBLE: return std::to_string(value.get<double>());
    case ParameterType::PARAMETER_STRING: return value.get<std::string>();
    case ParameterType::PARAMETER_BYTE_ARRAY:
      return array_to_string<uint8_t, int>(value.get<std::vector<uint8_t>>(), std::ios::hex);
    case ParameterType::PARAMETER_BOOL_ARRAY:
      return array_to_string(value.get<std::vector<bool>>(), std::ios::boolalpha);
    case ParameterType::PARAMETER_INTEGER_ARRAY: return array_to_string(value.get<std::vector<int64_t>>());
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return array_to_string(value.get<std::vector<double>>());
    case ParameterType::PARAMETER_STRING_ARRAY: return array_to_string(value.get<std::vector<std::string>>());
    default: return "unknown type";
  }
}

// Only the type tag is set; every value field keeps the message's default.
ParameterValue::ParameterValue() {value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET;}

// The whole message is copied first, and the type code is checked afterwards. Any code above
// PARAMETER_STRING_ARRAY makes construction throw, so no object with an unknown tag survives.
ParameterValue::ParameterValue(const rcl_interfaces::msg::ParameterValue & value)
{
  value_ = value;
  if (value.type > rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY) {
    throw std::runtime_error("Unknown type: " + std::to_string(value.type));
  }
}

// Each typed constructor fills one value field and sets the matching tag; the other fields keep
// their defaults.
ParameterValue::ParameterValue(const bool bool_value)
{
  value_.bool_value = bool_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL;
}
// A plain int is widened to int64_t, and a float below is widened to double. Both are stored as
// INTEGER and DOUBLE.
ParameterValue::ParameterValue(const int int_value) : ParameterValue(static_cast<int64_t>(int_value)) {}
ParameterValue::ParameterValue(const int64_t int_value)
{
  value_.integer_value = int_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER;
}
ParameterValue::ParameterValue(const float double_value) : ParameterValue(static_cast<double>(double_value)) {}
ParameterValue::ParameterValue(const double double_value)
{
  value_.double_value = double_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE;
}
ParameterValue::ParameterValue(const std::string & string_value)
{
  value_.string_value = string_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_STRING;
}
ParameterValue::ParameterValue(const char * string_value) : ParameterValue(std::string(string_value)) {}
ParameterValue::ParameterValue(const std::vector<uint8_t> & byte_array_value)
{
  value_.byte_array_value = byte_array_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_BYTE_ARRAY;
}
ParameterValue::ParameterValue(const std::vector<bool> & bool_array_value)
{
  value_.bool_array_value = bool_array_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL_ARRAY;
}
// Element-wise assign converts each int to int64_t, because the message only has a 64-bit integer
// array. The float vector below is converted to double the same way.
ParameterValue::ParameterValue(const std::vector<int> & int_array_value)
{
  value_.integer_array_value.assign(int_array_value.cbegin(), int_array_value.cend());
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER_ARRAY;
}
ParameterValue::ParameterValue(const std::vector<int64_t> & int_array_value)
{
  value_.integer_array_value = int_array_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER_ARRAY;
}
ParameterValue::ParameterValue(const std::vector<float> & double_array_value)
{
  value_.double_array_value.assign(double_array_value.cbegin(), double_array_value.cend());
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE_ARRAY;
}
ParameterValue::ParameterValue(const std::vector<double> & double_array_value)
{
  value_.double_array_value = double_array_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE_ARRAY;
}
ParameterValue::ParameterValue(const std::vector<std::string> & string_array_value)
{
  value_.string_array_value = string_array_value;
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY;
}

ParameterType ParameterValue::get_type() const {return static_cast<ParameterType>(value_.type);}
rcl_interfaces::msg::ParameterValue ParameterValue::to_value_msg() const {return value_;}
// Equality compares every field of the message, not only the one selected by the type tag. Two
// values that agree on the active field but differ elsewhere are therefore unequal.
bool ParameterValue::operator==(const ParameterValue & rhs) const {return value_ == rhs.value_;}
bool ParameterValue::operator!=(const ParameterValue & rhs) const {return value_ != rhs.value_;}

// ---- Parameter ----

Parameter::Parameter() : name_("") {}
// The value is default-constructed, so get_type() reports PARAMETER_NOT_SET until a value is
// given.
Parameter::Parameter(const std::string & name) : name_(name), value_() {}
Parameter::Parameter(const std::string & name, const ParameterValue & value) : name_(name), value_(value) {}
// The name is taken from the descriptor, not from any other field of the info.
Parameter::Parameter(const rclcpp::node_interfaces::ParameterInfo & parameter_info)
: Parameter(parameter_info.descriptor.name, parameter_info.value) {}

bool Parameter::operator==(const Parameter & rhs) const {return name_ == rhs.name_ && value_ == rhs.value_;}
bool Parameter::operator!=(const Parameter & rhs) const {return !(*this == rhs);}
ParameterType Parameter::get_type() const {return value_.get_type();}
std::string Parameter::get_type_name() const {return rclcpp::to_string(get_type());}
const std::string & Parameter::get_name() const {return name_;}
rcl_interfaces::msg::ParameterValue Parameter::get_value_message() const {return value_.to_value_msg();}
const rclcpp::ParameterValue & Parameter::get_parameter_value() const {return value_;}
// Each as_* accessor passes the matching ParameterType to get_value, so the requested type is
// fixed at compile time by which accessor is called.
bool Parameter::as_bool() const {return get_value<ParameterType::PARAMETER_BOOL>();}
int64_t Parameter::as_int() const {return get_value<ParameterType::PARAMETER_INTEGER>();}
double Parameter::as_double() const {return get_value<ParameterType::PARAMETER_DOUBLE>();}
const std::string & Parameter::as_string() const {return get_value<ParameterType::PARAMETER_STRING>();}
const std::vector<uint8_t> & Parameter::as_byte_array() const
{
  return get_value<ParameterType::PARAMETER_BYTE_ARRAY>();
}
const std::vector<bool> & Parameter::as_bool_array() const
{
  return get_value<ParameterType::PARAMETER_BOOL_ARRAY>();
}
const std::vector<int64_t> & Parameter::as_integer_array() const
{
  return get_value<ParameterType::PARAMETER_INTEGER_ARRAY>();
}
const std::vector<double> & Parameter::as_double_array() const
{
  return get_value<ParameterType::PARAMETER_DOUBLE_ARRAY>();
}
const std::vector<std::string> & Parameter::as_string_array() const
{
  return get_value<ParameterType::PARAMETER_STRING_ARRAY>();
}

// The name is copied as is, while the value goes through the checking ParameterValue constructor.
// An unknown type code in the message therefore throws std::runtime_error here.
Parameter Parameter::from_parameter_msg(const rcl_interfaces::msg::Parameter & parameter)
{
  return Parameter(parameter.name, ParameterValue(parameter.value));
}

rcl_interfaces::msg::Parameter Parameter::to_parameter_msg() const
{
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = name_;
  parameter.value = value_.to_value_msg();
  return parameter;
}

std::string Parameter::value_to_string() const {return rclcpp::to_string(value_);}

// Builds one "name": {"type": ..., "value": ...} entry. Names and values are inserted as they are,
// and the value is always a quoted string. For example, rate = 100 gives "rate": {"type":
// "integer", "value": "100"}.
std::string _to_json_dict_entry(const Parameter & param)
{
  std::stringstream ss;
  ss << "\"" << param.get_name() << "\": ";
  ss << "{\"type\": \"" << param.get_type_name() << "\", ";
  ss << "\"value\": \"" << param.value_to_string() << "\"}";
  return ss.str();
}

// This forwards to the std::to_string overload defined below, which wraps the single entry in
// braces.
std::ostream & operator<<(std::ostream & os, const rclcpp::Parameter & pv)
{
  os << std::to_string(pv);
  return os;
}

// The whole vector becomes one brace-enclosed object of entries, built by the std::to_string
// overload below.
std::ostream & operator<<(std::ostream & os, const std::vector<Parameter> & parameters)
{
  os << std::to_string(parameters);
  return os;
}

}  // namespace rclcpp

namespace std
{
std::string to_string(const rclcpp::Parameter & param)
{
  // Wraps one entry in braces, for example {"rate": {"type": "integer", "value": "100"}}.
  return "{" + rclcpp::_to_json_dict_entry(param) + "}";
}

// An empty vector gives "{}". Otherwise the entries are joined by ", " in vector order; duplicate
// names are kept and not merged.
std::string to_string(const std::vector<rclcpp::Parameter> & parameters)
{
  std::stringstream ss;
  ss << "{";
  bool first = true;
  for (const auto & pv : parameters) {
    if (first == false) {
      ss << ", ";
    } else {
      first = false;
    }
    ss << rclcpp::_to_json_dict_entry(pv);
  }
  ss << "}";
  return ss.str();
}
}  // namespace std
