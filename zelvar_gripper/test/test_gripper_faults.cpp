// The gripper action component against a robot in a process of its own that is lost while a goal runs: paused
// (SIGSTOP), cut off by the network going down, or killed. The goal's gripper command gets no reply (three
// unanswered attempts of 2 s) and the goal is aborted with the SDK's text; readiness is withdrawn for good; with
// the robot back, goals succeed again; and the component is destroyed while its robot is gone without hanging. A
// robot that answers with garbage (undecodable bytes, wrong ids) aborts goals with the SDK's text, each within the
// SDK's call time-out, and later goals succeed once it answers properly. One component serves every case: its
// start-up takes more than 10 s.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gripper_test_support.hpp"
#include "loopback.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "zelvar_gripper/gripper_action_host.hpp"
#include "zelvar_msgs/action/move.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_test/required_env.hpp"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gripper_test::GoalRun;
using gripper_test::Loopback;
using gripper_test::Spinner;
using Move = zelvar_msgs::action::Move;
using zelvar_gripper::GripperActionHost;

// Three attempts of 2.0 s, less the part of the first that ran before the robot was lost; the upper bound leaves
// room for a loaded machine.
constexpr double kAbortMin = 4.5;
constexpr double kAbortMax = 10.0;
// A gripper command that gets no reply of its own waits out all three attempts of 2 s.
constexpr double kCallTimeout = 6.0;
const std::string kMoveFailed = "[zelvar::jmk::Gripper::Move] Failed to deliver the request";

double Seconds(Clock::duration d) {return std::chrono::duration<double>(d).count();}

double Note(const std::string & what, double s)
{
  ::testing::Test::RecordProperty(what + "_s", std::to_string(s));
  std::printf("%s: %.3f s\n", what.c_str(), s);
  return s;
}

// Where the robot process tells whether it answers with garbage, and how many requests wait for their reply.
const std::string & StatusFile()
{
  static const std::string path = "/tmp/zelvar_gripper_faults_" + std::to_string(::getpid());
  return path;
}

std::unique_ptr<zelvar_sim::SimProcess> StartRobot()
{
  zelvar_sim::SimProcessOptions options;
  options.serial = gripper_test::kSerial;
  options.program = zelvar_test::RequiredEnv("ZELVAR_GRIPPER_ROBOT_SERVER");
  // Every gripper command is answered a second late: a goal is still running when the robot is taken away.
  options.extra_args = {"--device-command-delay-ms", "1000", "--status", StatusFile()};
  return std::make_unique<zelvar_sim::SimProcess>(options);
}

struct RobotStatus
{
  int garbage = -1;
  long unanswered = -1;
};

RobotStatus ReadRobotStatus()
{
  std::ifstream in(StatusFile());
  std::string word;
  RobotStatus s;
  in >> word >> s.garbage >> word >> s.unanswered;
  return s;
}

// The component with an executor thread of its own, as the host program runs it.
struct RunningHost
{
  RunningHost()
  {
    rclcpp::NodeOptions options;
    options.parameter_overrides({
        rclcpp::Parameter("robot_sn", gripper_test::kSerial),
        rclcpp::Parameter("gripper_name", gripper_test::kGripper),
        rclcpp::Parameter("gripper_joint_names", std::vector<std::string>{"finger_joint", "mimic_joint"})});
    host = std::make_shared<GripperActionHost>(options);
    executor.add_node(host);
    thread = std::thread([this] {executor.spin();});
  }
  ~RunningHost()
  {
    executor.cancel();
    thread.join();
    executor.remove_node(host);
    host.reset();
  }

  std::shared_ptr<GripperActionHost> host;
  rclcpp::executors::SingleThreadedExecutor executor;
  std::thread thread;
};

