// Soak: a 1 kHz control loop of the robot API against the simulated robot in another process, for minutes. Each
// cycle reads the states and streams one joint position command (RT_JOINT_POSITION, holding the pose it started
// from). Besides the loop's figures (zelvar_sim/soak_loop.hpp: lateness, work and cycle percentiles, missed
// deadlines, resident memory, load), the robot's timeliness counter (1 ms slots in which the robot received no
// command, as the robot process counts them) and the commands it received.
//
//   netns_run.sh bench_soak [--soak_seconds=N] [--robot=PROGRAM]   (default 600 s and the fault tests' robot
//   program fault_robot, which the build puts beside this program; the loop thread runs at SCHED_FIFO 80 where
//   allowed)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/jmk/robot.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_sim/soak_loop.hpp"
#include "zelvar_test/private_network.hpp"

namespace {

int g_seconds = 600;
std::string g_robot = zelvar_sim::BesideThisProgram("fault_robot");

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
  // The switch returns before the robot's states show the new mode; streaming needs it shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (robot->mode() != zelvar::jmk::RT_JOINT_POSITION && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<double> hold = robot->states().q;
  const std::vector<double> zeros(hold.size(), 0.0);

  zelvar_sim::SoakResult result;
  for (auto _ : state) {
    result = zelvar_sim::RunSoakLoop(g_seconds, [&](std::size_t) {
      const zelvar::jmk::RobotStates states = robot->states();
      (void)states;
      robot->StreamJointPosition(hold, zeros, zeros);
    });
  }
  const bool limit_reached = robot->reached_timeliness_failure_limit();
  robot.reset();
  process->Stop();
  process.reset();
  unsigned long long commands = 0;
  unsigned long long failures = 0;
  if (FILE* f = std::fopen(report.c_str(), "r")) {
    unsigned long long n = 0;
    if (std::fscanf(f, "commands %llu timeliness_failures %llu", &commands, &n) == 2) {
      failures = n;
    }
    std::fclose(f);
    std::remove(report.c_str());
  }

  zelvar_sim::ReportSoak(state, result);
  state.counters["robot_commands"] = static_cast<double>(commands);
  state.counters["robot_timeliness_failures"] = static_cast<double>(failures);
  state.counters["timeliness_limit_reached"] = limit_reached ? 1.0 : 0.0;
}

BENCHMARK(BM_Soak1kHz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  std::vector<char*> args = zelvar_sim::TakeSoakArguments(argc, argv, g_seconds, g_robot);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
