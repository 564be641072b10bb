// The 1 kHz loop of the soak benchmarks and its figures: a thread of its own (SCHED_FIFO 80 where allowed) sleeps
// to each deadline on an absolute schedule and runs one control cycle. A warm-up second comes first (the first
// cycles find every path cold); then the measured cycles. Reported, in microseconds: lateness (deadline to the
// cycle's start), work (the cycle itself) and cycle (deadline to the end of the work) at p50, p99, p99.9 and max;
// missed deadlines (cycles whose work ended after the next deadline); resident memory of the process and the
// machine's one-minute load average at the start and the end of the measured cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelvar_sim {

struct SoakResult {
  int seconds = 0;
  std::vector<int32_t> lateness_ns;
  std::vector<int32_t> work_ns;
  std::vector<int32_t> cycle_ns;
  uint64_t missed = 0;
  long rss_start_kb = 0;
  long rss_end_kb = 0;
  double load_start = 0.0;
  double load_end = 0.0;
  bool realtime = false;  // the loop ran at SCHED_FIFO
};

// Runs cycle(i) for i = 0, 1, ... once per millisecond: 1000 warm-up cycles, then seconds * 1000 measured ones.
// Returns when the loop's thread has ended.
SoakResult RunSoakLoop(int seconds, const std::function<void(std::size_t)>& cycle);

// The figures as benchmark counters (name, value), and the run's label ("loop SCHED_FIFO 80, 600 s").
std::vector<std::pair<std::string, double>> SoakCounters(const SoakResult& result);
std::string SoakLabel(const SoakResult& result);

// Gives a benchmark (State: benchmark::State) the label and the counters of the figures.
template <class State>
void ReportSoak(State& state, const SoakResult& result)
{
  state.SetLabel(SoakLabel(result));
  for (const auto& [name, value] : SoakCounters(result)) {
    state.counters[name] = value;
  }
}

// The soak programs' own arguments: "--soak_seconds=N" sets seconds (at least 1), "--robot=PROGRAM" the robot
// program. Returns the other arguments (argv[0] first), for the benchmark library.
std::vector<char*> TakeSoakArguments(int argc, char** argv, int& seconds, std::string& robot);

// The path of `name` in the folder of the running program (the build puts a soak program's robot program beside
// it); `name` alone (looked up on PATH) when the program's own path cannot be read.
std::string BesideThisProgram(const std::string& name);

}  // namespace zelvar_sim
