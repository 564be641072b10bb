// A test that connects a robot API instance (an SDK instance, a component or a plug-in that makes one) beside a
// running suite: the API gives up after its two seconds of searching for the robot, and on a loaded machine a new
// participant can take longer than that to be discovered. The start is made again in that case only.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zelvar_test {

// The start of the robot API's text when its search for the robot gave up.
inline constexpr char kConnectErrorStart[] = "[zelvar::jmk::Robot] Failed to connect to [";

// Whether `text` is (or ends with, as a component's or a plug-in's line that passes the API's text on) the robot
// API's connect error.
inline bool IsConnectError(const std::string& text)
{
  return text.find(kConnectErrorStart) != std::string::npos;
}

// Calls `make` again while it throws the connect error, twice more at most; any other failure, and the third
// connect error, is thrown. `make` builds the whole thing it returns on each call (nothing of a failed attempt
// is kept), so a retry leaves no instance behind.
template <typename Make>
auto RetryOnConnectError(Make make) -> decltype(make())
{
  for (int attempt = 0;; ++attempt) {
    try {
      return make();
    } catch (const std::exception& e) {
      if (!IsConnectError(e.what()) || attempt >= 2) {
        throw;
      }
      std::printf("the robot API gave up searching for the robot (a loaded machine): starting again\n");
      std::fflush(stdout);
    }
  }
}

}  // namespace zelvar_test
