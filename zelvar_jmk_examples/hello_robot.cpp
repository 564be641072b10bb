// A first robot program: connect to a robot by its serial number, read what it is and how it stands, enable it,
// switch to real-time joint position control, move the last joint along a small smooth swing for two seconds,
// and stop.
//
//   hello_robot [serial number] [network interface or local IPv4 address]
//
// Every SDK call reports a failure as an exception whose text names the method and the reason.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/jmk/robot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zelvar::jmk::Robot;

void PrintJoints(const char* label, const std::vector<double>& values)
{
  std::printf("%s", label);
  for (double v : values) {
    std::printf(" %8.4f", v);
  }
  std::printf("\n");
}

// Enables the robot unless it is operational already, and waits until it is.
bool BringUp(Robot& robot)
{
  if (robot.fault() && !robot.ClearFault(3)) {
    std::printf("The fault did not clear.\n");
    return false;
  }
  if (robot.operational()) {
    return true;
  }
  robot.Enable();  // returns at once; the arm enables on its own time
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!robot.operational()) {
    if (Clock::now() > deadline) {
      std::printf("Not operational after 10 s: %s\n", zelvar::jmk::kOpStatusNames[robot.operational_status()].c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// mode() also reports 12 while automatic recovery runs, one past the names of the API's modes.
std::string ModeName(zelvar::jmk::Mode mode)
{
  const auto index = static_cast<size_t>(mode);
  return index < zelvar::jmk::kModeNames.size() ? zelvar::jmk::kModeNames[index] : "AUTO_RECOVERY";
}

// The robot acknowledges a mode switch before its next states sample shows the new mode: wait for that sample.
bool WaitForMode(const Robot& robot, zelvar::jmk::Mode mode)
{
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (robot.mode() != mode) {
    if (Clock::now() > deadline) {
      std::printf("The robot did not report mode %s\n", ModeName(mode).c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string serial_number = argc > 1 ? argv[1] : "Tavin4-000123";
  std::vector<std::string> whitelist;
  if (argc > 2) {
    whitelist.push_back(argv[2]);
  }

  try {
    // Connects, checks the server version and fetches the robot information.
    Robot robot(serial_number, whitelist, /*verbose=*/true);

    const zelvar::jmk::RobotInfo info = robot.info();
    std::printf("Robot %s, model %s, %zu joints (%zu external axes)\n", info.serial_number.c_str(),
                info.model_name.c_str(), info.DoF, info.DoF_e);
    PrintJoints("  lower limits   [rad]:", info.joint_position_lower);
    PrintJoints("  upper limits   [rad]:", info.joint_position_upper);
    std::printf("Status: %s, control mode %s\n", zelvar::jmk::kOpStatusNames[robot.operational_status()].c_str(),
                ModeName(robot.mode()).c_str());
    PrintJoints("  joint positions [rad]:", robot.states().q);

    if (!BringUp(robot)) {
      return 1;
    }
    std::printf("Status: %s\n", zelvar::jmk::kOpStatusNames[robot.operational_status()].c_str());

    // Real-time joint position control: one set-point per millisecond, each with its velocity and acceleration.
    robot.SwitchMode(zelvar::jmk::RT_JOINT_POSITION);
    if (!WaitForMode(robot, zelvar::jmk::RT_JOINT_POSITION)) {
      return 1;
    }
    const std::vector<double> start = robot.states().q;
    if (start.size() != info.DoF) {
      std::printf("No joint positions from the robot yet.\n");
      return 1;
    }
    const size_t joint = info.DoF - 1;
    const double amplitude = 0.05;           // rad: the joint swings out by twice this and back
    const double omega = 2.0 * M_PI * 0.5;   // one swing in 2 s
    std::vector<double> positions = start;
    std::vector<double> velocities(info.DoF, 0.0);
    std::vector<double> accelerations(info.DoF, 0.0);

    const auto period = std::chrono::milliseconds(1);
    const auto t0 = Clock::now();
    auto next = t0;
    for (int cycle = 0; cycle <= 2000; ++cycle) {
      const double t = cycle * 1e-3;
      positions[joint] = start[joint] + amplitude * (1.0 - std::cos(omega * t));
      velocities[joint] = amplitude * omega * std::sin(omega * t);
      accelerations[joint] = amplitude * omega * omega * std::cos(omega * t);
      robot.StreamJointPosition(positions, velocities, accelerations);
      if (cycle % 500 == 0) {
        std::printf("t = %.1f s: joint %zu commanded %.4f rad, measured %.4f rad\n", t, joint, positions[joint],
                    robot.states().q[joint]);
      }
      next += period;
      std::this_thread::sleep_until(next);
    }

    // Back to IDLE: the robot stops the arm before it switches.
    robot.Stop();
    PrintJoints("Final joint positions [rad]:", robot.states().q);
    std::printf("Done.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
