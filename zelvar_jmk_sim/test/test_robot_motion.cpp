// Motion commands against the simulated robot: the check order (nothing sent on refusal), the records as the
// robot receives them (values narrowed to float, list sizes, flags), the numbering, values that cannot travel as
// floats, the timeliness warning and joints that follow the commands.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "robot_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

// NaN and infinity serve as the non-finite inputs that every range check must refuse.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Seven builds one value per joint of the 7-joint simulated arm.
std::vector<double> Seven(double v) { return std::vector<double>(7, v); }

class Motion : public SharedRobotTest
{
protected:
  // SwitchTo waits until the robot's states report the mode, so a command sent next meets the
  // accepted mode.
  static void SwitchTo(int mode)
  {
    robot->SwitchMode(static_cast<zelvar::jmk::Mode>(mode));
    ASSERT_TRUE(WaitForMode(*robot, mode));
  }
};

// Each command is sent with a bad argument in three situations to show the order of the checks.
// Operational status comes first (runtime_error), then the mode (logic_error), then the argument
// (invalid_argument).
TEST_F(Motion, ChecksRunInOrderAndARefusalSendsNothing)
{
  struct Command {
    const char* method;
    int mode;  // an accepted mode
    // `send(true)` passes a bad argument: torque friction scale 101, six accelerations, zero
    // max_acc, a NaN wrench entry, or a zero last Cartesian limit.
    std::function<void(bool bad)> send;  // with a bad argument or good ones
  };
  const std::array<double, 7> pose{0.5, 0, 0.4, 0, 0, 1, 0};
  const Command commands[] = {
      {"StreamJointTorque", 2, [](bool bad) { robot->StreamJointTorque(Seven(0), true, true, bad ? 101 : 1); }},
      {"StreamJointPosition", 5,
       [](bool bad) { robot->StreamJointPosition(Seven(0), Seven(0), std::vector<double>(bad ? 6 : 7, 0.0)); }},
      {"SendJointPosition", 6,
       [](bool bad) { robot->SendJointPosition(Seven(0), Seven(0), Seven(1), Seven(bad ? 0 : 1)); }},
      {"StreamCartesianMotionForce", 9,
       [pose](bool bad) { robot->StreamCartesianMotionForce(pose, {bad ? kNaN : 0.0}, {}, {}); }},
      {"SendCartesianMotionForce", 10,
       [pose](bool bad) { robot->SendCartesianMotionForce(pose, {}, {}, 1, 1, 1, bad ? 0 : 1); }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.method);
    const std::string prefix = std::string("[zelvar::jmk::Robot::") + c.method + "] ";
    // Not operational, in a wrong mode, with a bad argument: the status is reported.
    arm->SetStates(4, 72);
    // Mode 1 is IDLE, which none of these commands accept.
    arm->SetMode(1);
    ASSERT_TRUE(WaitUntil([] { return robot->operational_status() == zelvar::jmk::OP_NOT_ENABLED; }, 2s));
    ExpectThrowText<std::runtime_error>([&] { c.send(true); }, prefix + "Robot is not operational: Not enabled");
    // Operational, wrong mode, bad argument: the mode.
    arm->SetStates(4, 12);
    ASSERT_TRUE(WaitUntil([] { return robot->operational(); }, 2s));
    ExpectThrowText<std::logic_error>([&] { c.send(true); }, prefix + "Robot is not in an applicable control mode");
    // Accepted mode, bad argument.
    arm->SetMode(c.mode);
    ASSERT_TRUE(WaitForMode(*robot, c.mode));
    // Only the exception type is checked here, since each command words its own argument message.
    EXPECT_THROW(c.send(true), std::invalid_argument);
    // None of the three refusals reached the simulator as a motion command.
    EXPECT_TRUE(arm->sim.log().MotionCommands().empty());
    // In reduced state the same command goes out.
    arm->SetStates(4, 10);
    ASSERT_TRUE(WaitUntil([] { return robot->reduced(); }, 2s));
    c.send(false);
    ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
    // Clearing the log lets the next command's empty-log check start fresh.
    arm->sim.log().Clear();
  }
}

