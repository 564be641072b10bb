// The simulated arm after its process was paused mid-motion (SIGSTOP, SIGCONT): like a robot's controller after a
// stall it goes on from where the arm was, without a jump, and never past the commanded position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "fault_e2e.hpp"
#include "zelvar_sim/sim_process.hpp"

namespace {

using namespace zelvar_e2e;

// Joint 1 is sent this far at this speed: the motion lasts longer than the pause, and the pause is long enough to
// carry the joint well past the target if it were integrated in one step (0.2 rad/s x 3 s = 0.6 rad).
constexpr double kDistance = 0.3;
constexpr double kSpeed = 0.2;
constexpr auto kPause = std::chrono::seconds(3);

TEST(SimulatedArmAfterAPause, GoesOnFromWhereItWasAndStopsAtTheTarget)
{
  zelvar_sim::SimProcessOptions options;
  options.serial = kFaultSerial;
  options.extra_args = {"--enabled"};
  zelvar_sim::SimProcess process(options);
  auto robot = ConnectRobot();
  ASSERT_TRUE(WaitUntil([&] { return robot->connected() && robot->operational(); }, 10s));
  robot->SwitchMode(zelvar::jmk::NRT_JOINT_POSITION);
  ASSERT_TRUE(WaitUntil([&] { return robot->mode() == zelvar::jmk::NRT_JOINT_POSITION; }, 5s));

  const std::vector<double> start = robot->states().q;
  ASSERT_FALSE(start.empty());
  std::vector<double> target = start;
  target[0] += kDistance;
  const std::size_t n = start.size();
  robot->SendJointPosition(target, std::vector<double>(n, 0.0), std::vector<double>(n, kSpeed),
                           std::vector<double>(n, 1.0));
  ASSERT_TRUE(WaitUntil([&] { return robot->states().q[0] > start[0] + 0.03; }, 10s));

  process.Suspend();
  const auto paused = Clock::now();
  // Once the SDK has lost the robot, no sample is on its way any more: the last one is where the arm stopped.
  ASSERT_GE(SecondsUntilConnected(*robot, false, 5s), 0.0);
  const auto before = robot->states();
  // The length of the stall is the point of the test.
  std::this_thread::sleep_until(paused + kPause);
  process.Resume();
  ASSERT_TRUE(WaitUntil([&] { return robot->connected() && robot->states().timestamp != before.timestamp; }, 10s));
  const double after = robot->states().q[0];
  std::printf("joint 1: %.4f rad before the pause, %.4f rad after it, target %.4f rad\n", before.q[0], after,
              target[0]);
  // A few steps of motion at most, even when this thread reads late on a loaded machine.
  EXPECT_LT(std::fabs(after - before.q[0]), 0.1);

  // The motion ends at the target, never beyond it.
  double highest = after;
  const bool arrived = WaitUntil(
      [&] {
        const double q = robot->states().q[0];
        highest = std::max(highest, q);
        return std::fabs(q - target[0]) < 1e-3;
      },
      20s);
  EXPECT_TRUE(arrived);
  EXPECT_LT(highest, target[0] + 0.01);
  robot.reset();
}

}  // namespace
