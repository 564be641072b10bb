// Tells a wait of the plug-in that a Ctrl-C came, even while ROS cannot shut down yet.
//
// A context's shutdown runs the pre-shutdown callbacks first, while rclcpp::ok() is still true and before any
// on-shutdown callback. The controller manager's pre-shutdown callback finalizes every hardware component, and that
// waits for a component transition under way on another thread: an activation requested through
// ~/set_hardware_component_state runs under the same resource-manager lock. So a wait inside that activation that
// watches only rclcpp::ok() or the on-shutdown callbacks hears of the Ctrl-C only after it has ended by itself, and
// a pre-shutdown callback of our own may be run after the controller manager's, which is blocked on us.
//
// The signal itself is the one thing that reaches the plug-in first. While a watch exists, a handler sits in front
// of rclcpp's for each signal that rclcpp's handlers answer by shutting the default context down (SIGINT and/or
// SIGTERM, as rclcpp::init installed them); it only counts the signal (async-signal-safe) and hands it on to
// rclcpp's handler unchanged. Nothing is installed when rclcpp installed no handlers or the default context is
// not shut down on a signal: the program then handles its signals itself, and a signal means no shutdown.
// rclcpp's own uninstall (at rclcpp::shutdown of the default context) puts back what it found before it, which
// drops this handler too; the last watch to go takes its handler out only where it is still the one installed.
#ifndef ZELVAR_HARDWARE__SHUTDOWN_SIGNAL_WATCH_HPP_
#define ZELVAR_HARDWARE__SHUTDOWN_SIGNAL_WATCH_HPP_

#include <cstdint>

namespace zelvar_hardware
{

class ShutdownSignalWatch
{
public:
  ShutdownSignalWatch();
  ~ShutdownSignalWatch();
  ShutdownSignalWatch(const ShutdownSignalWatch &) = delete;
  ShutdownSignalWatch & operator=(const ShutdownSignalWatch &) = delete;

  // Whether a signal that shuts ROS down has come since the handler this watch relies on was put in place, also
  // one from before this watch was made (the shutdown may still be waiting for its pre-shutdown callbacks, such as
  // the controller manager's, held up by another arm's activation).
  bool signalled() const;

  // Whether this watch's handler is in front of rclcpp's for at least one signal.
  bool watching() const {return watching_;}

private:
  std::uint64_t counted_from_;  // the count of signals from which on they are news to this watch
  bool watching_;
};

}  // namespace zelvar_hardware

#endif  // ZELVAR_HARDWARE__SHUTDOWN_SIGNAL_WATCH_HPP_
