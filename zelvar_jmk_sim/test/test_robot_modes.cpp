// Control-mode switching against the simulated robot: the way through IDLE with its stop wait, the checks that
// refuse a switch before anything is sent, failed requests, and the command numbering that restarts at 1.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "robot_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Mode;
using zelvar::jmk::Robot;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

const char* kSwitch = "[zelvar::jmk::Robot::SwitchMode] ";

// The elapsed time of the stop wait, from its debug line.
int StopWaitMs(const LogCapture& capture)
{
  const auto lines = capture.StartingWith("[zelvar::jmk::Robot] Time taken to decelerate and stop the robot: ");
  if (lines.size() != 1) {
    return -1;
  }
  return std::stoi(lines[0].substr(lines[0].rfind(": ") + 2));
}

double SecondsBetweenModeRequests(const SimArm& arm)
{
  std::vector<Clock::time_point> times;
  for (const auto& r : const_cast<zelvar_sim::SimRobot&>(arm.sim).log().OpRequests()) {
    if (r.request.procedure_id() == 7) times.push_back(r.time);
  }
  return times.size() == 2 ? Seconds(times[1] - times[0]) : -1.0;
}

using ModeSwitch = SharedRobotTest;

TEST_F(ModeSwitch, FromIdleSendsOnlyTheTarget)
{
  LogCapture capture;
  robot->SwitchMode(zelvar::jmk::NRT_JOINT_POSITION);
  EXPECT_EQ((std::vector<int>{6}), arm->ModeRequests());
  EXPECT_EQ(-1, StopWaitMs(capture));  // no stop wait from IDLE
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot] Control mode switched to [NRT_JOINT_POSITION]",
                              spdlog::level::info));
  EXPECT_TRUE(WaitForMode(*robot, 6));
}

TEST_F(ModeSwitch, FromAMovingModeThroughIdleOnceTheArmRests)
{
  arm->SetMode(6);
  ASSERT_TRUE(WaitForMode(*robot, 6));
  // The arm moves at 1 rad/s and slows at 4 rad/s² once in IDLE: at rest after about 250 ms.
  arm->motion.SetJointVelocities(std::vector<double>(7, 1.0));
  ASSERT_TRUE(WaitUntil([] { return !robot->stopped(); }, 1s));
  LogCapture capture;
  robot->SwitchMode(zelvar::jmk::RT_JOINT_TORQUE);
  EXPECT_EQ((std::vector<int>{1, 2}), arm->ModeRequests());
  const int waited = StopWaitMs(capture);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 700);
  EXPECT_EQ(0, waited % 10);
  EXPECT_GE(SecondsBetweenModeRequests(*arm), 0.15);
  EXPECT_TRUE(robot->stopped());
}

TEST_F(ModeSwitch, AnArmThatKeepsMovingEndsTheWaitAt700Ms)
{
  arm->SetMode(2);
  ASSERT_TRUE(WaitForMode(*robot, 2));
  arm->motion.SetKeepMoving(0.5);
  LogCapture capture;
  robot->SwitchMode(zelvar::jmk::NRT_JOINT_IMPEDANCE);
  EXPECT_EQ(700, StopWaitMs(capture));
  EXPECT_EQ((std::vector<int>{1, 4}), arm->ModeRequests());
  EXPECT_GE(SecondsBetweenModeRequests(*arm), 0.69);
}

TEST_F(ModeSwitch, StopAndIdleTargets)
{
  // Already IDLE: nothing is sent, but the switch completes.
  LogCapture capture;
  robot->Stop();
  robot->SwitchMode(zelvar::jmk::IDLE);
  EXPECT_TRUE(arm->ModeRequests().empty());
  EXPECT_EQ(2u, capture.Count("[zelvar::jmk::Robot] Control mode switched to [IDLE]"));
  // From another mode, AUTO_RECOVERY included, only IDLE is requested.
  for (int from : {6, 12}) {
    arm->sim.log().Clear();
    arm->SetMode(from);
    ASSERT_TRUE(WaitForMode(*robot, from));
    robot->Stop();
    EXPECT_EQ((std::vector<int>{1}), arm->ModeRequests()) << from;
  }
}