class GripperFaults : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    robot = StartRobot().release();
    rclcpp::init(0, nullptr);
    gripper_test::LogCapture::Install();
    host = gripper_test::RetryOnConnectError([] {return new RunningHost();});
  }
  static void TearDownTestSuite()
  {
    delete host;
    host = nullptr;
    rclcpp::shutdown();
    delete robot;
    robot = nullptr;
    std::remove(StatusFile().c_str());
  }

  void SetUp() override
  {
    ASSERT_TRUE(host);
    spinner = std::make_unique<Spinner>("gripper_faults_client");
    move = rclcpp_action::create_client<Move>(spinner->node, "/zelvar_gripper_node/move");
    ASSERT_TRUE(spinner->SpinUntil([&] {return move->action_server_is_ready();}));
  }
  void TearDown() override
  {
    Loopback(true);
    move.reset();
    spinner.reset();
  }

  static Move::Goal Goal(double width)
  {
    Move::Goal goal;
    goal.width = width;
    goal.velocity = 0.1;
    goal.max_force = 20.0;
    return goal;
  }

  // Waits (at most 5 s) until the robot's status file meets condition.
  static bool WaitForRobotStatus(const std::function<bool(const RobotStatus &)> & condition)
  {
    const auto deadline = Clock::now() + 5s;
    while (!condition(ReadRobotStatus()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return condition(ReadRobotStatus());
  }

  // A goal whose command is outstanding when lose_robot runs ends aborted with the SDK's text; returns the seconds
  // from the loss to the result.
  double ExpectRunningGoalAborted(const std::function<void()> & lose_robot)
  {
    auto run = GoalRun<Move>::Send(*spinner, move, Goal(0.04));
    EXPECT_TRUE(run->accepted);
    if (!run->accepted) {
      return -1.0;
    }
    EXPECT_TRUE(spinner->SpinUntil([&] {return !run->feedback.empty();}));
    // The robot holds the command's reply for a second from its arrival; it is taken away while it does (on a
    // loaded machine the command may reach it well after the first feedback).
    EXPECT_TRUE(WaitForRobotStatus([](const RobotStatus & s) {return s.unanswered >= 1;}));
    EXPECT_FALSE(run->done);
    const auto lost = Clock::now();
    lose_robot();
    EXPECT_TRUE(run->Wait(*spinner, 20s));
    const double took = Note("goal aborted", Seconds(Clock::now() - lost));
    EXPECT_EQ(rclcpp_action::ResultCode::ABORTED, run->code);
    EXPECT_FALSE(run->result.success);
    EXPECT_EQ(0u, run->result.error.rfind("[zelvar::jmk::Gripper::Move] ", 0)) << run->result.error;
    std::printf("abort text: %s\n", run->result.error.c_str());
    EXPECT_GE(took, kAbortMin);
    EXPECT_LE(took, kAbortMax);
    return took;
  }

  // Makes the robot answer every request with garbage (undecodable bytes and wrong ids), or properly again, and
  // waits until it does. Garbage starts once every earlier request has its reply: a late reply to an earlier
  // command (the robot answers them a second late) would otherwise complete the next call as its own.
  static void Garbage(bool on)
  {
    if (on) {
      ASSERT_TRUE(WaitForRobotStatus([](const RobotStatus & s) {return s.unanswered == 0;}));
    }
    ASSERT_EQ(0, ::kill(robot->pid(), on ? SIGUSR1 : SIGUSR2));
    ASSERT_TRUE(WaitForRobotStatus([on](const RobotStatus & s) {return s.garbage == (on ? 1 : 0);}));
  }

  // A Move goal sent now ends aborted with the SDK's text; returns the seconds it took.
  double ExpectGoalAborted(const std::string & what)
  {
    const auto sent = Clock::now();
    auto run = GoalRun<Move>::Send(*spinner, move, Goal(0.04));
    EXPECT_TRUE(run->accepted);
    if (!run->accepted) {
      return -1.0;
    }
    EXPECT_TRUE(run->Wait(*spinner, 20s));
    const double took = Note(what, Seconds(Clock::now() - sent));
    EXPECT_EQ(rclcpp_action::ResultCode::ABORTED, run->code);
    EXPECT_FALSE(run->result.success);
    EXPECT_EQ(kMoveFailed, run->result.error);
    return took;
  }

  // With the robot back, a goal succeeds again (once the SDK has found the robot).
  void ExpectGoalsSucceedAgain()
  {
    const auto deadline = Clock::now() + 30s;
    bool succeeded = false;
    while (!succeeded && Clock::now() < deadline) {
      auto run = GoalRun<Move>::Send(*spinner, move, Goal(0.06));
      ASSERT_TRUE(run->accepted);
      ASSERT_TRUE(run->Wait(*spinner, 20s));
      succeeded = run->code == rclcpp_action::ResultCode::SUCCEEDED;
    }
    EXPECT_TRUE(succeeded);
  }

  static inline zelvar_sim::SimProcess * robot = nullptr;
  static inline RunningHost * host = nullptr;
  std::unique_ptr<Spinner> spinner;
  rclcpp_action::Client<Move>::SharedPtr move;
};

// A lost robot withdraws readiness (false on the latched topic, with a warning), and it stays withdrawn when the
// robot is back: the component cannot tell a robot that was out of reach from a restarted one, which has neither
// the gripper as its tool nor the gripper initialised. A ready waiter that starts later sees false only. Runs
// first: it begins with the readiness of the start-up.
TEST_F(GripperFaults, ReadinessIsWithdrawnWhenTheRobotIsLostAndStaysWithdrawnWhenItIsBack)
{
  using gripper_test::LogCapture;
  const std::string withdrawn = "The robot is lost: gripper readiness withdrawn (false on ~/ready). Once the robot "
    "is back, restart the gripper program while the arm is in IDLE";
  const std::string back = "The robot is back, but the gripper stays not ready";
  const auto latched = rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local();
  std::vector<bool> ready;
  auto subscription = spinner->node->create_subscription<std_msgs::msg::Bool>("/zelvar_gripper_node/ready",
      latched, [&](const std_msgs::msg::Bool & m) {ready.push_back(m.data);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return !ready.empty();}));
  ASSERT_EQ(ready, std::vector<bool>{true});

  robot->Suspend();
  // The SDK takes the robot for lost after a second without its states.
  EXPECT_TRUE(spinner->SpinUntil([&] {return ready.size() >= 2u;}, 10s));
  EXPECT_EQ(ready, (std::vector<bool>{true, false}));
  EXPECT_EQ(LogCapture::Count(withdrawn), 1u);

  robot->Resume();
  EXPECT_TRUE(spinner->SpinUntil([&] {return LogCapture::Count(back) >= 1u;}, 10s));
  spinner->SpinUntil([] {return false;}, 500ms);
  EXPECT_EQ(ready, (std::vector<bool>{true, false}));  // not ready again by itself

  std::vector<bool> later;
  auto later_subscription = spinner->node->create_subscription<std_msgs::msg::Bool>("/zelvar_gripper_node/ready",
      latched, [&](const std_msgs::msg::Bool & m) {later.push_back(m.data);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return !later.empty();}));
  spinner->SpinUntil([] {return false;}, 300ms);
  EXPECT_EQ(later, std::vector<bool>{false});
  EXPECT_EQ(LogCapture::Count(withdrawn), 1u);  // said once
}

