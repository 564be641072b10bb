// What the checker programs share: bounded waits that spin the checker's executor, a run that ends cleanly on
// SIGINT, and value comparisons.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"
#include "zelvar_system_tests/sim_report.hpp"

namespace zelvar_system_tests
{

// Spins the executor (made once, with the checker's node) until the condition holds or the bound passes; false
// when it did not hold in time (or ROS shut down). An executor made before stays usable after a SIGINT, where the
// free rclcpp::spin_some(node) would make a new one and throw.
inline bool SpinUntil(
  rclcpp::Executor & executor, const std::function<bool()> & condition, std::chrono::milliseconds bound)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline || !rclcpp::ok()) {
      return false;
    }
    executor.spin_some();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs a checker's work and returns its exit code. A SIGINT can shut ROS down at any point, also while the checker
// makes its node, entities or executor, which rclcpp then refuses with an exception: the run ends with a line and
// exit code 1, never with an abort.
inline int RunChecker(const char * program, const std::function<int()> & work)
{
  try {
    return work();
  } catch (const std::exception & e) {
    std::printf("%s: %s%s\n", program, rclcpp::ok() ? "" : "interrupted: ", e.what());
    std::fflush(stdout);
    return 1;
  }
}

// Every entry within the tolerance of its partner (and of one size).
inline bool Near(const std::vector<double> & a, const std::vector<double> & b, double tolerance)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) {
      return false;
    }
  }
  return true;
}

// "[a, b, ...]" with four significant digits.
inline std::string Join(const std::vector<double> & values)
{
  std::ostringstream out;
  out.precision(4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i == 0 ? "" : ", ") << values[i];
  }
  return "[" + out.str() + "]";
}

// Reads the command line from args[first] on: "--name value" into the string the table gives for the name, a
// flag into its bool. False on anything else.
inline bool ReadOptions(
  const std::vector<std::string> & args, std::size_t first, const std::map<std::string, std::string *> & values,
  const std::map<std::string, bool *> & flags = {})
{
  for (std::size_t i = first; i < args.size(); ++i) {
    const auto value = values.find(args[i]);
    const auto flag = flags.find(args[i]);
    if (value != values.end() && i + 1 < args.size()) {
      *value->second = args[++i];
    } else if (flag != flags.end()) {
      *flag->second = true;
    } else {
      return false;
    }
  }
  return true;
}

// Runs one check and prints "[ok] <what>" or "[FAILED] <what>"; returns its result.
inline bool Check(const char * what, const std::function<bool()> & check)
{
  const bool ok = check();
  std::printf("[%s] %s\n", ok ? "ok" : "FAILED", what);
  std::fflush(stdout);
  return ok;
}

// Prints why a check failed; returns false.
inline bool Fail(const std::string & why)
{
  std::printf("  %s\n", why.c_str());
  return false;
}

// "/" + the serial number with every '-' replaced by '_': the prefix of the controllers' topics.
inline std::string TopicPrefix(std::string serial)
{
  std::replace(serial.begin(), serial.end(), '-', '_');
  return "/" + serial;
}

// Sets a digital output high on the GPIO controller's topic until the robot reports it high (the controller's
// subscription may still be matching); false when it did not within the bound.
inline bool DigitalOutputReaches(
  rclcpp::Executor & executor, const rclcpp::Publisher<zelvar_msgs::msg::GPIOStates>::SharedPtr & outputs,
  const std::string & sim_output, uint32_t pin, std::chrono::milliseconds bound)
{
  zelvar_msgs::msg::GPIOStates command;
  command.states.resize(1);
  command.states[0].pin = pin;
  command.states[0].state = true;
  return SpinUntil(executor, [&] {
             outputs->publish(command);
             auto robot = LastSimReport(sim_output);
             return robot && robot->digital_outputs[pin];
           }, bound);
}

}  // namespace zelvar_system_tests
