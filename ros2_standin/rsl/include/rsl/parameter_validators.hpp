// Validators of ROS parameters: each takes the parameter (and its limits) and returns nothing on success or the
// reason of the refusal. Generated parameter code calls them by name (bounds, lt, one_of, ...), with the C++
// type of the value (of the elements, for arrays) as template argument.
#ifndef RSL__PARAMETER_VALIDATORS_HPP_
#define RSL__PARAMETER_VALIDATORS_HPP_

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/parameter.hpp"
#include "rsl/algorithm.hpp"
#include "tl_expected/expected.hpp"

namespace rsl
{

namespace detail
{

// Number of characters of a text parameter, else number of elements of an array parameter.
template<typename T>
std::size_t size_of(rclcpp::Parameter const & parameter)
{
  // Text parameters count characters. Any other parameter is read as std::vector<T>, so T must be
  // the element type actually stored.
  if (parameter.get_type() == rclcpp::ParameterType::PARAMETER_STRING) {
    return parameter.as_string().size();
  }
  return parameter.get_value<std::vector<T>>().size();
}

// Fails when predicate(value, limit) is false; relation is put between value and limit in the
// message. Example: lt<int> with value 7 and limit 5 gives 7 < 5, false, and the message
// "Parameter 'x' with the value 7 must be less than 5". On success the result is an empty
// expected.
template<typename T, typename Predicate>
tl::expected<void, std::string> compare(
  rclcpp::Parameter const & parameter, T const & limit, char const * relation, Predicate predicate)
{
  auto const & value = parameter.get_value<T>();
  if (!predicate(value, limit)) {
    return tl::make_unexpected(fmt::format(
        "Parameter '{}' with the value {} must be {} {}", parameter.get_name(), value, relation, limit));
  }
  return {};
}

}  // namespace detail

// Scalars.

template<typename T>
tl::expected<void, std::string> bounds(rclcpp::Parameter const & parameter, T const & lower, T const & upper)
{
  // Both ends are inclusive: for bounds [0, 10], 0 and 10 pass and 11 fails.
  auto const & value = parameter.get_value<T>();
  if (value < lower || value > upper) {
    return tl::make_unexpected(fmt::format(
        "Parameter '{}' with the value {} must be within bounds [{}, {}]", parameter.get_name(), value, lower,
        upper));
  }
  return {};
}

// Strict: a value equal to the limit is refused.
template<typename T>
tl::expected<void, std::string> lt(rclcpp::Parameter const & parameter, T const & value)
{
  return detail::compare<T>(parameter, value, "less than", [](T const & a, T const & b) {return a < b;});
}

template<typename T>
tl::expected<void, std::string> gt(rclcpp::Parameter const & parameter, T const & value)
{
  return detail::compare<T>(parameter, value, "greater than", [](T const & a, T const & b) {return a > b;});
}

// Inclusive: a value equal to the limit passes.
template<typename T>
tl::expected<void, std::string> lt_eq(rclcpp::Parameter const & parameter, T const & value)
{
  return detail::compare<T>(
    parameter, value, "less than or equal to", [](T const & a, T const & b) {return a <= b;});
}

template<typename T>
tl::expected<void, std::string> gt_eq(rclcpp::Parameter const & parameter, T const & value)
{
  return detail::compare<T>(
    parameter, value, "greater than or equal to", [](T const & a, T const & b) {return a >= b;});
}

// Linear search of the collection with contains; an empty collection refuses every value. The
// collection is printed through fmt's range formatting.
template<typename T>
tl::expected<void, std::string> one_of(rclcpp::Parameter const & parameter, std::vector<T> const & collection)
{
  auto const & value = parameter.get_value<T>();
  if (!contains(collection, value)) {
    return tl::make_unexpected(fmt::format(
        "Parameter '{}' with the value {} is not in the set {}", parameter.get_name(), value, collection));
  }
  return {};
}

// Texts and arrays.

template<typename T>
tl::expected<void, std::string> fixed_size(rclcpp::Parameter const & parameter, std::size_t size)
{
  // Works on texts and arrays alike through size_of; for a text parameter T only selects the
  // overload.
  auto const length = detail::size_of<T>(parameter);
  if (length != size) {
    return tl::make_unexpected(fmt::format(
        "Length of parameter '{}' is {} but must be equal to {}", parameter.get_name(), length, size));
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> size_gt(rclcpp::Parameter const & parameter, std::size_t size)
{
  auto const length = detail::size_of<T>(parameter);
  // Strict: size_gt with 3 refuses a length of 3 and accepts 4.
  if (length <= size) {
    return tl::make_unexpected(fmt::format(
        "Length of parameter '{}' is {} but must be greater than {}", parameter.get_name(), length, size));
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> size_lt(rclcpp::Parameter const & parameter, std::size_t size)
{
  auto const length = detail::size_of<T>(parameter);
  // Strict: size_lt with 3 accepts a length of 2 and refuses 3.
  if (length >= size) {
    return tl::make_unexpected(fmt::format(
        "Length of parameter '{}' is {} but must be less than {}", parameter.get_name(), length, size));
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> not_empty(rclcpp::Parameter const & parameter)
{
  if (detail::size_of<T>(parameter) == 0) {
    return tl::make_unexpected(fmt::format("Parameter '{}' cannot be empty", parameter.get_name()));
  }
  return {};
}

// Arrays.

template<typename T>
tl::expected<void, std::string> unique(rclcpp::Parameter const & parameter)
{
  // is_unique collects the elements in a std::set, so T needs operator<, and duplicates are judged
  // by that ordering. An empty array counts as unique.
  if (!is_unique(parameter.get_value<std::vector<T>>())) {
    return tl::make_unexpected(fmt::format(
        "Parameter '{}' must only contain unique values", parameter.get_name()));
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> subset_of(
  rclcpp::Parameter const & parameter, std::vector<T> const & valid_values)
{
  // Reports only the first entry missing from valid_values; an empty parameter array passes.
  for (auto const & value : parameter.get_value<std::vector<T>>()) {
    if (!contains(valid_values, value)) {
      return tl::make_unexpected(fmt::format(
          "Entry '{}' in parameter '{}' is not in the set {}", value, parameter.get_name(), valid_values));
    }
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> element_bounds(
  rclcpp::Parameter const & parameter, T const & lower, T const & upper)
{
  // Inclusive bounds, checked element by element; the first value outside stops the check, and an
  // empty array passes.
  for (auto const & value : parameter.get_value<std::vector<T>>()) {
    if (value < lower || value > upper) {
      return tl::make_unexpected(fmt::format(
          "Value {} in parameter '{}' must be within bounds [{}, {}]", value, parameter.get_name(), lower,
          upper));
    }
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> lower_element_bounds(rclcpp::Parameter const & parameter, T const & lower)
{
  // A value equal to lower passes; only smaller ones are refused.
  for (auto const & value : parameter.get_value<std::vector<T>>()) {
    if (value < lower) {
      return tl::make_unexpected(fmt::format(
          "Value {} in parameter '{}' must be above lower bound of {}", value, parameter.get_name(), lower));
    }
  }
  return {};
}

template<typename T>
tl::expected<void, std::string> upper_element_bounds(rclcpp::Parameter const & parameter, T const & upper)
{
  // A value equal to upper passes; only larger ones are refused.
  for (auto const & value : parameter.get_value<std::vector<T>>()) {
    if (value > upper) {
      return tl::make_unexpected(fmt::format(
          "Value {} in parameter '{}' must be below upper bound of {}", value, parameter.get_name(), upper));
    }
  }
  return {};
}

// The answer of an on-set-parameters callback for a validation result.
inline rcl_interfaces::msg::SetParametersResult to_parameter_result_msg(
  tl::expected<void, std::string> const & result)
{
  rcl_interfaces::msg::SetParametersResult msg;
  msg.successful = result.has_value();
  // On success the reason is left empty; otherwise it carries the validator's message.
  msg.reason = result.has_value() ? std::string("") : result.error();
  return msg;
}

}  // namespace rsl

#endif  // RSL__PARAMETER_VALIDATORS_HPP_
