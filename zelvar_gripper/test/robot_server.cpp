// The simulated robot with its gripper (also one of its tools) in a process of its own, for the fault tests: the
// robot can then be paused, killed and restarted like a real controller. It takes the options that
// zelvar_sim::SimProcess passes (--serial, --rate, --domain, --whitelist) and --device-command-delay-ms N (every
// device command is answered N ms late, so that a goal is still running when the test takes the robot away). It
// prints a ready line once running and ends on SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim_world.hpp"
#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

int main(int argc, char ** argv)
{
  zelvar_sim::SimConfig config;
  config.serial = gripper_test::kSerial;
  config.start_enabled = true;
  config.intra_process = false;
  long device_delay_ms = 0;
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
    }
  }

  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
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
    if (device_delay_ms > 0) {
      zelvar_sim::ReplyFault late(zelvar_sim::ReplyMode::kLate);
      late.delay = std::chrono::milliseconds(device_delay_ms);
      robot.SetOpFault(42, late);
    }
    std::printf("robot_server ready: serial %s\n", config.serial.c_str());
    std::fflush(stdout);
    int s = 0;
    sigwait(&handled, &s);
  } catch (const std::exception & e) {
    std::fprintf(stderr, "robot_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
