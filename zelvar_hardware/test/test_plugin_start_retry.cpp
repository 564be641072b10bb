// The end-to-end tests' start of the plug-in: made again only when it failed after the plug-in logged the robot
// API's connect error, three times at most; every log line still reaches the handler installed before, which is
// back once the start is over.
#include <gtest/gtest.h>

#include <cstdarg>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_start_retry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"

namespace
{

const char kConnectError[] =
  "[zelvar::jmk::Robot] Failed to connect to [Tavin4-000123]. Please check that: a) Remote mode (Ethernet) is "
  "enabled on the target robot";

int lines_seen = 0;

void counting_handler(
  const rcutils_log_location_t *, int, const char *, rcutils_time_point_value_t, const char *, va_list *)
{
  ++lines_seen;
}

struct Case
{
  const char * name;
  std::vector<bool> logs_connect_error;  // per attempt: logs the API's text before it fails
  int succeeds_at;                       // the attempt that returns (0: none does)
  int calls;
  bool thrown;
};

TEST(PluginStartRetry, AStartIsMadeAgainOnlyAfterTheConnectErrorWasLogged)
{
  const std::vector<Case> cases = {
    {"connects at once", {false}, 1, 1, false},
    {"connect error, then connects", {true, false}, 2, 2, false},
    {"another failure", {false, false}, 0, 1, true},
    {"connect error three times", {true, true, true, false}, 0, 3, true},
    {"connect error, then another failure", {true, false, false}, 0, 2, true},
  };
  const auto before = rcutils_logging_get_output_handler();
  rcutils_logging_set_output_handler(&counting_handler);
  for (const Case & c : cases) {
    lines_seen = 0;
    int calls = 0;
    int logged = 0;
    bool thrown = false;
    try {
      const int value = zelvar_hardware_test::start_plugin(
        [&] {
          ++calls;
          if (calls == c.succeeds_at) {
            return calls;
          }
          if (c.logs_connect_error.at(static_cast<size_t>(calls - 1))) {
            RCLCPP_FATAL(rclcpp::get_logger("ZelvarHardwareInterface"), "%s", kConnectError);
            ++logged;
          }
          throw std::runtime_error("Wrong state or command interface configuration.");
        });
      EXPECT_EQ(value, c.succeeds_at) << c.name;
    } catch (const std::runtime_error & e) {
      thrown = true;
      EXPECT_NE(std::string(e.what()).find("Wrong state or command interface configuration."), std::string::npos)
        << c.name << ": " << e.what();
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(thrown, c.thrown) << c.name;
    EXPECT_EQ(lines_seen, logged) << c.name << ": every line reaches the handler installed before";
    EXPECT_EQ(rcutils_logging_get_output_handler(), &counting_handler) << c.name;
  }
  rcutils_logging_set_output_handler(before);
}

}  // namespace
