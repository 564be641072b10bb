// Enabling, fault clearing, brakes and automatic recovery against the simulated robot, with the robot-side timing
// of each and what is sent; their refusal on a lite instance.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "robot_e2e.hpp"
#include "zelvar/jmk/tool.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

using Enabling = SharedRobotTest;

// Enable is expected to return within 1 s and to send exactly one request, op 1. Readiness only
// shows later, once the simulated 1.5 s enable delay has run, so `operational()` is still false
// right after the call.
TEST_F(Enabling, EnableReturnsAtOnceAndTheArmBecomesReady)
{
  // Disabling the arm first means Enable starts from a not-enabled arm, whatever earlier tests on
  // the shared arm left behind.
  arm->sim.Modify([](zelvar_sim::RobotModel& m) { m.SetEnabled(false); });
  ASSERT_TRUE(WaitUntil([] { return robot->operational_status() == zelvar::jmk::OP_NOT_ENABLED; }, 2s));
  // The arm takes far longer to become ready than a request takes on a loaded machine, so that returning at once
  // and waiting for readiness cannot be mistaken for each other.
  arm->motion.SetEnableDelay(1500ms);
  const auto t0 = Clock::now();
  robot->Enable();
  EXPECT_LT(Seconds(Clock::now() - t0), 1.0);
  EXPECT_EQ((std::vector<uint16_t>{1}), arm->OpIds());
  EXPECT_FALSE(robot->operational());
  ASSERT_TRUE(WaitUntil([] { return robot->operational(); }, 5s));
  // The 1.45 s bound sits just under the 1.5 s delay, which leaves a little room for clock and
  // polling granularity.
  EXPECT_GE(Seconds(Clock::now() - t0), 1.45);
  EXPECT_EQ(zelvar::jmk::OP_READY, robot->operational_status());
  // The delay is reset so that later tests on the shared arm become ready at once.
  arm->motion.SetEnableDelay(0ms);
}

TEST_F(Enabling, EnableRefusals)
{
  arm->SetStates(4, 72);
  // Safety input 7 drives the E-stop; the wait below confirms the robot reports it pressed before
  // Enable is tried.
  arm->SetSafetyInput(7, true);
  ASSERT_TRUE(WaitUntil([] { return !robot->estop_released(); }, 2s));
  ExpectThrowText<std::logic_error>([] { robot->Enable(); }, "[zelvar::jmk::Robot::Enable] E-stop is not released");
  // The E-stop refusal is a check made before sending, so the simulator records no operation
  // request at all.
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());

  arm->SetSafetyInput(7, false);
  ASSERT_TRUE(WaitUntil([] { return robot->estop_released(); }, 2s));
  // A failure reply to op 1, the request Enable sends, becomes a runtime_error, yet the request
  // itself is still recorded once.
  arm->sim.SetOpFault(1, ReplyFault{ReplyMode::kFailure});
  ExpectThrowText<std::runtime_error>([] { robot->Enable(); },
                                      "[zelvar::jmk::Robot::Enable] Failed to deliver the request");
  EXPECT_EQ((std::vector<uint16_t>{1}), arm->OpIds());
}