TEST_F(Motion, StreamJointTorqueRecordAndArguments)
{
  SwitchTo(2);
  // Both sides go through Floats, so the comparison holds after float narrowing.
  const std::vector<double> torques{0.1, -2.5, 3.25, 1e-3, 0, 7, -7};
  robot->StreamJointTorque(torques, true, true, 100.0);
  robot->StreamJointTorque(torques, false, false, 0.0);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(2, 2s));
  auto commands = arm->Commands();
  const auto& a = commands[0].joint_commands();
  EXPECT_EQ(1u, commands[0].sequence_num());
  EXPECT_EQ(Floats(torques), a.torque());
  // The second and third arguments, when true, arrive as false disable_gravity_comp and
  // disable_soft_limit; when false, they arrive as true (checked below).
  EXPECT_FALSE(a.disable_gravity_comp());
  EXPECT_FALSE(a.disable_soft_limit());
  // The friction scale range includes both ends: 100 here and 0 in the second command are both
  // accepted.
  EXPECT_EQ(100.0f, a.friction_comp_scale());
  // A torque command leaves every position-related list empty.
  EXPECT_TRUE(a.position().empty() && a.velocity().empty() && a.acceleration().empty());
  EXPECT_TRUE(a.max_vel().empty() && a.max_acc().empty());
  const auto& b = commands[1].joint_commands();
  EXPECT_EQ(2u, commands[1].sequence_num());
  EXPECT_TRUE(b.disable_gravity_comp());
  EXPECT_TRUE(b.disable_soft_limit());
  EXPECT_EQ(0.0f, b.friction_comp_scale());

  const std::string prefix = "[zelvar::jmk::Robot::StreamJointTorque] ";
  const std::string range = prefix + "Input parameter [friction_comp_scale] is outside the valid range";
  // Values of 100.5, −0.1 and NaN all fall outside [0, 100].
  ExpectThrowText<std::invalid_argument>([] { robot->StreamJointTorque(Seven(0), true, true, 100.5); }, range);
  ExpectThrowText<std::invalid_argument>([] { robot->StreamJointTorque(Seven(0), true, true, -0.1); }, range);
  ExpectThrowText<std::invalid_argument>([] { robot->StreamJointTorque(Seven(0), true, true, kNaN); }, range);
  // The size is looked at before the scale.
  ExpectThrowText<std::invalid_argument>([] { robot->StreamJointTorque(std::vector<double>(6, 0), true, true, 200); },
                                         prefix + "Size of input vector [torques] does not match robot DoF");
  // Values a float cannot hold are refused, not narrowed.
  for (double bad : {1e39, -1e300, kInf, kNaN}) {
    auto t = Seven(0);
    t[3] = bad;
    ExpectThrowText<std::invalid_argument>([&] { robot->StreamJointTorque(t, true, true, 1); },
                                           prefix + "Input parameter [torques] contains value outside the valid "
                                                    "range");
  }
  // A refused command uses no number.
  robot->StreamJointTorque(Seven(0), true, true, 1);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(3, 2s));
  EXPECT_EQ(3u, arm->Commands()[2].sequence_num());
  EXPECT_EQ(3u, arm->sim.log().MotionCommands().size());
}

