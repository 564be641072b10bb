// Logging set up by init and torn down by the last shutdown: a handler installed before init stops seeing lines,
// one installed after init sees them, a second context warns, and the console handler is back at the end.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"

namespace
{

std::vector<std::string> g_lines;

void capture(const rcutils_log_location_t *, int, const char *, rcutils_time_point_value_t, const char * format,
  va_list * args)
{
  char buffer[512];
  va_list copy;
  va_copy(copy, *args);
  std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  g_lines.push_back(buffer);
}

size_t count(const std::string & text)
{
  size_t n = 0;
  for (const auto & line : g_lines) {
    n += line.find(text) != std::string::npos;
  }
  return n;
}

TEST(LoggingSetup, InitReplacesTheHandlerAndTheLastShutdownRestoresTheConsole)
{
  g_lines.clear();
  rcutils_logging_set_output_handler(capture);
  rclcpp::init(0, nullptr);
  const auto rclcpp_handler = rcutils_logging_get_output_handler();
  EXPECT_NE(rclcpp_handler, &capture);
  EXPECT_NE(rclcpp_handler, &rcutils_logging_console_output_handler);
  RCLCPP_INFO(rclcpp::get_logger("test"), "before the capture");
  EXPECT_EQ(count("before the capture"), 0u);

  // A second context while logging is set up: a warning, and the handler stays.
  rcutils_logging_set_output_handler(capture);
  auto second = std::make_shared<rclcpp::Context>();
  second->init(0, nullptr);
  EXPECT_EQ(count("logging was initialized more than once"), 1u);
  EXPECT_EQ(rcutils_logging_get_output_handler(), &capture);
  RCLCPP_INFO(rclcpp::get_logger("test"), "after the capture");
  EXPECT_EQ(count("after the capture"), 1u);

  // One of two shuts down: logging stays as it is; the last one restores the console.
  second->shutdown("test");
  EXPECT_EQ(rcutils_logging_get_output_handler(), &capture);
  rclcpp::shutdown();
  EXPECT_EQ(rcutils_logging_get_output_handler(), &rcutils_logging_console_output_handler);

  // A shutdown that finds the context shut down already releases nothing twice; init again sets up again.
  EXPECT_FALSE(second->shutdown("again"));
  rclcpp::init(0, nullptr);
  EXPECT_EQ(rcutils_logging_get_output_handler(), rclcpp_handler);
  EXPECT_EQ(count("logging was initialized more than once"), 1u);
  rclcpp::shutdown();
  EXPECT_EQ(rcutils_logging_get_output_handler(), &rcutils_logging_console_output_handler);
}

TEST(LoggingSetup, AContextWithoutLoggingLeavesTheHandlerAlone)
{
  rcutils_logging_set_output_handler(capture);
  auto context = std::make_shared<rclcpp::Context>();
  rclcpp::InitOptions options;
  options.auto_initialize_logging(false);
  context->init(0, nullptr, options);
  EXPECT_EQ(rcutils_logging_get_output_handler(), &capture);
  context->shutdown("test");
  EXPECT_EQ(rcutils_logging_get_output_handler(), &capture);
  rcutils_logging_set_output_handler(rcutils_logging_console_output_handler);
}

}  // namespace
