/*
 * Declares the process-wide entry points: initialisation and installing or removing signal
 * handlers. It also covers stripping ROS arguments from a command line, checking and shutting down
 * a context, shutdown callbacks and a sleep tied to a context.
 */
#ifndef RCLCPP__UTILITIES_HPP_
#define RCLCPP__UTILITIES_HPP_

#include <chrono>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp
{

// Which of SIGINT and SIGTERM get handlers: both, one of them, or neither.
enum class SignalHandlerOptions
{
  All,
  SigInt,
  SigTerm,
  None,
};

// Initialises the global default context; installs the SIGINT/SIGTERM handlers that shut it down.
void init(int argc, char const * const * argv, const InitOptions & init_options = InitOptions(),
  SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

bool install_signal_handlers(SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);
bool signal_handlers_installed();
SignalHandlerOptions get_current_signal_handler_options();
bool uninstall_signal_handlers();

// Also initialises, taking the same InitOptions as init.
std::vector<std::string> init_and_remove_ros_arguments(int argc, char const * const * argv,
  const InitOptions & init_options = InitOptions());
std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv);

bool ok(rclcpp::Context::SharedPtr context = nullptr);
bool is_initialized(rclcpp::Context::SharedPtr context = nullptr);

bool shutdown(rclcpp::Context::SharedPtr context = nullptr,
  const std::string & reason = "user called rclcpp::shutdown()");

void on_shutdown(std::function<void()> callback, rclcpp::Context::SharedPtr context = nullptr);

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, rclcpp::Context::SharedPtr context = nullptr);

}  // namespace rclcpp

#endif  // RCLCPP__UTILITIES_HPP_