// A robot that stops reading for a while (a paused controller process) finds the commands sent meanwhile queued in
// its network buffers when it resumes. None of them may reach it: the first command it receives is the one the
// caller sends after it is back.
TEST_F(Motion, AResumingRobotReceivesNoCommandOlderThanTheNextOne)
{
  SwitchTo(2);
  robot->StreamJointTorque(Seven(0), true, true, 1);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
  // While reception is held, the simulated robot reads nothing, and the commands sent meanwhile
  // wait in its buffers.
  arm->sim.HoldReception(true);
  constexpr int kQueued = 20;
  for (int i = 0; i < kQueued; ++i) {
    robot->StreamJointTorque(Seven(0.5), true, true, 1);
  }
  // The age of the queued commands is the point: they are older than the robot's command lifespan when it
  // resumes. A loaded machine only makes them older.
  std::this_thread::sleep_for(arm->sim.config().command_lifespan + 100ms);
  arm->sim.HoldReception(false);
  robot->StreamJointTorque(Seven(1.0), true, true, 1);
  // Here next = 22: number 1 went before the hold, numbers 2 to 21 were queued, and 22 is the
  // command sent after resuming.
  const uint64_t next = 2 + kQueued;  // numbered after the first command and the queued ones
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& c : arm->sim.log().MotionCommands()) {
          if (c.command.sequence_num() == next) return true;
        }
        return false;
      },
      3s));
  for (const auto& c : arm->sim.log().MotionCommands()) {
    const uint64_t n = c.command.sequence_num();
    // Only number 1 and numbers from 22 up may appear; none of the queued commands 2 to 21 may be
    // logged.
    EXPECT_TRUE(n == 1 || n >= next) << "command " << n << " was sent while the robot was away";
  }
}

