/*
 * Runs a caller's per-cycle function once every millisecond on its own thread, which first tries
 * SCHED_FIFO at priority 80. After 1000 unmeasured warm-up cycles it records, for seconds × 1000
 * cycles, how late each cycle woke, how long the work took and the total from deadline to end, and
 * it counts cycles whose total exceeded one period. Resident memory and the one-minute load are
 * read just before and just after the measured part. SoakCounters turns a result into named
 * percentile and summary figures, and SoakLabel names the policy and length. TakeSoakArguments
 * strips two soak options from argv, and BesideThisProgram resolves a file next to the running
 * executable.
 */
#include "zelvar_sim/soak_loop.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zelvar_sim {

namespace {

constexpr int64_t kPeriodNs = 1000000;
constexpr int kLoopPriority = 80;
constexpr std::size_t kWarmUpCycles = 1000;

int64_t MonotonicNs()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The deadline is absolute, so time spent in cycle does not push later wake-ups back.
// clock_nanosleep returns its error number instead of setting errno, so a signal (EINTR) just
// restarts the same sleep.
void SleepUntil(int64_t deadline)
{
  const timespec d{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) == EINTR) {
  }
}

// Resident memory of this process in kB (VmRSS).
long ResidentKb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 tests only for the prefix. atol skips the spaces after "VmRSS:" and
    // stops at " kB". The function returns -1 if the file cannot be read or has no such line.
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// The machine's one-minute load average: the figures of a shared machine are read against it.
double LoadAverage()
{
  std::ifstream loadavg("/proc/loadavg");
  double load = -1.0;
  // The first field of /proc/loadavg is the one-minute average. If the read fails, load keeps -1.
  loadavg >> load;
  return load;
}

// Nearest-rank percentiles of one series, in microseconds.
void AddPercentiles(std::vector<std::pair<std::string, double>>& counters, std::vector<int32_t> ns,
                    const std::string& name)
{
  if (ns.empty()) {
    return;
  }
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    // Nearest rank: the index is ceil(q × n) − 1, and min keeps rounding from passing the last
    // element. With n = 10, p50 takes index 4 and both p99 and p999 take index 9. Dividing
    // nanoseconds by 1000 gives microseconds.
    const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ns.size()))) - 1;
    return static_cast<double>(ns[std::min(i, ns.size() - 1)]) / 1000.0;
  };
  counters.emplace_back(name + "_p50_us", at(0.50));
  counters.emplace_back(name + "_p99_us", at(0.99));
  counters.emplace_back(name + "_p999_us", at(0.999));
  counters.emplace_back(name + "_max_us", static_cast<double>(ns.back()) / 1000.0);
}

}  // namespace

SoakResult RunSoakLoop(int seconds, const std::function<void(std::size_t)>& cycle)
{
  SoakResult r;
  r.seconds = seconds;
  // A negative seconds gives zero cycles. Only the warm-up then runs, the vectors stay empty and
  // SoakCounters emits no percentiles.
  const std::size_t cycles = static_cast<std::size_t>(std::max(seconds, 0)) * 1000;
  // Sized before the loop, so that recording a cycle never allocates.
  r.lateness_ns.resize(cycles);
  r.work_ns.resize(cycles);
  r.cycle_ns.resize(cycles);
  // The scheduling change applies only to this thread. r is captured by reference and read by the
  // caller only after the join.
  std::thread loop([&] {
    sched_param p{};
    p.sched_priority = kLoopPriority;
    // If the policy cannot be set, realtime is false and the loop still runs under the default
    // policy.
    r.realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    int64_t deadline = MonotonicNs();
    std::size_t n = 0;
    // n keeps counting from the warm-up into the measured cycles, so cycle sees one continuous
    // index and the first measured call gets 1000.
    for (; n < kWarmUpCycles; ++n) {
      deadline += kPeriodNs;
      SleepUntil(deadline);
      cycle(n);
    }
    r.rss_start_kb = ResidentKb();
    r.load_start = LoadAverage();
    for (std::size_t i = 0; i < cycles; ++i, ++n) {
      deadline += kPeriodNs;
      SleepUntil(deadline);
      const int64_t start = MonotonicNs();
      cycle(n);
      const int64_t end = MonotonicNs();
      // Example: woken 300 µs after the deadline with 800 µs of work gives lateness 300000, work
      // 800000 and cycle 1100000 ns. That is more than one period, so it counts as missed. The
      // int32_t casts hold values up to about 2.1 s.
      r.lateness_ns[i] = static_cast<int32_t>(start - deadline);
      r.work_ns[i] = static_cast<int32_t>(end - start);
      r.cycle_ns[i] = static_cast<int32_t>(end - deadline);
      if (end - deadline > kPeriodNs) {
        ++r.missed;
      }
    }
    r.rss_end_kb = ResidentKb();
    r.load_end = LoadAverage();
  });
  loop.join();
  return r;
}

std::vector<std::pair<std::string, double>> SoakCounters(const SoakResult& result)
{
  std::vector<std::pair<std::string, double>> counters;
  AddPercentiles(counters, result.lateness_ns, "lateness");
  AddPercentiles(counters, result.work_ns, "work");
  AddPercentiles(counters, result.cycle_ns, "cycle");
  // Taken from the vector's size, so it is the requested seconds × 1000 and does not include the
  // warm-up.
  counters.emplace_back("cycles", static_cast<double>(result.cycle_ns.size()));
  counters.emplace_back("missed_deadlines", static_cast<double>(result.missed));
  counters.emplace_back("rss_start_kB", static_cast<double>(result.rss_start_kb));
  counters.emplace_back("rss_end_kB", static_cast<double>(result.rss_end_kb));
  counters.emplace_back("load1_start", result.load_start);
  counters.emplace_back("load1_end", result.load_end);
  return counters;
}

std::string SoakLabel(const SoakResult& result)
{
  // Gives, for example, "loop SCHED_FIFO 80, 60 s" when the policy took, or "loop SCHED_OTHER, 60
  // s" when it did not.
  return std::string(result.realtime ? "loop SCHED_FIFO 80" : "loop SCHED_OTHER") + ", " +
         std::to_string(result.seconds) + " s";
}

// argv[0] is always kept. Every argument not taken is returned in its original order, as pointers
// into argv. seconds is clamped to at least 1, so a non-numeric value (atoi 0) gives 1. If an
// option is absent, seconds or robot keeps the value it came with.
std::vector<char*> TakeSoakArguments(int argc, char** argv, int& seconds, std::string& robot)
{
  const std::string seconds_option = "--soak_seconds=";
  const std::string robot_option = "--robot=";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg.rfind(seconds_option, 0) == 0) {
      seconds = std::max(1, std::atoi(arg.c_str() + seconds_option.size()));
    } else if (i > 0 && arg.rfind(robot_option, 0) == 0) {
      robot = arg.substr(robot_option.size());
    } else {
      rest.push_back(argv[i]);
    }
  }
  return rest;
}

std::string BesideThisProgram(const std::string& name)
{
  std::error_code error;
  // If the link cannot be read, name is returned unchanged and so resolves against the working
  // directory.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? name : (self.parent_path() / name).string();
}

}  // namespace zelvar_sim
