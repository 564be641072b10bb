#include "zelvar_hardware/shutdown_signal_watch.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <rclcpp/contexts/default_context.hpp>
#include <rclcpp/utilities.hpp>

namespace zelvar_hardware
{

namespace
{

std::atomic<std::uint64_t> g_signals{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counted inside a signal handler");
// The count when the handler was last put in place: every signal after it is news to every watch made since,
// also to one made after the signal (a second arm's, while the first arm's activation holds the shutdown up).
// Signals from before it went to the handler of another ROS start (rclcpp's uninstall at its shutdown dropped
// ours) or to none of ours. Written under g_mutex.
std::uint64_t g_signals_at_install = 0;

struct Chained
{
  int signum;
  struct sigaction previous;  // written only while this handler is not installed for the signal
  bool installed;
};

std::mutex g_mutex;  // the watches' count and the table below
int g_watches = 0;
Chained g_chain[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

extern "C" void count_and_forward(int signum, siginfo_t * info, void * context);

bool is_ours(const struct sigaction & action)
{
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &count_and_forward;
}

extern "C" void count_and_forward(int signum, siginfo_t * info, void * context)
{
  const int saved_errno = errno;
  g_signals.fetch_add(1, std::memory_order_relaxed);
  for (const auto & c : g_chain) {
    if (c.signum != signum) {
      continue;
    }
    const struct sigaction & previous = c.previous;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr && !is_ours(previous)) {
        previous.sa_sigaction(signum, info, context);
      }
    } else if (previous.sa_handler == SIG_DFL) {
      // What the signal would have done without us.
      ::signal(signum, SIG_DFL);
      ::raise(signum);
    } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(signum);
    }
  }
  errno = saved_errno;
}

// The signals after which rclcpp's handlers shut the default context down.
bool answered_by_rclcpp(int signum)
{
  if (!rclcpp::signal_handlers_installed() ||
    !rclcpp::contexts::get_global_default_context()->get_init_options().shutdown_on_signal)
  {
    return false;
  }
  switch (rclcpp::get_current_signal_handler_options()) {
    case rclcpp::SignalHandlerOptions::All: return true;
    case rclcpp::SignalHandlerOptions::SigInt: return signum == SIGINT;
    case rclcpp::SignalHandlerOptions::SigTerm: return signum == SIGTERM;
    default: return false;
  }
}

}  // namespace

ShutdownSignalWatch::ShutdownSignalWatch()
: counted_from_(0), watching_(false)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_watches;
  bool put_in_place = false;
  for (auto & c : g_chain) {
    struct sigaction current {};
    if (!answered_by_rclcpp(c.signum) || ::sigaction(c.signum, nullptr, &current) != 0) {
      continue;
    }
    if (!is_ours(current)) {
      // In front of whatever handles it now (rclcpp's), with that handler's mask and flags.
      c.previous = current;
      struct sigaction action = current;
      action.sa_flags = current.sa_flags | SA_SIGINFO;
      action.sa_sigaction = &count_and_forward;
      // Taken before the handler is in: a signal right after it counts.
      const std::uint64_t before = g_signals.load();
      if (::sigaction(c.signum, &action, nullptr) != 0) {
        continue;
      }
      if (!put_in_place) {
        g_signals_at_install = before;
        put_in_place = true;
      }
    }
    c.installed = true;
    watching_ = true;
  }
  // Without a handler of ours in place no signal is counted for this watch.
  counted_from_ = watching_ ? g_signals_at_install : g_signals.load();
}

ShutdownSignalWatch::~ShutdownSignalWatch()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_watches > 0) {
    return;
  }
  for (auto & c : g_chain) {
    struct sigaction current {};
    if (c.installed && ::sigaction(c.signum, nullptr, &current) == 0 && is_ours(current)) {
      ::sigaction(c.signum, &c.previous, nullptr);
    }
    c.installed = false;
  }
}

bool ShutdownSignalWatch::signalled() const
{
  return g_signals.load() != counted_from_;
}

}  // namespace zelvar_hardware
