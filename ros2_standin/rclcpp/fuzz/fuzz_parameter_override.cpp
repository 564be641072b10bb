// Any "-p" rule of a command line: it is taken or refused with RCLInvalidROSArgsError, nothing else.
#include <cstdint>
#include <string>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/exceptions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string rule(reinterpret_cast<const char *>(data), size);
  try {
    rclcpp::detail::parse_arguments({"prog", "--ros-args", "-p", rule});
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError &) {
  }
  try {
    rclcpp::detail::parse_parameter_value(rule);
  } catch (const std::invalid_argument &) {
  }
  return 0;
}