// ClearFault sends op 2 once and then checks the fault after each 1 s sleep, for at most the given
// number of passes. With clearing at 1.5 s, the check after 1 s still sees the fault and the one
// after 2 s does not, hence the [1.95, 2.9) window.
TEST_F(Enabling, ClearFaultPollsOnceASecond)
{
  // The fault goes 1.5 s after the request: seen gone at the end of the second 1 s sleep.
  arm->motion.SetFaultClearing(1500ms);
  arm->motion.InjectFault();
  ASSERT_TRUE(WaitUntil([] { return robot->fault(); }, 2s));
  auto t0 = Clock::now();
  EXPECT_TRUE(robot->ClearFault(5));
  double took = Seconds(Clock::now() - t0);
  EXPECT_GE(took, 1.95);
  EXPECT_LT(took, 2.9);
  EXPECT_FALSE(robot->fault());
  EXPECT_EQ((std::vector<uint16_t>{2}), arm->OpIds());

  // A fault that never clears: false after the last of the passes.
  arm->sim.log().Clear();
  // With no clearing time the fault stays, so both passes of ClearFault(2) see it: about 2 s, then
  // false.
  arm->motion.SetFaultClearing(std::nullopt);
  arm->motion.InjectFault();
  ASSERT_TRUE(WaitUntil([] { return robot->fault(); }, 2s));
  t0 = Clock::now();
  EXPECT_FALSE(robot->ClearFault(2));
  took = Seconds(Clock::now() - t0);
  EXPECT_GE(took, 1.95);
  EXPECT_LT(took, 2.9);
  EXPECT_TRUE(robot->fault());

  // Zero passes: the request goes out, the answer is false at once.
  t0 = Clock::now();
  // The log was cleared before ClearFault(2), so the two op-2 entries are that call's request and
  // this one's.
  EXPECT_FALSE(robot->ClearFault(0));
  EXPECT_LT(Seconds(Clock::now() - t0), 0.9);  // less than one pass, with room for a loaded machine
  EXPECT_EQ((std::vector<uint16_t>{2, 2}), arm->OpIds());
  // The clearing delay and the fault are reset so the shared arm is left fault-free for later
  // tests.
  arm->motion.SetFaultClearing(0ms);
  arm->sim.Modify([](zelvar_sim::RobotModel& m) { m.SetFault(false); });
}

// Even without a fault, ClearFault takes at least one full 1 s sleep before returning true, so its
// first check comes after the first sleep.
TEST_F(Enabling, ClearFaultWithoutAFaultAndRefused)
{
  const auto t0 = Clock::now();
  EXPECT_TRUE(robot->ClearFault(3));
  const double took = Seconds(Clock::now() - t0);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.9);
  // A failure reply to op 2 makes ClearFault throw instead of returning false.
  arm->sim.SetOpFault(2, ReplyFault{ReplyMode::kFailure});
  ExpectThrowText<std::runtime_error>([] { robot->ClearFault(3); },
                                      "[zelvar::jmk::Robot::ClearFault] Failed to deliver the request");
}

// The shared robot's model has no brakes to work, so Brake is refused before any request is sent.
TEST_F(Enabling, BrakeOnlyOnTheMedicalModel)
{
  ExpectThrowText<std::logic_error>([] { robot->Brake(true); },
                                    "[zelvar::jmk::Robot::Brake] This function is only available to medical robots");
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
}

// Brake accepts this arm's serial, unlike the shared robot's. It sends op 9 with a single int
// argument: 1 to engage, 0 to release.
TEST(Brakes, MedicalRobotAtRest)
{
  SimArm arm(ArmConfig("Tavin4M-000123"));
  const auto robot_handle = ConnectedRobot("Tavin4M-000123", {}, false);
  Robot& robot = *robot_handle;
  arm.sim.log().Clear();
  robot.Brake(true);
  robot.Brake(false);
  const auto requests = arm.sim.log().OpRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(9, requests[0].request.procedure_id());
  EXPECT_EQ((std::vector<int32_t>{1}), requests[0].request.int_args());
  EXPECT_EQ((std::vector<int32_t>{0}), requests[1].request.int_args());

  // With op 9 failing, the message tells engaging and releasing apart.
  arm.sim.SetOpFault(9, ReplyFault{ReplyMode::kFailure});
  ExpectThrowText<std::runtime_error>([&] { robot.Brake(true); },
                                      "[zelvar::jmk::Robot::Brake] Failed to engage the robot brakes");
  ExpectThrowText<std::runtime_error>([&] { robot.Brake(false); },
                                      "[zelvar::jmk::Robot::Brake] Failed to release the robot brakes");
  // Fault injection is cleared so the moving-arm check below is not masked by a failed request.
  arm.sim.ClearFaults();

  arm.sim.log().Clear();
  // The arm is kept moving; Brake refuses on an arm that is not fully stopped, and it does so
  // before sending anything.
  arm.motion.SetKeepMoving(0.1);
  ASSERT_TRUE(WaitUntil([&] { return !robot.stopped(); }, 2s));
  ExpectThrowText<std::logic_error>([&] { robot.Brake(true); },
                                    "[zelvar::jmk::Robot::Brake] Robot is not fully stopped");
  EXPECT_TRUE(arm.sim.log().OpRequests().empty());
}