TEST_F(Motion, JointPositionRecords)
{
  SwitchTo(5);
  const std::vector<double> p{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  // The value 1e-50 underflows to 0 as a float and 0.123456789012345 is rounded; Floats applies
  // the same narrowing as the robot receives.
  const std::vector<double> v{1e-50, -0.2, 0, 0, 0, 0, 0.123456789012345};
  // FLT_MAX fits a float exactly and is accepted, while 1e40 is refused below.
  const std::vector<double> a{FLT_MAX, -FLT_MAX, 0, 0, 0, 0, 1};
  robot->StreamJointPosition(p, v, a);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
  auto c = arm->Commands()[0].joint_commands();
  EXPECT_EQ(Floats(p), c.position());
  EXPECT_EQ(Floats(v), c.velocity());
  EXPECT_EQ(Floats(a), c.acceleration());
  // A streamed joint position carries seven zero torques and no limits.
  EXPECT_EQ(std::vector<float>(7, 0.0f), c.torque());
  EXPECT_TRUE(c.max_vel().empty() && c.max_acc().empty());

  const std::string sp = "[zelvar::jmk::Robot::StreamJointPosition] ";
  ExpectThrowText<std::invalid_argument>([&] { robot->StreamJointPosition(std::vector<double>(8, 0), Seven(0), Seven(0)); },
                                         sp + "Size of input vector [positions] does not match robot DoF");
  // Empty velocities are refused: this command requires one per joint.
  ExpectThrowText<std::invalid_argument>([&] { robot->StreamJointPosition(Seven(0), {}, Seven(0)); },
                                         sp + "Size of input vector [velocities] does not match robot DoF");
  ExpectThrowText<std::invalid_argument>([&] { robot->StreamJointPosition(Seven(0), Seven(0), Seven(1e40)); },
                                         sp + "Input parameter [accelerations] contains value outside the valid "
                                              "range");
  // The wrong kind of mode for each joint position command.
  ExpectThrowText<std::logic_error>([&] { robot->SendJointPosition(p, Seven(0), Seven(1), Seven(1)); },
                                    "[zelvar::jmk::Robot::SendJointPosition] Robot is not in an applicable control "
                                    "mode");

  SwitchTo(4);
  arm->sim.log().Clear();
  // A max_acc of 1e-15 is accepted, while 1e-17 gets the "greater than 0" refusal, so the lower
  // bound lies between the two.
  robot->SendJointPosition(p, v, Seven(0.5), Seven(1e-15));
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
  const auto sent = arm->Commands()[0];
  EXPECT_EQ(1u, sent.sequence_num());
  c = sent.joint_commands();
  EXPECT_EQ(Floats(p), c.position());
  EXPECT_EQ(Floats(v), c.velocity());
  EXPECT_EQ(std::vector<float>(7, 0.5f), c.max_vel());
  EXPECT_EQ(std::vector<float>(7, 1e-15f), c.max_acc());
  // Send form carries limits instead of acceleration, and no torque.
  EXPECT_TRUE(c.acceleration().empty());
  EXPECT_TRUE(c.torque().empty());
  ExpectThrowText<std::logic_error>([&] { robot->StreamJointPosition(p, v, a); },
                                    sp + "Robot is not in an applicable control mode");

  const std::string np = "[zelvar::jmk::Robot::SendJointPosition] ";
  const std::string positive = np + "Input parameters [max_vel] and [max_acc] must be greater than 0";
  // Each bad value sits in the last joint, first of max_acc, then of max_vel.
  for (double bad : {0.0, 1e-17, -1.0, kNaN}) {
    auto limits = Seven(1);
    limits[6] = bad;
    ExpectThrowText<std::invalid_argument>([&] { robot->SendJointPosition(p, v, Seven(1), limits); }, positive);
    ExpectThrowText<std::invalid_argument>([&] { robot->SendJointPosition(p, v, limits, Seven(1)); }, positive);
  }
  // For each argument, six entries give the size message naming it. Infinity at index 2 gives the
  // range message, including for the limits, whose infinity is not reported as "greater than 0".
  for (const char* name : {"positions", "velocities", "max_vel", "max_acc"}) {
    std::vector<std::vector<double>> args{p, v, Seven(1), Seven(1)};
    // This maps the argument's name to its position in the call.
    const size_t i = std::string(name) == "positions" ? 0 : std::string(name) == "velocities" ? 1
                     : std::string(name) == "max_vel"  ? 2 : 3;
    args[i].resize(6);
    ExpectThrowText<std::invalid_argument>([&] { robot->SendJointPosition(args[0], args[1], args[2], args[3]); },
                                           np + "Size of input vector [" + name + "] does not match robot DoF");
    args[i] = Seven(1);
    args[i][2] = kInf;
    const auto run = [&] { robot->SendJointPosition(args[0], args[1], args[2], args[3]); };
    ExpectThrowText<std::invalid_argument>(run, np + "Input parameter [" + name +
                                                    "] contains value outside the valid range");
  }
  // Several bad values at once: the limits are reported first, then the lists in the order of the arguments.
  auto nan_positions = p;
  nan_positions[5] = kNaN;
  auto zero_limit = Seven(1);
  zero_limit[1] = 0.0;
  auto inf_velocities = Seven(0);
  inf_velocities[0] = kInf;
  ExpectThrowText<std::invalid_argument>(
      [&] { robot->SendJointPosition(nan_positions, inf_velocities, zero_limit, Seven(1)); }, positive);
  ExpectThrowText<std::invalid_argument>(
      [&] { robot->SendJointPosition(nan_positions, inf_velocities, Seven(1), Seven(1)); },
      np + "Input parameter [positions] contains value outside the valid range");
  EXPECT_EQ(1u, arm->sim.log().MotionCommands().size());

  // Commands in a row each carry their own values and the next number.
  auto q = p;
  // Each command moves every joint by a further 0.01 and uses max_vel 0.1·k.
  for (int k = 1; k <= 3; ++k) {
    for (auto& x : q) {
      x += 0.01;
    }
    robot->SendJointPosition(q, v, Seven(0.1 * k), Seven(1));
  }
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(4, 2s));
  const auto row = arm->Commands();
  q = p;
  for (int k = 1; k <= 3; ++k) {
    for (auto& x : q) {
      x += 0.01;
    }
    // The three commands follow number 1 as 2, 3 and 4.
    EXPECT_EQ(static_cast<uint64_t>(k + 1), row[k].sequence_num());
    EXPECT_EQ(Floats(q), row[k].joint_commands().position());
    EXPECT_EQ(Floats(v), row[k].joint_commands().velocity());
    // Narrowing the same double product 0.1·k gives exactly the float that was sent.
    EXPECT_EQ(std::vector<float>(7, static_cast<float>(0.1 * k)), row[k].joint_commands().max_vel());
    EXPECT_TRUE(row[k].joint_commands().acceleration().empty() && row[k].joint_commands().torque().empty());
  }
}