TEST_F(GripperFaults, PausedRobotAbortsTheRunningGoalAndGoalsSucceedWhenItIsResumed)
{
  ExpectRunningGoalAborted([] {robot->Suspend();});
  robot->Resume();
  ExpectGoalsSucceedAgain();
}

// While the robot's states do not arrive the joint states are not published (a subscriber sees the silence, not
// the last values again); they come back with the robot.
TEST_F(GripperFaults, JointStatesStopWhileTheRobotIsPausedAndComeBackWithIt)
{
  using gripper_test::LogCapture;
  using JointState = sensor_msgs::msg::JointState;
  const std::string stopped = "Robot states do not arrive: ~/gripper_joint_states is not published until they do";
  const std::string again = "Robot states arrive again: ~/gripper_joint_states is published again";
  std::vector<JointState> received;
  auto subscription = spinner->node->create_subscription<JointState>("/zelvar_gripper_node/gripper_joint_states",
      rclcpp::QoS(rclcpp::KeepLast(10)), [&](const JointState & m) {received.push_back(m);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return received.size() >= 3u;}));
  const size_t stopped_before = LogCapture::Count(stopped);
  const size_t again_before = LogCapture::Count(again);

  robot->Suspend();
  // The SDK takes the robot for lost after a second without its states.
  EXPECT_TRUE(spinner->SpinUntil([&] {return LogCapture::Count(stopped) > stopped_before;}, 10s));
  // What was on its way when publishing stopped arrives; after that, nothing. 30 Hz would bring about ten
  // messages in this window; one late one is allowed for.
  spinner->SpinUntil([] {return false;}, 100ms);
  const size_t silent_from = received.size();
  spinner->SpinUntil([] {return false;}, 400ms);
  EXPECT_LE(received.size(), silent_from + 1) << "joint states went on while the robot was lost";

  robot->Resume();
  EXPECT_TRUE(spinner->SpinUntil([&] {return LogCapture::Count(again) > again_before;}, 10s));
  EXPECT_TRUE(spinner->SpinUntil([&] {return received.size() >= silent_from + 3;}, 5s));
}

TEST_F(GripperFaults, NetworkDownAbortsTheRunningGoalAndGoalsSucceedWhenItIsBack)
{
  ExpectRunningGoalAborted([] {Loopback(false);});
  Loopback(true);
  ExpectGoalsSucceedAgain();
}

TEST_F(GripperFaults, GarbageRepliesAbortTheGoalWithTheSdkTextAndLaterGoalsSucceed)
{
  const auto start = Clock::now();
  // Neither undecodable bytes nor a reply with another id (another caller's, to the SDK) answer the command: it
  // waits out its three attempts of 2 s.
  Garbage(true);
  const double took = ExpectGoalAborted("goal aborted on garbage replies");
  EXPECT_GE(took, kCallTimeout - 0.5);
  EXPECT_LE(took, kAbortMax);

  Garbage(false);
  ExpectGoalsSucceedAgain();
  Note("garbage replies case", Seconds(Clock::now() - start));
}

// Runs last: the suite's component goes.
TEST_F(GripperFaults, ZzKilledRobotAbortsTheRunningGoalAndTheComponentIsDestroyed)
{
  ExpectRunningGoalAborted([] {ASSERT_EQ(0, ::kill(robot->pid(), SIGKILL));});
  const auto start = Clock::now();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
      delete host;
      host = nullptr;
      done->set_value();
    }).detach();
  if (finished.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the component did not end within 30 s";
    std::fprintf(stderr, "component destruction hangs\n");
    std::_Exit(1);
  }
  EXPECT_LT(Note("component destroyed", Seconds(Clock::now() - start)), 5.0);
}

}  // namespace
