// What the end-to-end tests share: bounded waits and the package's example description, set up for the loopback
// network and a MoveL directory of the test's own.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace zelvar_hardware_test
{

const std::string kSerial = "Tavin4-000123";
const std::string kPrefix = "Tavin4-000123_";

inline bool wait_until(const std::function<bool()> & condition, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string example_description(const std::string & movel_dir)
{
  std::ifstream in(ZELVAR_HARDWARE_URDF);
  std::stringstream s;
  s << in.rdbuf();
  return std::regex_replace(
    s.str(), std::regex("</hardware>"),
    "<param name=\"network_interface\">lo</param><param name=\"movel_dir\">" + movel_dir +
    "</param></hardware>");
}

}  // namespace zelvar_hardware_test