TEST_F(Motion, CartesianRecords)
{
  SwitchTo(9);
  const std::array<double, 7> pose{0.5, -0.1, 0.3, 0.7071, 0, 0.7071, 0};
  const std::array<double, 6> wrench{1, 2, 3, 0.1, 0.2, 0.3};
  const std::array<double, 6> vel{0.01, 0, 0, 0, 0, -0.02};
  const std::array<double, 6> acc{0, 0.5, 0, 0, 0, 0};
  robot->StreamCartesianMotionForce(pose, wrench, vel, acc);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
  auto c = arm->Commands()[0].cartesian_commands();
  // The pose has 7 entries and the other lists 6, each narrowed to float.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(static_cast<float>(pose[i]), c.pose()[i]);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<float>(wrench[i]), c.wrench()[i]);
    EXPECT_EQ(static_cast<float>(vel[i]), c.velocity()[i]);
    EXPECT_EQ(static_cast<float>(acc[i]), c.acceleration()[i]);
  }
  // A streamed Cartesian command leaves all four limits at 0.
  EXPECT_EQ(0.0f, c.max_linear_vel());
  EXPECT_EQ(0.0f, c.max_angular_acc());
  // Its joint part stays default-constructed.
  EXPECT_EQ(jmk_msgs::msg::JointCommands(), arm->Commands()[0].joint_commands());
  auto bad_pose = pose;
  // Infinity in the quaternion part is refused like any non-finite entry.
  bad_pose[3] = kInf;
  ExpectThrowText<std::invalid_argument>([&] { robot->StreamCartesianMotionForce(bad_pose, wrench, vel, acc); },
                                         "[zelvar::jmk::Robot::StreamCartesianMotionForce] Input parameter [pose] "
                                         "contains value outside the valid range");

  // Both modes 10 and 11 accept SendCartesianMotionForce, and each switch restarts the numbering
  // at 1.
  for (int mode : {10, 11}) {
    SwitchTo(mode);
    arm->sim.log().Clear();
    robot->SendCartesianMotionForce(pose, wrench, vel, 0.1, 0.2, 0.3, 0.4);
    ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 2s));
    const auto sent = arm->Commands()[0];
    EXPECT_EQ(1u, sent.sequence_num());
    c = sent.cartesian_commands();
    EXPECT_EQ(static_cast<float>(pose[0]), c.pose()[0]);
    EXPECT_EQ(static_cast<float>(vel[5]), c.velocity()[5]);
    // The Send form takes no acceleration, so all six entries arrive as 0.
    EXPECT_EQ((std::array<float, 6>{}), c.acceleration());
    EXPECT_EQ(0.1f, c.max_linear_vel());
    EXPECT_EQ(0.2f, c.max_angular_vel());
    EXPECT_EQ(0.3f, c.max_linear_acc());
    EXPECT_EQ(0.4f, c.max_angular_acc());
  }
  const std::string sp = "[zelvar::jmk::Robot::SendCartesianMotionForce] ";
  const std::string positive =
      sp + "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] must be greater than 0";
  // The values 1e-17 and NaN get the "greater than 0" message; 1e39 is positive but beyond a
  // float, so it gets the range message instead.
  ExpectThrowText<std::invalid_argument>([&] { robot->SendCartesianMotionForce(pose, wrench, vel, 1e-17, 1, 1, 1); },
                                         positive);
  ExpectThrowText<std::invalid_argument>([&] { robot->SendCartesianMotionForce(pose, wrench, vel, 1, 1, 1, kNaN); },
                                         positive);
  ExpectThrowText<std::invalid_argument>([&] { robot->SendCartesianMotionForce(pose, wrench, vel, 1, 1e39, 1, 1); },
                                         sp + "Input parameter [max_angular_vel] is outside the valid range");
  // The log was cleared in the loop, so only the mode-11 command remains.
  EXPECT_EQ(1u, arm->sim.log().MotionCommands().size());
}

