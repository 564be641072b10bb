// Control-mode switching against the simulated robot: the way through IDLE with its stop wait, the checks that
// refuse a switch before anything is sent, failed requests, the command numbering that restarts at 1, and the stop
// that is always sent and done only once the robot's states show IDLE.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "call_lock.hpp"
#include "jmk_topics.hpp"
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
  // Already IDLE: IDLE is asked for all the same (the states may not show a switch yet), without a stop wait.
  LogCapture capture;
  robot->Stop();
  robot->SwitchMode(zelvar::jmk::IDLE);
  EXPECT_EQ((std::vector<int>{1, 1}), arm->ModeRequests());
  EXPECT_EQ(-1, StopWaitMs(capture));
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

  // The robot refuses a stop: it fails.
  arm->sim.SetOpFault(7, ReplyFault{ReplyMode::kFailure, 1});
  ExpectThrowText<std::runtime_error>([] { robot->Stop(); },
                                      std::string(kSwitch) + "Failed to switch control mode to IDLE");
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

// Another process (of any user) that binds the name of a procedure's call lock and keeps it.
class LockSquatter
{
public:
  explicit LockSquatter(uint32_t procedure)
  {
    const std::string name =
        zelvar::jmk_impl::CallLocks(zelvar::jmk_impl::kRpcTopicPrefix + "Tavin4_000123").LockName(procedure);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int ready[2];
    if (pipe(ready) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      const char state = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 'h' : 'x';
      (void)!write(ready[1], &state, 1);
      pause();
      _exit(0);
    }
    char state = 0;
    held_ = pid_ > 0 && read(ready[0], &state, 1) == 1 && state == 'h';
    close(ready[0]);
    close(ready[1]);
  }
  ~LockSquatter()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LockSquatter(const LockSquatter&) = delete;
  LockSquatter& operator=(const LockSquatter&) = delete;
  bool held() const { return held_; }

private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The robot shows a switch only 2 s after it took it: the states still show IDLE when the stop comes.
TEST_F(ModeSwitch, StopRightAfterASwitchTheStatesDoNotShowYetIsSent)
{
  arm->sim.SetModeReportLag(2000);
  robot->SwitchMode(zelvar::jmk::NRT_JOINT_POSITION);
  robot->Stop();
  EXPECT_EQ((std::vector<int>{6, 1}), arm->ModeRequests());
  EXPECT_EQ(1, arm->sim.Model().rt.system_status().ctrl_mode()) << "the robot was left in the joint mode";
}

// Any user's process can bind the name of the switch's lock: the stop is sent without it, after a short wait.
TEST_F(ModeSwitch, StopIsSentWhileAnotherProcessHoldsTheSwitchLock)
{
  arm->SetMode(6);
  ASSERT_TRUE(WaitForMode(*robot, 6));
  const LockSquatter squatter(7);
  ASSERT_TRUE(squatter.held());
  const auto t0 = Clock::now();
  EXPECT_NO_THROW(robot->Stop());
  EXPECT_LT(Seconds(Clock::now() - t0), 3.0);
  EXPECT_EQ((std::vector<int>{1}), arm->ModeRequests());
  EXPECT_EQ(1, arm->sim.Model().rt.system_status().ctrl_mode());
}

// The robot answers the stop but stays in its mode: an answer alone is no stop.
TEST_F(ModeSwitch, StopFailsWhileTheStatesShowAnotherModeAfterTheAnswer)
{
  arm->SetMode(6);
  ASSERT_TRUE(WaitForMode(*robot, 6));
  arm->sim.SetOpHandler(7, [](zelvar_sim::SimRobot&, const jmk_msgs::msg::RPCRequest&, jmk_msgs::msg::RPCReply&) {});
  ExpectThrowText<std::runtime_error>([] { robot->Stop(); }, std::string(kSwitch) +
                                                                 "Failed to switch control mode to IDLE: the robot "
                                                                 "reports [NRT_JOINT_POSITION]");
  arm->sim.ResetHandlers();
  EXPECT_EQ((std::vector<int>{1}), arm->ModeRequests());
}

// One reply of a switch is lost (the second attempt is answered): the stop that follows does not wait for the
// reply still owed to the first attempt. Last of the suite: that reply stays owed for seconds.
TEST_F(ModeSwitch, StopAfterALostReplyOfASwitchIsSentAtOnce)
{
  arm->sim.SetOpFault(7, ReplyFault{ReplyMode::kNoReply, 1});
  robot->SwitchMode(zelvar::jmk::NRT_JOINT_POSITION);
  ASSERT_TRUE(WaitForMode(*robot, 6));
  const auto t0 = Clock::now();
  robot->Stop();
  EXPECT_LT(Seconds(Clock::now() - t0), 3.0) << "waited for the reply owed to the lost one";
  EXPECT_EQ((std::vector<int>{6, 6, 1}), arm->ModeRequests());
  EXPECT_EQ(1, arm->sim.Model().rt.system_status().ctrl_mode());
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
