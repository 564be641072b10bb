// Soak of the hardware plug-in: loaded by class name into a ResourceManager from the package's example description,
// as the controller manager loads it, activated against the simulated robot in another process, then read() and
// write() at 1 kHz with the seven joint positions claimed and commanded on a slow sine (0.02 rad, period 3.1 s).
// Besides the loop's figures (zelvar_sim/soak_loop.hpp: lateness, work and cycle percentiles, missed deadlines,
// resident memory, load): the cycles whose read or write failed, whether the component was still active at the
// end, and the motion commands the robot received in the loop, its warm-up second included. Position commands
// reach the robot as non-real-time targets, at most one per 70 ms; the robot judges no 1 ms slots for them, so
// there is no timeliness counter to report here.
//
//   . install/setup.bash   (pluginlib finds the plug-in, and this program the example description, through the
//                           ament index)
//   netns_run.sh bench_hardware_soak [--soak_seconds=N] [--robot=PROGRAM]   (default 10 s, 600 for the real soak,
//   and the fault tests' robot program zelvar_hardware_arm_server, which the build puts beside this program; the
//   loop thread runs at SCHED_FIFO 80 where allowed)
#include <benchmark/benchmark.h>

#include <rcutils/logging.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <hardware_interface/resource_manager.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "bench_support.hpp"
#include "e2e_support.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_sim/soak_loop.hpp"
#include "zelvar_test/private_network.hpp"

namespace
{

using zelvar_hardware_test::kPrefix;
using zelvar_hardware_test::kSerial;

constexpr uint8_t kActive = 3;
constexpr double kAmplitude = 0.02;      // rad
constexpr double kPhasePerCycle = 0.002;  // rad of the sine per 1 ms cycle

int g_seconds = 10;
std::string g_robot = zelvar_sim::BesideThisProgram("zelvar_hardware_arm_server");
bool g_not_run = false;  // the plug-in could not be started: the program fails (its smoke run with it)

void NotRun(benchmark::State & state, const char * why)
{
  g_not_run = true;
  state.SkipWithError(why);
}

// The motion commands the robot process has received, from the status file it rewrites every 10 ms (-1 while it
// has written none).
long RobotMotionCommands(const std::string & status_file)
{
  std::ifstream in(status_file);
  std::string word;
  long n = -1;
  in >> word >> n;
  return word == "motion_commands" ? n : -1;
}

std::vector<std::string> JointKeys(const std::string & kind)
{
  std::vector<std::string> keys;
  for (int d = 1; d <= 7; ++d) {
    keys.push_back(kPrefix + "joint" + std::to_string(d) + "/" + kind);
  }
  return keys;
}

// A folder of the run's own (the robot's status file, the plug-in's MoveL files), removed at the end.
struct WorkDir
{
  WorkDir()
  {
    char pattern[] = "/tmp/zelvar_hw_soak_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~WorkDir() {std::system(("rm -rf '" + path + "'").c_str());}
  std::string path;
};

void BM_HardwareSoak1kHz(benchmark::State & state)
{
  const WorkDir work;
  const std::string & dir = work.path;
  const std::string status_file = dir + "/robot_status";
  zelvar_sim::SimProcessOptions options;
  options.serial = kSerial;
  options.program = g_robot;
  options.extra_args = {"--status", status_file};
  auto process = std::make_unique<zelvar_sim::SimProcess>(options);

  auto rm = std::make_unique<hardware_interface::ResourceManager>();
  rm->load_urdf(zelvar_hardware_test::example_description(dir), true, true);
  rclcpp_lifecycle::State active(kActive, "active");
  if (rm->set_component_state("ZelvarArm", active) != hardware_interface::return_type::OK) {
    NotRun(state, "the plug-in did not activate");
    return;
  }
  std::vector<hardware_interface::LoanedCommandInterface> commands;
  for (const auto & key : JointKeys("position")) {
    commands.push_back(rm->claim_command_interface(key));
  }
  if (!rm->prepare_command_mode_switch(JointKeys("position"), {}) ||
    !rm->perform_command_mode_switch(JointKeys("position"), {}))
  {
    NotRun(state, "the plug-in refused the joint position commands");
    return;
  }
  const rclcpp::Time time;
  const rclcpp::Duration period(0, 1'000'000);
  for (int i = 0; i < 20; ++i) {  // joint states read; nothing commanded yet
    rm->read(time, period);
  }
  std::vector<double> start;
  for (const auto & key : JointKeys("position")) {
    start.push_back(rm->claim_state_interface(key).get_value());
  }

  std::remove(status_file.c_str());
  zelvar_hardware_test::wait_until([&] {return RobotMotionCommands(status_file) >= 0;}, std::chrono::seconds(2));
  const long commands_before = RobotMotionCommands(status_file);
  zelvar_sim::SoakResult result;
  uint64_t read_errors = 0;
  uint64_t write_errors = 0;
  for (auto _ : state) {
    result = zelvar_sim::RunSoakLoop(g_seconds, [&](std::size_t i) {
      const double offset = kAmplitude * std::sin(static_cast<double>(i) * kPhasePerCycle);
      for (std::size_t j = 0; j < commands.size(); ++j) {
        commands[j].set_value(start[j] + offset);
      }
      read_errors += rm->read(time, period).ok ? 0 : 1;
      write_errors += rm->write(time, period).ok ? 0 : 1;
    });
  }
  const bool still_active = rm->get_components_status().at("ZelvarArm").state.id() == kActive;
  // The last status the robot writes after the loop holds every command of it.
  std::remove(status_file.c_str());
  zelvar_hardware_test::wait_until([&] {return RobotMotionCommands(status_file) >= 0;}, std::chrono::seconds(2));
  const long commands_after = RobotMotionCommands(status_file);
  commands.clear();
  rm.reset();
  process->Stop();
  process.reset();

  zelvar_sim::ReportSoak(state, result);
  state.counters["read_errors"] = static_cast<double>(read_errors);
  state.counters["write_errors"] = static_cast<double>(write_errors);
  state.counters["component_active_at_end"] = still_active ? 1.0 : 0.0;
  state.counters["robot_commands"] =
    commands_before >= 0 && commands_after >= 0 ? static_cast<double>(commands_after - commands_before) : -1.0;
}

BENCHMARK(BM_HardwareSoak1kHz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char ** argv)
{
  zelvar_test::RequirePrivateNetwork();
  std::vector<char *> args = zelvar_sim::TakeSoakArguments(argc, argv, g_seconds, g_robot);
  zelvar_hardware_bench::use_installed_description();
  rclcpp::init(0, nullptr);
  // The plug-in's throttled progress lines stay out of the table; its warnings and errors do not.
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_WARN);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rclcpp::shutdown();
  return g_not_run ? 1 : 0;
}