// The limit is a percentage in [0, 100], with both ends accepted; 100.01, −0.01 and NaN are
// refused.
TEST_F(Motion, TimelinessLimitAndItsWarning)
{
  ExpectThrowText<std::invalid_argument>([] { robot->SetTimelinessFailureLimit(100.01); },
                                         "[zelvar::jmk::Robot::SetTimelinessFailureLimit] Input parameter "
                                         "[percentage] is outside the valid range");
  EXPECT_THROW(robot->SetTimelinessFailureLimit(-0.01), std::invalid_argument);
  EXPECT_THROW(robot->SetTimelinessFailureLimit(kNaN), std::invalid_argument);
  robot->SetTimelinessFailureLimit(100);
  robot->SetTimelinessFailureLimit(0);
  // With a limit of 0 any failure within the last second raises the flag.
  arm->sim.AddTimelinessFailures(1);
  ASSERT_TRUE(WaitUntil([] { return robot->reached_timeliness_failure_limit(); }, 2s));

  SwitchTo(2);
  LogCapture capture;
  // Each streamed command logs the warning while the flag is set, and is still sent.
  robot->StreamJointTorque(Seven(0), true, true, 1);
  robot->StreamJointTorque(Seven(0), true, true, 1);
  const std::string warning =
      "[zelvar::jmk::Robot::StreamJointTorque] Timeliness failure: the number of commands that failed to arrive the "
      "robot in real time has reached the specified limit. Performance degradation and unexpected behavior may "
      "occur, please use with caution!";
  EXPECT_EQ(2u, capture.Count(warning, spdlog::level::warn));
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(2, 2s));  // still sent

  SwitchTo(6);
  capture.Clear();
  // SendJointPosition logs no timeliness warning, even with the flag set.
  robot->SendJointPosition(Seven(0), Seven(0), Seven(1), Seven(1));
  EXPECT_TRUE(capture.StartingWith("[zelvar::jmk::Robot::SendJointPosition] Timeliness").empty());

  // Back under the limit once the failure has left the one-second window.
  robot->SetTimelinessFailureLimit(2.0);
  // The 2 s wait is longer than the one-second window the failure has to leave.
  EXPECT_TRUE(WaitUntil([] { return !robot->reached_timeliness_failure_limit(); }, 2s));
}

// Joint 0 moves +0.2 and joint 6 moves −0.1 under a 1.0 velocity limit and a 4.0 acceleration
// limit; both must come within 1e-3 of the target in 3 s. On failure the message prints positions,
// target, velocities and mode.
TEST_F(Motion, JointsFollowTheCommands)
{
  SwitchTo(6);
  auto target = robot->states().q;
  ASSERT_EQ(7u, target.size());
  target[0] += 0.2;
  target[6] -= 0.1;
  robot->SendJointPosition(target, Seven(0), Seven(1.0), Seven(4.0));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto q = robot->states().q;
        return std::abs(q[0] - target[0]) < 1e-3 && std::abs(q[6] - target[6]) < 1e-3;
      },
      3s)) << testing::PrintToString(robot->states().q) << " target " << testing::PrintToString(target)
           << " dq " << testing::PrintToString(robot->states().dq) << " mode " << robot->mode();
  // After reaching the target, the arm comes to rest.
  EXPECT_TRUE(WaitUntil([] { return robot->stopped(); }, 2s));
}

}  // namespace