TEST_F(ModeSwitch, RefusalsSendNothing)
{
  const struct {
    const char* name;
    int target;
    int current;
    int system_state;
    int safety_state;
    bool estop;
    int status;  // as the robot then reports it
    const char* text;
    bool invalid_argument;
  } cases[] = {
      {"UNKNOWN target", 0, 1, 4, 12, false, 1, "Invalid control mode input", true},
      {"AUTO_RECOVERY target", 12, 1, 4, 12, false, 1, "Invalid control mode input", true},
      {"target beyond the modes", 40, 1, 4, 12, false, 1, "Invalid control mode input", true},
      {"target checked before the status", 0, 1, 4, 72, false, 4, "Invalid control mode input", true},
      {"not enabled", 6, 1, 4, 72, false, 4, "Robot is not operational: Not enabled", false},
      {"E-stop", 6, 1, 4, 72, true, 3, "Robot is not operational: E-Stop not released", false},
      {"minor fault", 6, 1, 14, 12, false, 6, "Robot is not operational: Minor fault occurred", false},
      {"manual mode", 6, 1, 2, 12, false, 10, "Robot is not operational: In Manual mode", false},
      {"unknown current mode", 6, 0, 4, 12, false, 1, "Robot is in an unknown control mode", false},
      {"current mode above 12", 6, 13, 4, 12, false, 1, "Robot is in an unknown control mode", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm->SetStates(c.system_state, c.safety_state);
    arm->SetSafetyInput(7, c.estop);
    arm->SetMode(c.current);
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(robot->operational_status()) == c.status; }, 2s));
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(robot->mode()) == (c.current > 12 ? 0 : c.current); }, 2s));
    const auto run = [&] { robot->SwitchMode(static_cast<Mode>(c.target)); };
    if (c.invalid_argument) {
      ExpectThrowText<std::invalid_argument>(run, kSwitch + std::string(c.text));
    } else {
      ExpectThrowText<std::logic_error>(run, kSwitch + std::string(c.text));
    }
  }
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
}

TEST_F(ModeSwitch, RefusedRequests)
{
  // The robot refuses the target: the switch fails and nothing is reset.
  arm->sim.SetOpFault(7, ReplyFault{ReplyMode::kFailure, 1});
  ExpectThrowText<std::runtime_error>([] { robot->SwitchMode(zelvar::jmk::NRT_JOINT_POSITION); },
                                      std::string(kSwitch) + "Failed to switch control mode to [NRT_JOINT_POSITION]");
  EXPECT_EQ((std::vector<int>{6}), arm->ModeRequests());

  // The robot refuses IDLE: the target is never asked for.
  arm->sim.log().Clear();
  arm->SetMode(6);
  ASSERT_TRUE(WaitForMode(*robot, 6));
  arm->sim.SetOpFault(7, ReplyFault{ReplyMode::kFailure, 1});
  ExpectThrowText<std::runtime_error>([] { robot->SwitchMode(zelvar::jmk::RT_JOINT_TORQUE); },
                                      std::string(kSwitch) + "Failed to switch control mode to IDLE");
  EXPECT_EQ((std::vector<int>{1}), arm->ModeRequests());
}

