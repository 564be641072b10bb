// A start of the plug-in against the simulated robot beside a running suite: the plug-in's on_init connects a robot
// API instance, which gives up after its two seconds of searching for the robot, and on a loaded machine a new
// participant can take longer than that to be discovered. The plug-in logs the API's text and fails; the start is
// then made again.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "rcutils/logging.h"
#include "zelvar_test/connect_retry.hpp"

namespace zelvar_hardware_test
{

// While it lives, notes whether a ROS log line carried the robot API's connect error; every line still goes to the
// output handler installed before it (restored at its end). One at a time.
class ConnectErrorWatch
{
public:
  ConnectErrorWatch()
  {
    seen_ = false;
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&handler);
  }
  ~ConnectErrorWatch() {rcutils_logging_set_output_handler(previous_);}
  ConnectErrorWatch(const ConnectErrorWatch &) = delete;
  ConnectErrorWatch & operator=(const ConnectErrorWatch &) = delete;

  bool seen() const {return seen_.load();}

private:
  static void handler(
    const rcutils_log_location_t * location, int severity, const char * name,
    rcutils_time_point_value_t timestamp, const char * format, va_list * args)
  {
    va_list copy;
    va_copy(copy, *args);
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (zelvar_test::IsConnectError(text)) {
      seen_ = true;
    }
    if (previous_ != nullptr) {
      previous_(location, severity, name, timestamp, format, args);
    }
  }

  static inline std::atomic<bool> seen_{false};
  static inline rcutils_logging_output_handler_t previous_ = nullptr;
};

// Calls `start` (which loads the description into something of its own and returns it) again while it fails after
// the plug-in logged the robot API's connect error, twice more at most; any other failure is thrown.
template<typename Start>
auto start_plugin(Start start) -> decltype(start())
{
  return zelvar_test::RetryOnConnectError(
    [&] {
      ConnectErrorWatch watch;
      try {
        return start();
      } catch (const std::exception & e) {
        if (!watch.seen()) {
          throw;
        }
        throw std::runtime_error(
          std::string("the plug-in did not start (") + zelvar_test::kConnectErrorStart + "...] logged): " + e.what());
      }
    });
}

}  // namespace zelvar_hardware_test
