// SIGINT and SIGTERM shut ROS down without rclcpp's own signal handlers. Those log from inside the signal handler,
// which allocates: a signal that lands while the program is inside malloc (DDS registering its types, say) can
// deadlock the process for good. Here the handler only writes the signal's number into a pipe (async-signal-safe);
// a thread of its own reads it and calls rclcpp::shutdown().
//
// Usage, first thing in main:
//   zelvar_gripper::SignalShutdown signals;
//   const auto args = signals.InitRos(argc, argv);   // rclcpp::init without rclcpp's handlers
// A signal that comes before or during InitRos shuts ROS down as soon as it has started, so a program that is
// interrupted at any point of its start sees rclcpp::ok() false from then on. Header-only: the programs that use it
// link nothing more than rclcpp.
#ifndef ZELVAR_GRIPPER__SIGNAL_SHUTDOWN_HPP_
#define ZELVAR_GRIPPER__SIGNAL_SHUTDOWN_HPP_

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace zelvar_gripper
{

class SignalShutdown
{
public:
  // Installs the handlers of SIGINT and SIGTERM and starts the thread that answers them. One per process.
  SignalShutdown()
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe");
    }
    // The writing end never blocks the handler: a full pipe already holds a signal the thread has not read.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    read_fd_ = fds[0];
    write_fd_.store(fds[1]);
    watcher_ = std::thread([this]() {Watch();});
    struct sigaction action {};
    action.sa_handler = &SignalShutdown::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A program started with the signals blocked (its parent's mask) answers them all the same, one that came
    // before this point included: it is delivered here, before ROS starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }

  // Stops the thread. The handlers and the pipe stay to the end of the process: a signal after this point is
  // written into the pipe and nothing more, so the program still ends with its own exit code.
  ~SignalShutdown()
  {
    stop_.store(true);
    Post(kStop);  // a full pipe wakes the thread as well
    watcher_.join();
  }

  SignalShutdown(const SignalShutdown &) = delete;
  SignalShutdown & operator=(const SignalShutdown &) = delete;

  // rclcpp::init without rclcpp's signal handlers; returns the command line without its ROS arguments. Throws what
  // rclcpp::init throws (unknown ROS arguments, a bad ROS_DOMAIN_ID).
  std::vector<std::string> InitRos(int argc, char const * const * argv)
  {
    rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    // A signal before or during init: the thread's shutdown may have found nothing to shut down yet.
    if (received_.load()) {
      rclcpp::shutdown();
    }
    return rclcpp::remove_ros_arguments(argc, argv);
  }

  // Whether SIGINT or SIGTERM has come.
  bool Received() const {return received_.load();}

private:
  static constexpr char kStop = 0;

  // Set by the handler itself (a lock-free atomic: async-signal-safe), so that a signal taken on this thread
  // before InitRos is known to it, whenever the thread gets to its shutdown.
  static inline std::atomic<bool> received_{false};
  static inline std::atomic<int> write_fd_{-1};
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
    "the signal handler may only touch lock-free atomics");

  static void OnSignal(int signal_number)
  {
    const int saved_errno = errno;
    received_.store(true);
    Post(static_cast<char>(signal_number));
    errno = saved_errno;
  }

  static void Post(char byte)
  {
    const int fd = write_fd_.load();
    if (fd >= 0) {
      ssize_t written;
      do {
        written = ::write(fd, &byte, 1);
      } while (written < 0 && errno == EINTR);
    }
  }

  void Watch()
  {
    for (;;) {
      char byte = kStop;
      const ssize_t got = ::read(read_fd_, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0 || stop_.load()) {
        return;
      }
      // The handler set received_ before writing: InitRos tests it after init, so one of the two shuts ROS down.
      rclcpp::shutdown();
    }
  }

  int read_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__SIGNAL_SHUTDOWN_HPP_