using AutoRecovery = SharedRobotTest;

// Outside the recovery state the call only logs at debug level; it neither switches mode nor
// commands motion.
TEST_F(AutoRecovery, NothingToDoOutsideTheRecoveryState)
{
  LogCapture capture;
  robot->RunAutoRecovery();
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot::RunAutoRecovery] Robot system is not in recovery state, nothing "
                              "to be done",
                              spdlog::level::debug));
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
  EXPECT_TRUE(arm->sim.log().MotionCommands().empty());
}

// Joint 1 starts 0.05 above its upper limit, joint 3 starts 0.04 below its lower limit, and joint
// 5 sits exactly on its upper limit. Only the first two are moved, each to 0.18 inside the limit
// it crossed; joint 5 keeps its position. For example, upper[1] = U gives the target U − 0.18.
TEST_F(AutoRecovery, JointsBeyondTheirLimitsMoveBackInside)
{
  const auto info = robot->info();
  const double above = info.joint_position_upper[1] + 0.05;
  const double below = info.joint_position_lower[3] - 0.04;
  const double on_limit = info.joint_position_upper[5];
  arm->motion.EnterRecoveryState({{1, above}, {3, below}, {5, on_limit}});
  ASSERT_TRUE(WaitUntil([] { return robot->recovery(); }, 2s));
  // Waiting for the stream to show joint 1's injected position makes `before` hold the injected
  // positions.
  ASSERT_TRUE(WaitUntil([&] { return std::abs(robot->states().q[1] - above) < 1e-4; }, 2s));
  const auto before = robot->states().q;

  LogCapture capture;
  robot->RunAutoRecovery();
  // Only mode 12 is requested, with no IDLE request in front of it.
  EXPECT_EQ((std::vector<int>{12}), arm->ModeRequests());
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot::RunAutoRecovery] Automatic recovery in progress ..."));
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot::RunAutoRecovery] Automatic recovery complete, please reboot the "
                              "robot"));
  // RunAutoRecovery returns only once the arm is at rest in mode 12.
  EXPECT_TRUE(robot->stopped());
  EXPECT_EQ(zelvar::jmk::Mode(12), robot->mode());

  const auto commands = arm->Commands();
  ASSERT_EQ(1u, commands.size());
  const auto& c = commands[0].joint_commands();
  // The single recovery command is numbered 1.
  EXPECT_EQ(1u, commands[0].sequence_num());
  std::vector<double> targets = before;
  targets[1] = info.joint_position_upper[1] - 0.18;
  targets[3] = info.joint_position_lower[3] + 0.18;
  EXPECT_EQ(Floats(targets), c.position());
  EXPECT_EQ(std::vector<float>(7, 0.0f), c.velocity());
  EXPECT_EQ(std::vector<float>(7, 0.0f), c.acceleration());
  // Every joint gets the same 0.18 velocity limit and 0.5 acceleration limit, and the target
  // velocity and acceleration are zero.
  EXPECT_EQ(std::vector<float>(7, 0.18f), c.max_vel());
  EXPECT_EQ(std::vector<float>(7, 0.5f), c.max_acc());
  EXPECT_TRUE(c.torque().empty());
  EXPECT_FALSE(c.disable_gravity_comp());
  EXPECT_FALSE(c.disable_soft_limit());
  EXPECT_EQ(0.0f, c.friction_comp_scale());
  // The arm went there.
  const auto q = robot->states().q;
  EXPECT_NEAR(targets[1], q[1], 0.01);
  EXPECT_NEAR(targets[3], q[3], 0.01);
}

