/*
 * Wraps named loggers over rcutils logging. A child's name is the parent's name, a dot, and the
 * suffix. Levels are set and read in rcutils by that name. An unnamed logger yields unnamed
 * children and ignores set_level.
 */
#include <stdexcept>
#include <string>

#include "rclcpp/logger.hpp"
#include "rcutils/error_handling.h"

namespace rclcpp
{

Logger get_logger(const std::string & name) {return Logger(name);}

Logger Logger::get_child(const std::string & suffix)
{
  if (!name_) {
    return Logger();
  }
  return Logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level)
{
  if (!name_) {
    return;
  }
  rcutils_ret_t ret = rcutils_logging_set_logger_level(get_name(), static_cast<int>(level));
  if (ret != RCUTILS_RET_OK) {
    // The rcutils error text is copied before the error state is reset.
    std::string msg = rcutils_get_error_string().str;
    rcutils_reset_error();
    throw std::runtime_error("Couldn't set logger level: " + msg);
  }
}

Logger::Level Logger::get_effective_level() const
{
  return static_cast<Level>(rcutils_logging_get_logger_effective_level(name_ ? get_name() : ""));
}

}  // namespace rclcpp
