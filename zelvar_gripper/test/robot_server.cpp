// The simulated robot with its gripper (also one of its tools) in a process of its own, for the fault tests: the
// robot can then be paused, killed and restarted like a real controller. It takes the options that
// zelvar_sim::SimProcess passes (--serial, --rate, --domain, --whitelist), --device-command-delay-ms N (every
// device command is answered N ms late, so that a goal is still running when the test takes the robot away) and
// --status FILE (every 10 ms FILE is replaced by "garbage G unanswered U": 1 while the robot answers with garbage,
// and the requests it has not answered yet). It prints a ready line once running and ends on SIGTERM or SIGINT. SIGUSR1 makes it answer every request with garbage (undecodable bytes and
// wrong ids, see zelvar_sim/garbage_replies.hpp), still acting on it; SIGUSR2 brings proper replies back.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim_world.hpp"
#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/garbage_replies.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

int main(int argc, char ** argv)
{
  zelvar_sim::SimConfig config;
  config.serial = gripper_test::kSerial;
  config.start_enabled = true;
  config.intra_process = false;
  long device_delay_ms = 0;
  std::string status_file;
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
    } else if (option == "--device-command-delay-ms") {
      device_delay_ms = std::atol(value.c_str());
    } else if (option == "--status") {
      status_file = value;
    }
  }

  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  for (int s : {SIGUSR1, SIGUSR2}) {
    sigaddset(&handled, s);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);  // DDS threads inherit the mask; the main thread takes them
  signal(SIGPIPE, SIG_IGN);

  try {
    zelvar_sim::SimRobot robot(config);
    zelvar_sim::ArmMotion motion(robot);
    zelvar_sim::Peripherals peripherals(robot);
    robot.Modify([](zelvar_sim::RobotModel & m) {
        jmk_msgs::msg::ToolParams tool;
        tool.name(gripper_test::kGripper);
        tool.mass(0.9f);
        m.tools[gripper_test::kGripper] = tool;
      });
    constexpr int kDeviceCommand = 42;
    const auto delay_device_commands = [&] {
        if (device_delay_ms > 0) {
          zelvar_sim::ReplyFault late(zelvar_sim::ReplyMode::kLate);
          late.delay = std::chrono::milliseconds(device_delay_ms);
          robot.SetOpFault(kDeviceCommand, late);
        }
      };
    delay_device_commands();
    zelvar_sim::GarbageReplies garbage(robot, {kDeviceCommand});
    const auto write_status = [&] {
        if (status_file.empty()) {
          return;
        }
        // Written aside and renamed, so that a reader never sees half a line.
        const std::string temporary = status_file + ".new";
        if (FILE * f = std::fopen(temporary.c_str(), "w")) {
          const long unanswered =
            static_cast<long>(robot.log().OpRequests().size() + robot.log().DataRequests().size()) -
            static_cast<long>(robot.log().Replies().size());
          std::fprintf(f, "garbage %d unanswered %ld\n", garbage.on() ? 1 : 0, unanswered);
          std::fclose(f);
          std::rename(temporary.c_str(), status_file.c_str());
        }
      };
    write_status();
    std::printf("robot_server ready: serial %s\n", config.serial.c_str());
    std::fflush(stdout);
    const timespec tick{0, 10 * 1000 * 1000};
    while (true) {
      const int s = sigtimedwait(&handled, nullptr, &tick);
      if (s == SIGINT || s == SIGTERM) {
        break;
      }
      if (s == SIGUSR1 || s == SIGUSR2) {
        garbage.Set(s == SIGUSR1);
        if (s == SIGUSR2) {
          delay_device_commands();
        }
      } else {
        garbage.Tick();
      }
      write_status();
    }
  } catch (const std::exception & e) {
    std::fprintf(stderr, "robot_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