// The stream reports 9 joints for a 7-joint robot; the size check refuses before the mode switch,
// so nothing is sent.
TEST_F(AutoRecovery, AStreamWithoutOnePositionPerJointIsRefusedBeforeTheSwitch)
{
  arm->sim.SetStreamJointCount(9);
  arm->motion.EnterRecoveryState({});
  ASSERT_TRUE(WaitUntil([] { return robot->recovery() && robot->states().q.size() == 9; }, 2s));
  ExpectThrowText<std::runtime_error>(
      [] { robot->RunAutoRecovery(); },
      "[zelvar::jmk::Robot::RunAutoRecovery] Size of joint positions received from the robot does not match robot "
      "DoF");
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
  EXPECT_TRUE(arm->sim.log().MotionCommands().empty());
  // Restoring 7 joints, and waiting for the stream to show them, keeps later tests on the shared
  // robot valid.
  arm->sim.SetStreamJointCount(7);
  ASSERT_TRUE(WaitUntil([] { return robot->states().q.size() == 7; }, 2s));
}

// An arm that never comes to rest keeps RunAutoRecovery waiting, so it runs on another thread.
// Once its command has been sent, pausing the streams makes it end with the connection-lost error
// within 5 s.
TEST_F(AutoRecovery, LosingTheRobotEndsTheWaitWithAnError)
{
  arm->motion.EnterRecoveryState({});
  arm->motion.SetKeepMoving(0.3);  // never at rest
  ASSERT_TRUE(WaitUntil([] { return robot->recovery() && !robot->stopped(); }, 2s));
  auto result = std::async(std::launch::async, [] { robot->RunAutoRecovery(); });
  ASSERT_TRUE(arm->sim.log().WaitForMotionCommands(1, 3s));
  arm->sim.PauseStreams();
  ASSERT_EQ(std::future_status::ready, result.wait_for(5s));
  ExpectThrowText<std::runtime_error>([&] { result.get(); },
                                      "[zelvar::jmk::Robot::RunAutoRecovery] Connection to the robot lost during "
                                      "automatic recovery");
  // The streams are resumed and reconnection awaited so the shared robot is usable afterwards.
  arm->sim.ResumeStreams();
  ASSERT_TRUE(WaitUntil([] { return robot->connected(); }, 3s));
}

// A lite instance has no data stream: on its empty data the fault, rest and recovery checks of these calls would
// pass whatever the robot does (a fault reported cleared, brakes worked on a moving arm), so it refuses them.
TEST(LiteInstance, CallsWhoseChecksNeedTheDataStreamAreRefused)
{
  SimArm arm(ArmConfig("Tavin4M-000321"));
  // The fourth constructor argument, true, makes this instance lite.
  Robot lite("Tavin4M-000321", {"127.0.0.1"}, false, true);
  ASSERT_TRUE(WaitForMode(lite, 1));
  arm.SetStates(14, 9);  // a fault, the safety board in recovery
  arm.motion.SetKeepMoving(0.1);
  zelvar::jmk::Tool tool(lite);
  arm.sim.log().Clear();
  // Every refusal ends with this suffix; each robot message is built as prefix + method name +
  // suffix.
  const std::string refusal = "] This function is not available to a lite instance, which receives no data stream";
  const std::string robot_prefix = "[zelvar::jmk::Robot::";
  ExpectThrowText<std::logic_error>([&] { lite.ClearFault(3); }, robot_prefix + "ClearFault" + refusal);
  ExpectThrowText<std::logic_error>([&] { lite.Brake(true); }, robot_prefix + "Brake" + refusal);
  ExpectThrowText<std::logic_error>([&] { lite.RunAutoRecovery(); }, robot_prefix + "RunAutoRecovery" + refusal);
  // A Tool built on the lite instance refuses its payload calibration the same way.
  ExpectThrowText<std::logic_error>([&] { tool.CalibratePayloadParams(true); },
                                    "[zelvar::jmk::Tool::CalibratePayloadParams" + refusal);
  // None of the refused calls sent an operation request or a motion command.
  EXPECT_TRUE(arm.sim.log().OpRequests().empty());
  EXPECT_TRUE(arm.sim.log().MotionCommands().empty());
}

}  // namespace
