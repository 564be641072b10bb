// What the end-to-end tests share: bounded waits and the package's example description, set up for the loopback
// network and a MoveL directory of the test's own.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "zelvar_test/required_env.hpp"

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

// The text of the package's example description, from the file ZELVAR_HARDWARE_URDF names (ctest sets it to the
// copy in the source tree, the benchmarks to the installed copy); throws when it cannot be read.
inline std::string description_text()
{
  const std::string path = zelvar_test::RequiredEnv("ZELVAR_HARDWARE_URDF");
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read the example description " + path);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string example_description(const std::string & movel_dir)
{
  return std::regex_replace(
    description_text(), std::regex("</hardware>"),
    "<param name=\"network_interface\">lo</param><param name=\"movel_dir\">" + movel_dir +
    "</param></hardware>");
}

}  // namespace zelvar_hardware_test