TEST_F(ModeSwitch, SequenceNumbersRestartAndTheHeldSampleIsCleared)
{
  robot->SwitchMode(zelvar::jmk::RT_CARTESIAN_MOTION_FORCE);
  ASSERT_TRUE(WaitForMode(*robot, 9));
  const std::array<double, 7> pose{0.5, 0.1, 0.4, 0, 0, 1, 0};
  robot->StreamCartesianMotionForce(pose, {}, {}, {});
  robot->StreamCartesianMotionForce(pose, {}, {}, {});
  robot->SwitchMode(zelvar::jmk::RT_JOINT_TORQUE);
  ASSERT_TRUE(WaitForMode(*robot, 2));
  robot->StreamJointTorque(std::vector<double>(7, 0.5), true, true, 10.0);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(3, 2s));
  const auto commands = arm->Commands();
  ASSERT_EQ(3u, commands.size());
  EXPECT_EQ(1u, commands[0].sequence_num());
  EXPECT_EQ(2u, commands[1].sequence_num());
  EXPECT_EQ(0.5f, commands[1].cartesian_commands().pose()[0]);
  // First command after the switch: number 1, and no Cartesian part left over from before.
  EXPECT_EQ(1u, commands[2].sequence_num());
  EXPECT_EQ(jmk_msgs::msg::CartesianCommands(), commands[2].cartesian_commands());
  EXPECT_EQ(std::vector<float>(7, 0.5f), commands[2].joint_commands().torque());

  // Stop restarts the numbering as well.
  robot->Stop();
  arm->SetMode(2);
  ASSERT_TRUE(WaitForMode(*robot, 2));
  robot->StreamJointTorque(std::vector<double>(7, 0.0), true, true, 0.0);
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(4, 2s));
  EXPECT_EQ(1u, arm->Commands()[3].sequence_num());
}

TEST(ModeSwitchModels, HalvoraRefusesJointModesFirst)
{
  SimArm arm(ArmConfig("Halvora-000123", /*enabled=*/false));
  const auto robot_handle = ConnectedRobot("Halvora-000123", {}, false);
  Robot& robot = *robot_handle;
  ASSERT_TRUE(WaitUntil([&] { return robot.operational_status() == zelvar::jmk::OP_NOT_ENABLED; }, 2s));
  for (Mode m : {zelvar::jmk::RT_JOINT_TORQUE, zelvar::jmk::RT_JOINT_IMPEDANCE, zelvar::jmk::NRT_JOINT_IMPEDANCE,
                 zelvar::jmk::RT_JOINT_POSITION, zelvar::jmk::NRT_JOINT_POSITION}) {
    // Refused for the model even though the robot is not operational.
    ExpectThrowText<std::invalid_argument>([&] { robot.SwitchMode(m); },
                                           std::string(kSwitch) + "Control mode [" + zelvar::jmk::kModeNames[m] +
                                               "] is not yet supported on Halvora");
  }
  ExpectThrowText<std::logic_error>([&] { robot.SwitchMode(zelvar::jmk::NRT_PLAN_EXECUTION); },
                                    std::string(kSwitch) + "Robot is not operational: Not enabled");
  EXPECT_EQ((std::vector<uint16_t>{3, 6}), arm.OpIds());
}

TEST(ModeSwitchLite, LiteInstanceSwitchesWithoutTheOperationalCheck)
{
  SimArm arm(ArmConfig("Tavin4-000123", /*enabled=*/false));
  Robot lite("Tavin4-000123", {}, false, true);
  arm.sim.log().Clear();
  lite.SwitchMode(zelvar::jmk::NRT_PLAN_EXECUTION);
  EXPECT_EQ((std::vector<int>{7}), arm.ModeRequests());
  arm.SetMode(7);
  ASSERT_TRUE(WaitForMode(lite, 7));
  // Without a data stream the arm cannot be seen: it gets the whole stop wait.
  LogCapture capture;
  arm.sim.log().Clear();
  lite.SwitchMode(zelvar::jmk::NRT_PRIMITIVE_EXECUTION);
  EXPECT_EQ(700, StopWaitMs(capture));
  EXPECT_EQ((std::vector<int>{1, 8}), arm.ModeRequests());
  EXPECT_GE(SecondsBetweenModeRequests(arm), 0.69);
}

}  // namespace
