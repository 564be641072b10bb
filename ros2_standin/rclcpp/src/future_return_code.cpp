/*
 * Turns a FutureReturnCode into its name and numeric value, both for to_string and for stream
 * output, which calls to_string.
 */
#include "rclcpp/future_return_code.hpp"

namespace rclcpp
{

std::ostream & operator<<(std::ostream & os, const FutureReturnCode & future_return_code)
{
  return os << to_string(future_return_code);
}

std::string to_string(const FutureReturnCode & future_return_code)
{
  switch (future_return_code) {
    case FutureReturnCode::SUCCESS: return "SUCCESS (0)";
    case FutureReturnCode::INTERRUPTED: return "INTERRUPTED (1)";
    case FutureReturnCode::TIMEOUT: return "TIMEOUT (2)";
  }
  // Reached for a value outside the listed enumerators.
  return "UNKNOWN";
}

}  // namespace rclcpp
