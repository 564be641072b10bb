/*
 * Holds one parameter value of any ROS 2 parameter type inside an rcl_interfaces ParameterValue
 * message, whose type field tells which member is live. The constructor overload chosen by the C++
 * argument type decides the value. get<enum>() checks the type field and throws
 * ParameterTypeException on a mismatch, and get<C++ type>() maps a C++ type onto one of those enum
 * overloads. The references returned point into this object, so they become invalid once it is
 * destroyed or assigned.
 */
#ifndef RCLCPP__PARAMETER_VALUE_HPP_
#define RCLCPP__PARAMETER_VALUE_HPP_

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"

namespace rclcpp
{

// The values equal the message constants and the underlying type is uint8_t, so casting between
// this enum and the message's type byte keeps its meaning.
enum ParameterType : uint8_t
{
  PARAMETER_NOT_SET = rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET,
  PARAMETER_BOOL = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL,
  PARAMETER_INTEGER = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER,
  PARAMETER_DOUBLE = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE,
  PARAMETER_STRING = rcl_interfaces::msg::ParameterType::PARAMETER_STRING,
  PARAMETER_BYTE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BYTE_ARRAY,
  PARAMETER_BOOL_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL_ARRAY,
  PARAMETER_INTEGER_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER_ARRAY,
  PARAMETER_DOUBLE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE_ARRAY,
  PARAMETER_STRING_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY,
};

// "not set", "bool", "integer", "double", "string", "byte_array", ... as ROS 2 prints them.
std::string to_string(ParameterType type);
std::ostream & operator<<(std::ostream & os, ParameterType type);

// Thrown when a parameter value is read as a type it does not hold.
class ParameterTypeException : public std::runtime_error
{
public:
  // Example message: reading an integer value as a string gives "expected [string] got [integer]".
  ParameterTypeException(ParameterType expected, ParameterType actual)
  : std::runtime_error("expected [" + rclcpp::to_string(expected) + "] got [" + rclcpp::to_string(actual) + "]")
  {}
};

class ParameterValue
{
public:
  ParameterValue();
  explicit ParameterValue(const rcl_interfaces::msg::ParameterValue & value);
  explicit ParameterValue(const bool bool_value);
  // The int and float overloads stop literals such as 5 or 2.5f from being ambiguous among the
  // bool, int64_t and double constructors, since each of those would otherwise need a conversion
  // of equal rank.
  explicit ParameterValue(const int int_value);
  explicit ParameterValue(const int64_t int_value);
  explicit ParameterValue(const float double_value);
  explicit ParameterValue(const double double_value);
  explicit ParameterValue(const std::string & string_value);
  // Without this overload, a string literal would pick the bool constructor, because
  // pointer-to-bool is a standard conversion while std::string needs a user-defined one.
  explicit ParameterValue(const char * string_value);
  explicit ParameterValue(const std::vector<uint8_t> & byte_array_value);
  explicit ParameterValue(const std::vector<bool> & bool_array_value);
  // Vector types do not convert into one another, so std::vector<int> and std::vector<float> need
  // their own overloads; their getters still return the int64_t and double vectors.
  explicit ParameterValue(const std::vector<int> & int_array_value);
  explicit ParameterValue(const std::vector<int64_t> & int_array_value);
  explicit ParameterValue(const std::vector<float> & double_array_value);
  explicit ParameterValue(const std::vector<double> & double_array_value);
  explicit ParameterValue(const std::vector<std::string> & string_array_value);

  ParameterType get_type() const;
  rcl_interfaces::msg::ParameterValue to_value_msg() const;

  bool operator==(const ParameterValue & rhs) const;
  bool operator!=(const ParameterValue & rhs) const;

// Each expansion defines get<ENUM>(), enabled only for that one enum value. It compares
// value_.type with ENUM and returns a reference to the matching message field.
#define RCLCPP_PARAMETER_VALUE_GET_(ENUM, TYPE, FIELD) \
  template<ParameterType type> \
  constexpr typename std::enable_if<type == ENUM, const TYPE &>::type \
  get() const \
  { \
    if (value_.type != ENUM) { \
      throw ParameterTypeException(ENUM, get_type()); \
    } \
    return value_.FIELD; \
  }
  // There is no expansion for PARAMETER_NOT_SET, so get<PARAMETER_NOT_SET>() does not compile.
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_BOOL, bool, bool_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_INTEGER, int64_t, integer_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_DOUBLE, double, double_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_STRING, std::string, string_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_BYTE_ARRAY, std::vector<uint8_t>, byte_array_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_BOOL_ARRAY, std::vector<bool>, bool_array_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_INTEGER_ARRAY, std::vector<int64_t>, integer_array_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_DOUBLE_ARRAY, std::vector<double>, double_array_value)
  RCLCPP_PARAMETER_VALUE_GET_(ParameterType::PARAMETER_STRING_ARRAY, std::vector<std::string>,
    string_array_value)
#undef RCLCPP_PARAMETER_VALUE_GET_

  // By C++ type: bool, any other integral type (as int64), floating point (as double), text, and the vectors.
  template<typename type>
  constexpr typename std::enable_if<std::is_same<type, bool>::value, const bool &>::type
  get() const {return get<ParameterType::PARAMETER_BOOL>();}

  // Any integral type but bool, including char and uint64_t, reads as const int64_t &. For
  // example, get<int>() on an integer value 3 yields int64_t 3, which the caller narrows.
  template<typename type>
  constexpr typename std::enable_if<
    std::is_integral<type>::value && !std::is_same<type, bool>::value, const int64_t &>::type
  get() const {return get<ParameterType::PARAMETER_INTEGER>();}

  // float reads the double as well.
  template<typename type>
  constexpr typename std::enable_if<std::is_floating_point<type>::value, const double &>::type
  get() const {return get<ParameterType::PARAMETER_DOUBLE>();}

  // Any type convertible to std::string, such as const char *, reads the string.
  template<typename type>
  constexpr typename std::enable_if<std::is_convertible<type, std::string>::value, const std::string &>::type
  get() const {return get<ParameterType::PARAMETER_STRING>();}

  // The array overloads each match only their own vector type, or a class converting to it, since
  // vectors of different element types do not convert.
  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<uint8_t> &>::value, const std::vector<uint8_t> &>::type
  get() const {return get<ParameterType::PARAMETER_BYTE_ARRAY>();}

  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<bool> &>::value, const std::vector<bool> &>::type
  get() const {return get<ParameterType::PARAMETER_BOOL_ARRAY>();}

  // std::vector<int> reads the int64_t array, with no element conversion.
  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<int> &>::value, const std::vector<int64_t> &>::type
  get() const {return get<ParameterType::PARAMETER_INTEGER_ARRAY>();}

  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<int64_t> &>::value, const std::vector<int64_t> &>::type
  get() const {return get<ParameterType::PARAMETER_INTEGER_ARRAY>();}

  // std::vector<float> reads the double array.
  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<float> &>::value, const std::vector<double> &>::type
  get() const {return get<ParameterType::PARAMETER_DOUBLE_ARRAY>();}

  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<double> &>::value, const std::vector<double> &>::type
  get() const {return get<ParameterType::PARAMETER_DOUBLE_ARRAY>();}

  template<typename type>
  constexpr typename std::enable_if<
    std::is_convertible<type, const std::vector<std::string> &>::value, const std::vector<std::string> &>::type
  get() const {return get<ParameterType::PARAMETER_STRING_ARRAY>();}

private:
  // The message is the only state. Its type field decides what every get may return.
  rcl_interfaces::msg::ParameterValue value_;
};

std::string to_string(const ParameterValue & type);

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_VALUE_HPP_
