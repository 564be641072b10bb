// Soak: a 1 kHz control loop of the robot API against the simulated robot in another process, for minutes. Each
// cycle sleeps to its deadline on an absolute schedule, reads the states and streams one joint position command
// (RT_JOINT_POSITION, holding the pose it started from). Reported, in microseconds: lateness (deadline to the
// cycle's start), work (states read and command sent), cycle (deadline to the end of the work) at p50, p99, p99.9
// and max; missed deadlines (cycles whose work ended after the next deadline); the robot's timeliness counter
// (1 ms slots in which the robot received no command, as the robot process counts them); resident memory of this
// process at the start and the end of the loop.
//
//   netns_run.sh bench_soak [--soak_seconds=N] [--robot=PROGRAM]   (default 600 s; the loop thread runs at
//   SCHED_FIFO 80 where allowed)
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/jmk/robot.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_test/private_network.hpp"

namespace {

constexpr std::int64_t kPeriodNs = 1000000;
constexpr int kLoopPriority = 80;
int g_seconds = 600;
std::string g_robot = ZELVAR_SOAK_ROBOT;

std::int64_t MonotonicNs()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Resident memory of this process in kB (VmRSS).
long ResidentKb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

void Percentiles(benchmark::State& state, std::vector<std::int32_t> ns, const std::string& name)
{
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ns.size()))) - 1;
    return static_cast<double>(ns[std::min(i, ns.size() - 1)]) / 1000.0;
  };
  state.counters[name + "_p50_us"] = at(0.50);
  state.counters[name + "_p99_us"] = at(0.99);
  state.counters[name + "_p999_us"] = at(0.999);
  state.counters[name + "_max_us"] = static_cast<double>(ns.back()) / 1000.0;
}

void BM_Soak1kHz(benchmark::State& state)
{
  const std::string report = "/tmp/zelvar_soak_robot_" + std::to_string(::getpid());
  zelvar_sim::SimProcessOptions options;
  options.serial = "Tavin4-000123";
  options.program = g_robot;
  options.extra_args = {"--enabled", "--count-late-commands", "--report", report};
  auto process = std::make_unique<zelvar_sim::SimProcess>(options);
  auto robot = std::make_unique<zelvar::jmk::Robot>(options.serial, std::vector<std::string>{}, false);
  robot->SwitchMode(zelvar::jmk::RT_JOINT_POSITION);
  const std::vector<double> hold = robot->states().q;
  const std::vector<double> zeros(hold.size(), 0.0);

  const std::size_t cycles = static_cast<std::size_t>(g_seconds) * 1000;
  std::vector<std::int32_t> lateness(cycles), work(cycles), cycle(cycles);
  std::uint64_t missed = 0;
  std::uint64_t failures = 0;
  long rss_start = 0;
  long rss_end = 0;
  bool realtime = false;

  for (auto _ : state) {
    std::thread loop([&] {
      sched_param p{};
      p.sched_priority = kLoopPriority;
      realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
      // Warm-up second: the first commands find every path cold.
      std::int64_t deadline = MonotonicNs();
      for (int i = 0; i < 1000; ++i) {
        deadline += kPeriodNs;
        timespec d{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) == EINTR) {
        }
        (void)robot->states();
        robot->StreamJointPosition(hold, zeros, zeros);
      }
      rss_start = ResidentKb();
      for (std::size_t i = 0; i < cycles; ++i) {
        deadline += kPeriodNs;
        timespec d{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) == EINTR) {
        }
        const std::int64_t start = MonotonicNs();
        const zelvar::jmk::RobotStates states = robot->states();
        robot->StreamJointPosition(hold, zeros, zeros);
        const std::int64_t end = MonotonicNs();
        (void)states;
        lateness[i] = static_cast<std::int32_t>(start - deadline);
        work[i] = static_cast<std::int32_t>(end - start);
        cycle[i] = static_cast<std::int32_t>(end - deadline);
        if (end - deadline > kPeriodNs) {
          ++missed;
        }
      }
      rss_end = ResidentKb();
    });
    loop.join();
  }
  const bool limit_reached = robot->reached_timeliness_failure_limit();
  robot.reset();
  process->Stop();
  process.reset();
  unsigned long long commands = 0;
  if (FILE* f = std::fopen(report.c_str(), "r")) {
    unsigned long long n = 0;
    if (std::fscanf(f, "commands %llu timeliness_failures %llu", &commands, &n) == 2) {
      failures = n;
    }
    std::fclose(f);
    std::remove(report.c_str());
  }

  state.SetLabel(std::string(realtime ? "loop SCHED_FIFO 80" : "loop SCHED_OTHER") + ", " +
                 std::to_string(g_seconds) + " s");
  Percentiles(state, lateness, "lateness");
  Percentiles(state, work, "work");
  Percentiles(state, cycle, "cycle");
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["missed_deadlines"] = static_cast<double>(missed);
  state.counters["robot_commands"] = static_cast<double>(commands);
  state.counters["robot_timeliness_failures"] = static_cast<double>(failures);
  state.counters["timeliness_limit_reached"] = limit_reached ? 1.0 : 0.0;
  state.counters["rss_start_kB"] = static_cast<double>(rss_start);
  state.counters["rss_end_kB"] = static_cast<double>(rss_end);
}

BENCHMARK(BM_Soak1kHz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--soak_seconds=", 15) == 0) {
      g_seconds = std::max(1, std::atoi(argv[i] + 15));
    } else if (std::strncmp(argv[i], "--robot=", 8) == 0) {
      g_robot = argv[i] + 8;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
