// A simulated robot arm in a process of its own, for the plug-in's fault tests: the robot can then be paused,
// killed and restarted like a real controller. It takes the options that zelvar_sim::SimProcess passes (--serial,
// --rate, --domain, --whitelist) and --status FILE: every 10 ms it replaces FILE with one line
//   "motion_commands N enabled E mode M garbage G outputs O unanswered U"
// (motion commands received since start, the robot enabled or not, its control mode, 1 while it answers with
// garbage, its 18 digital output levels as '1' or '0', and the requests not answered yet), so that a test can
// see what the robot got without sharing its process. With --stay-disabled 1 the robot accepts every Enable and
// stays "Not enabled" (a robot whose enabling never completes); with --fault-stays 1 it starts with a fault that
// every clear-fault request leaves in place. It prints a ready line once running and ends on
// SIGTERM/SIGINT. SIGUSR1 makes it answer every request with garbage (undecodable bytes and wrong ids, see
// zelvar_sim/garbage_replies.hpp), still acting on it; SIGUSR2 brings proper replies back.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/garbage_replies.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

int main(int argc, char ** argv)
{
  zelvar_sim::SimConfig config;
  config.intra_process = false;
  std::string status_file;
  bool stay_disabled = false;
  bool fault_stays = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--serial") {
      config.serial = value;
    } else if (option == "--rate") {
      config.rate_hz = std::atof(value.c_str());
    } else if (option == "--domain") {
      config.domain = static_cast<unsigned>(std::atoi(value.c_str()));
    } else if (option == "--whitelist") {
      config.interface_whitelist.push_back(value);
    } else if (option == "--status") {
      status_file = value;
    } else if (option == "--stay-disabled") {
      stay_disabled = value == "1";
    } else if (option == "--fault-stays") {
      fault_stays = value == "1";
    }
  }

  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  for (int s : {SIGUSR1, SIGUSR2}) {
    sigaddset(&handled, s);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);  // DDS threads inherit the mask; the main loop takes them
  signal(SIGPIPE, SIG_IGN);

  try {
    zelvar_sim::SimRobot robot(config);
    zelvar_sim::ArmMotion motion(robot);
    zelvar_sim::Peripherals peripherals(robot);
    if (stay_disabled) {
      robot.SetOpHandler(1, [](zelvar_sim::SimRobot &, const jmk_msgs::msg::RPCRequest &, jmk_msgs::msg::RPCReply &) {});
    }
    if (fault_stays) {
      motion.SetFaultClearing(std::nullopt);
      motion.InjectFault();
    }
    std::printf("arm_server ready: serial %s\n", config.serial.c_str());
    std::fflush(stdout);
    const timespec tick{0, 10 * 1000 * 1000};
    const std::string temporary = status_file + ".new";
    zelvar_sim::GarbageReplies garbage(robot);
    while (true) {
      const int s = sigtimedwait(&handled, nullptr, &tick);
      if (s == SIGINT || s == SIGTERM) {
        break;
      }
      if (s == SIGUSR1 || s == SIGUSR2) {
        garbage.Set(s == SIGUSR1);
      } else {
        garbage.Tick();
      }
      if (status_file.empty()) {
        continue;
      }
      // Counted in place: a copy of the whole log every 10 ms would grow with a long run.
      std::size_t motion_commands = 0;
      long unanswered = 0;
      robot.log().WaitFor(
        [&](const zelvar_sim::LogData & log) {
          motion_commands = log.motion_commands.size();
          unanswered = static_cast<long>(log.op_requests.size() + log.data_requests.size()) -
          static_cast<long>(log.replies.size());
          return true;
        }, std::chrono::milliseconds(0));
      const auto model = robot.Model();
      std::string outputs;
      for (const auto level : model.digital_outputs) {
        outputs += level == 1 ? '1' : '0';
      }
      // Written aside and renamed, so that a reader never sees half a line.
      if (FILE * f = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(
          f, "motion_commands %zu enabled %d mode %d garbage %d outputs %s unanswered %ld\n", motion_commands,
          model.Enabled() ? 1 : 0, static_cast<int>(model.rt.system_status().ctrl_mode()), garbage.on() ? 1 : 0,
          outputs.c_str(), unanswered);
        std::fclose(f);
        std::rename(temporary.c_str(), status_file.c_str());
      }
    }
  } catch (const std::exception & e) {
    std::fprintf(stderr, "arm_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
