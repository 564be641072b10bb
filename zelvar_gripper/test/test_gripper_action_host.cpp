// The gripper action component against the simulated robot, in this process: start-up (fault cleared, robot
// enabled, gripper enabled, tool switched, gripper initialised, readiness latched once), the move, grasp and
// GripperCommand actions (succeeded, aborted, canceled, feedback at its rate), the stop service, joint states, a
// lite instance beside the full one, and the component destroyed while a goal runs. One full component serves
// every case: its start-up takes more than 10 s.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gripper_test_support.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_srvs/srv/trigger.hpp"
#include "zelvar_gripper/gripper_action_host.hpp"
#include "zelvar_msgs/action/grasp.hpp"
#include "zelvar_msgs/action/move.hpp"

namespace
{

using namespace std::chrono_literals;
using gripper_test::GoalRun;
using gripper_test::LogCapture;
using gripper_test::Spinner;
using Move = zelvar_msgs::action::Move;
using Grasp = zelvar_msgs::action::Grasp;
using GripperCommand = control_msgs::action::GripperCommand;
using zelvar_gripper::GripperActionHost;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

rclcpp::NodeOptions HostOptions(bool lite, const std::vector<std::string> & extra_arguments = {})
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({
      rclcpp::Parameter("robot_sn", gripper_test::kSerial),
      rclcpp::Parameter("gripper_name", gripper_test::kGripper),
      rclcpp::Parameter("gripper_joint_names", std::vector<std::string>{"finger_joint", "mimic_joint"}),
      rclcpp::Parameter("use_lite_jmk", lite)});
  options.arguments(extra_arguments);
  return options;
}

// A component with an executor thread of its own, as the host program runs it.
struct RunningHost
{
  explicit RunningHost(const rclcpp::NodeOptions & options)
  : host(std::make_shared<GripperActionHost>(options))
  {
    executor.add_node(host);
    thread = std::thread([this] {executor.spin();});
  }

  // Stops serving, then releases the component; returns how long the release took.
  std::chrono::milliseconds Release()
  {
    executor.cancel();
    thread.join();
    executor.remove_node(host);
    auto start = std::chrono::steady_clock::now();
    host.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  ~RunningHost()
  {
    if (host) {
      Release();
    }
  }

  std::shared_ptr<GripperActionHost> host;
  rclcpp::executors::SingleThreadedExecutor executor;
  std::thread thread;
};

class GripperHostTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The robot starts faulted and not enabled; enabling takes a while, so the start-up polls.
    world = new gripper_test::SimWorld(false);
    world->InjectFault();
    world->SetEnableDelay(1500ms);
    rclcpp::init(0, nullptr);
    LogCapture::Install();
    started_at = std::chrono::steady_clock::now();
    host = gripper_test::RetryOnConnectError([] {
          startup_log_from = LogCapture::Size();
          return new RunningHost(HostOptions(false));
        });
    start_up_took = std::chrono::steady_clock::now() - started_at;
    startup_requests = world->RequestIds();
  }

  static void TearDownTestSuite()
  {
    delete host;
    host = nullptr;
    rclcpp::shutdown();
    delete world;
    world = nullptr;
  }

  void SetUp() override
  {
    spinner = std::make_unique<Spinner>("gripper_test_client");
    world->ClearReplyFaults();
    move = rclcpp_action::create_client<Move>(spinner->node, "/zelvar_gripper_node/move");
    grasp = rclcpp_action::create_client<Grasp>(spinner->node, "/zelvar_gripper_node/grasp");
    command = rclcpp_action::create_client<GripperCommand>(spinner->node, "/zelvar_gripper_node/gripper_action");
    ASSERT_TRUE(spinner->SpinUntil([&] {
        return move->action_server_is_ready() && grasp->action_server_is_ready() &&
        command->action_server_is_ready();
      }));
    world->ClearLog();
  }

  void TearDown() override
  {
    world->ClearReplyFaults();
    move.reset();
    grasp.reset();
    command.reset();
    spinner.reset();
  }

  static Move::Goal MoveGoal(double width, double velocity = 0.1, double max_force = 20.0)
  {
    Move::Goal goal;
    goal.width = width;
    goal.velocity = velocity;
    goal.max_force = max_force;
    return goal;
  }

  static inline gripper_test::SimWorld * world = nullptr;
  static inline RunningHost * host = nullptr;
  static inline std::chrono::steady_clock::time_point started_at;
  static inline std::chrono::steady_clock::duration start_up_took;
  static inline std::vector<uint16_t> startup_requests;
  // The suite component's start-up lines begin here (an attempt that found no robot logged before).
  static inline size_t startup_log_from = 0;

  std::unique_ptr<Spinner> spinner;
  rclcpp_action::Client<Move>::SharedPtr move;
  rclcpp_action::Client<Grasp>::SharedPtr grasp;
  rclcpp_action::Client<GripperCommand>::SharedPtr command;
};

TEST_F(GripperHostTest, StartUpBringsRobotAndGripperUpThenPublishesReadinessOnce)
{
  // Clear fault (2), enable (1), enable the gripper (41), switch the tool (33), initialise the gripper (42).
  std::vector<uint16_t> ids;
  for (uint16_t id : startup_requests) {
    if ((id == 1 || id == 2 || id == 33 || id == 41 || id == 42) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
    }
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{2, 1, 41, 33, 42}));
  EXPECT_FALSE(world->Fault());
  EXPECT_TRUE(world->Enabled());
  EXPECT_EQ(world->CurrentTool(), gripper_test::kGripper);
  EXPECT_TRUE(world->GripperEnabled());
  EXPECT_TRUE(world->GripperInitialised());
  EXPECT_GE(start_up_took, 10s);  // the gripper's initialisation pause

  for (const char * line : {"Connecting to robot Tavin4-000123 with a normal JMK instance ...",
      "Fault occurred on robot server, trying to clear ...", "Fault on robot server is cleared",
      "Enabling robot ...", "Robot is now operational", "Enabling gripper Zelvar-Gripper ...",
      "Switching robot tool to Zelvar-Gripper ...", "Gripper initialization completed",
      "Published gripper readiness on ~/ready"})
  {
    EXPECT_EQ(LogCapture::CountFrom(startup_log_from, line), 1u) << line;
  }

  // A subscriber that comes long after still gets the one latched message.
  std::vector<bool> ready;
  auto subscription = spinner->node->create_subscription<std_msgs::msg::Bool>("/zelvar_gripper_node/ready",
      rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
      [&](const std_msgs::msg::Bool & m) {ready.push_back(m.data);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return !ready.empty();}));
  spinner->SpinUntil([] {return false;}, 500ms);
  EXPECT_EQ(ready, std::vector<bool>{true});
}

TEST_F(GripperHostTest, MoveGoalsSucceedOrAbortWithTheSdkText)
{
  struct Case {const char * name; Move::Goal goal; bool success; std::string error; bool reaches_robot;};
  const std::string prefix = "[zelvar::jmk::Gripper::Move] Input parameter ";
  const std::vector<Case> cases{
    {"valid", MoveGoal(0.05), true, "", true},
    {"width", MoveGoal(0.5), false, prefix + "[width] is outside the valid range", false},
    {"velocity", MoveGoal(0.05, 5.0), false, prefix + "[velocity] is outside the valid range", false},
    {"force", MoveGoal(0.05, 0.1, 100.0), false, prefix + "[force_limit] is outside the valid range", false},
    {"width tested first", MoveGoal(-1.0, 5.0, 100.0), false, prefix + "[width] is outside the valid range", false},
    {"NaN width", MoveGoal(kNaN), false, "Goal value [width] is not a finite number", false},
    {"infinite velocity", MoveGoal(0.05, kInf), false, "Goal value [velocity] is not a finite number", false},
    {"NaN force", MoveGoal(0.05, 0.1, kNaN), false, "Goal value [max_force] is not a finite number", false},
  };
  for (const auto & c : cases) {
    world->ClearLog();
    auto run = GoalRun<Move>::Send(*spinner, move, c.goal);
    ASSERT_TRUE(run->accepted) << c.name;  // goals are always accepted
    ASSERT_TRUE(run->Wait(*spinner)) << c.name;
    EXPECT_EQ(run->code, c.success ? rclcpp_action::ResultCode::SUCCEEDED : rclcpp_action::ResultCode::ABORTED)
      << c.name;
    EXPECT_EQ(run->result.success, c.success) << c.name;
    EXPECT_EQ(run->result.error, c.error) << c.name;
    EXPECT_EQ(world->Count(42), c.reaches_robot ? 1u : 0u) << c.name;
  }
  EXPECT_NEAR(world->GripperTargetWidth(), 0.05, 1e-4);
  EXPECT_GE(LogCapture::Count("Gripper Moving action has failed"), 7u);
}

TEST_F(GripperHostTest, GraspGoalsSucceedOrAbort)
{
  Grasp::Goal good;
  good.force = 10.0;
  Grasp::Goal strong;
  strong.force = 100.0;
  Grasp::Goal nan;
  nan.force = kNaN;
  struct Case {Grasp::Goal goal; bool success; std::string error;};
  for (const auto & c : std::vector<Case>{{good, true, ""},
      {strong, false, "[zelvar::jmk::Gripper::Grasp] Input parameter [force] is outside the valid range"},
      {nan, false, "Goal value [force] is not a finite number"}})
  {
    auto run = GoalRun<Grasp>::Send(*spinner, grasp, c.goal);
    ASSERT_TRUE(run->accepted);
    ASSERT_TRUE(run->Wait(*spinner));
    EXPECT_EQ(run->code, c.success ? rclcpp_action::ResultCode::SUCCEEDED : rclcpp_action::ResultCode::ABORTED);
    EXPECT_EQ(run->result.success, c.success);
    EXPECT_EQ(run->result.error, c.error);
  }
  EXPECT_EQ(world->Count(42), 1u);
}

TEST_F(GripperHostTest, FeedbackComesAtItsRateWhileTheCommandIsOutstanding)
{
  world->DelayNextDeviceCommand(1200ms);
  auto run = GoalRun<Move>::Send(*spinner, move, MoveGoal(0.03));
  ASSERT_TRUE(run->accepted);
  ASSERT_TRUE(run->Wait(*spinner));
  EXPECT_EQ(run->code, rclcpp_action::ResultCode::SUCCEEDED);
  // 10 Hz over about 1.2 s; the bounds leave room for a loaded machine.
  EXPECT_GE(run->feedback.size(), 6u);
  EXPECT_LE(run->feedback.size(), 13u);
  for (const auto & f : run->feedback) {
    EXPECT_GE(f.current_width, 0.0);
    EXPECT_LE(f.current_width, 0.1);
  }
}

TEST_F(GripperHostTest, CancelStopsTheGripperAndEndsTheGoalCanceled)
{
  world->DelayNextDeviceCommand(1500ms);
  auto run = GoalRun<Move>::Send(*spinner, move, MoveGoal(0.02));
  ASSERT_TRUE(run->accepted);
  ASSERT_TRUE(spinner->SpinUntil([&] {return !run->feedback.empty();}));
  auto cancel = move->async_cancel_goal(run->handle);
  ASSERT_EQ(spinner->executor.spin_until_future_complete(cancel, 5s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(cancel.get()->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);
  ASSERT_TRUE(run->Wait(*spinner));
  EXPECT_EQ(run->code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_TRUE(run->result.success);  // the move itself was delivered
  // The move (width, velocity, force), then the stop (width, velocity).
  EXPECT_EQ(world->DeviceCommandSizes(), (std::vector<size_t>{3, 2}));
  EXPECT_EQ(LogCapture::Count("Canceling Moving action"), 1u);
  EXPECT_EQ(LogCapture::Count("Gripper Moving action has been canceled"), 1u);
}

TEST_F(GripperHostTest, CancelWhoseStopFailsAbortsTheGoalWithTheStopText)
{
  world->DelayNextDeviceCommand(1500ms);
  auto run = GoalRun<GripperCommand>::Send(*spinner, command, [] {
        GripperCommand::Goal goal;
        goal.command.position = 0.07;
        return goal;
      }());
  ASSERT_TRUE(run->accepted);
  // Once the move has been served (its late answer is on its way), the next command fails: the stop.
  ASSERT_TRUE(spinner->SpinUntil([&] {return world->Count(42) == 1u && !world->DeviceCommandFaultPending();}, 5s))
    << ::testing::PrintToString(world->RequestIds());
  world->FailNextDeviceCommand();
  ASSERT_TRUE(spinner->SpinUntil([&] {return !run->feedback.empty() || run->done;}))
    << ::testing::PrintToString(world->RequestIds());
  ASSERT_FALSE(run->done) << ::testing::PrintToString(world->RequestIds());
  auto cancel = command->async_cancel_goal(run->handle);
  ASSERT_EQ(spinner->executor.spin_until_future_complete(cancel, 5s), rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_TRUE(run->Wait(*spinner));
  EXPECT_EQ(run->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_FALSE(run->result.reached_goal);
  EXPECT_GE(LogCapture::Count("Failed to stop the gripper: [zelvar::jmk::Gripper::Stop] Failed to deliver the request"),
    1u);

  // The same on a Move goal: the stop's text becomes the result's error.
  world->ClearLog();
  world->DelayNextDeviceCommand(1500ms);
  auto moving = GoalRun<Move>::Send(*spinner, move, MoveGoal(0.04));
  ASSERT_TRUE(moving->accepted);
  ASSERT_TRUE(spinner->SpinUntil([&] {return world->Count(42) == 1u && !world->DeviceCommandFaultPending();}, 5s));
  world->FailNextDeviceCommand();
  ASSERT_TRUE(spinner->SpinUntil([&] {return !moving->feedback.empty();}));
  auto cancel_move = move->async_cancel_goal(moving->handle);
  ASSERT_EQ(spinner->executor.spin_until_future_complete(cancel_move, 5s), rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_TRUE(moving->Wait(*spinner));
  EXPECT_EQ(moving->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_FALSE(moving->result.success);
  EXPECT_EQ(moving->result.error, "[zelvar::jmk::Gripper::Stop] Failed to deliver the request");
}

TEST_F(GripperHostTest, GripperCommandGoals)
{
  // Let the gripper settle at a known width first.
  auto settle = GoalRun<Move>::Send(*spinner, move, MoveGoal(0.06, 0.2));
  ASSERT_TRUE(settle->Wait(*spinner));
  ASSERT_TRUE(spinner->SpinUntil([&] {return std::fabs(world->GripperWidth() - 0.06) < 1e-5;}));
  spinner->SpinUntil([] {return false;}, 200ms);  // a few joint-state ticks refresh the cache

  struct Case {const char * name; double position; rclcpp_action::ResultCode code; bool reached; bool reaches_robot;};
  const std::vector<Case> cases{
    {"already there", 0.0605, rclcpp_action::ResultCode::SUCCEEDED, true, false},
    {"negative", -0.01, rclcpp_action::ResultCode::ABORTED, false, false},
    {"above the maximum", 0.2, rclcpp_action::ResultCode::ABORTED, false, false},
    {"NaN", kNaN, rclcpp_action::ResultCode::ABORTED, false, false},
    {"closed", 0.0, rclcpp_action::ResultCode::SUCCEEDED, true, true},
  };
  for (const auto & c : cases) {
    world->ClearLog();
    GripperCommand::Goal goal;
    goal.command.position = c.position;
    goal.command.max_effort = 1000.0;  // not used
    auto run = GoalRun<GripperCommand>::Send(*spinner, command, goal);
    ASSERT_TRUE(run->accepted) << c.name;
    ASSERT_TRUE(run->Wait(*spinner)) << c.name;
    EXPECT_EQ(run->code, c.code) << c.name;
    EXPECT_EQ(run->result.reached_goal, c.reached) << c.name;
    EXPECT_FALSE(run->result.stalled) << c.name;
    EXPECT_EQ(world->Count(42), c.reaches_robot ? 1u : 0u) << c.name;
    if (c.code == rclcpp_action::ResultCode::ABORTED) {
      EXPECT_EQ(run->result.position, 0.0) << c.name;  // the all-zero result
      EXPECT_EQ(run->result.effort, 0.0) << c.name;
    } else if (!c.reaches_robot) {
      EXPECT_NEAR(run->result.position, 0.06, 1e-3) << c.name;
    }
  }
  EXPECT_EQ(LogCapture::Count("Invalid gripper target width: -0.010000. Max width = 0.100000"), 1u);
  // The move used the default velocity and force, whatever max_effort said.
  EXPECT_NEAR(world->GripperTargetWidth(), 0.0001, 1e-4);
}

TEST_F(GripperHostTest, StopServiceAnswersWithTheSdkOutcome)
{
  auto client = spinner->node->create_client<std_srvs::srv::Trigger>("/zelvar_gripper_node/stop");
  ASSERT_TRUE(spinner->SpinUntil([&] {return client->service_is_ready();}));
  auto call = [&] {
      auto future = client->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>()).share();
      EXPECT_EQ(spinner->executor.spin_until_future_complete(future, 10s), rclcpp::FutureReturnCode::SUCCESS);
      return future.get();
    };
  auto ok = call();
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->message, "");
  EXPECT_EQ(world->Count(42), 1u);

  world->FailNextDeviceCommand();
  auto failed = call();
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->message, "[zelvar::jmk::Gripper::Stop] Failed to deliver the request");
  EXPECT_GE(LogCapture::Count("Failed to stop the gripper"), 1u);
  EXPECT_GE(LogCapture::Count("Error message: [zelvar::jmk::Gripper::Stop] Failed to deliver the request"), 1u);
}

TEST_F(GripperHostTest, JointStatesCarryOneJointWithTheGripperWidth)
{
  std::vector<sensor_msgs::msg::JointState> states;
  auto subscription = spinner->node->create_subscription<sensor_msgs::msg::JointState>(
    "/zelvar_gripper_node/gripper_joint_states", rclcpp::QoS(rclcpp::KeepLast(10)),
    [&](const sensor_msgs::msg::JointState & m) {states.push_back(m);});
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(spinner->SpinUntil([&] {return states.size() >= 10u;}));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 200ms);  // 30 Hz: ten messages take about a third of a second
  const auto & last = states.back();
  EXPECT_EQ(last.name, std::vector<std::string>{"finger_joint"});
  ASSERT_EQ(last.position.size(), 1u);
  EXPECT_EQ(last.velocity, std::vector<double>{0.0});
  ASSERT_EQ(last.effort.size(), 1u);
  EXPECT_NEAR(last.position[0], world->GripperWidth(), 0.02);
  EXPECT_GT(rclcpp::Time(last.header.stamp).nanoseconds(), 0);
}

// A second component on a ROS context of its own, shut down during the start-up's last steps: at the gripper's
// initialisation line (before the initialisation call, during it or in the pause after it, as it comes), and during
// the initialisation call itself, whose answer comes late, so that the pause begins on a context already shut down.
// The start-up ends early without an exception (the host program then ends normally), serving nothing.
TEST_F(GripperHostTest, StartUpPauseEndsWhenRosIsShutDown)
{
  struct Case
  {
    const char * name;
    bool late_initialisation;
  };
  const std::string pausing = "Initializing gripper, this process takes about 10 seconds ..";
  const std::string ended = "ROS was shut down during the gripper start-up";
  const std::string ready = "Published gripper readiness on ~/ready";
  int run = 0;
  for (const Case & c : {Case{"at the initialisation line", false}, Case{"during the initialisation call", true}}) {
    SCOPED_TRACE(c.name);
    world->ClearLog();
    if (c.late_initialisation) {
      world->DelayNextDeviceCommand(1500ms);  // the start-up's first gripper command: the initialisation
    }
    auto context = std::make_shared<rclcpp::Context>();
    context->init(0, nullptr);
    rclcpp::NodeOptions options =
      HostOptions(false, {"--ros-args", "-r", "__ns:=/interrupted" + std::to_string(++run)});
    options.context(context);
    const size_t pauses_before = LogCapture::Count(pausing);
    const size_t ended_before = LogCapture::Count(ended);
    const size_t ready_before = LogCapture::Count(ready);
    std::string error = "not constructed";
    std::thread starter([&] {
        try {
          gripper_test::RetryOnConnectError([&] {
              GripperActionHost interrupted(options);
              return true;
            });
          error.clear();
        } catch (const std::exception & e) {
          error = e.what();
        }
      });
    gripper_test::JoinOnExit join(starter, [&] {context->shutdown("test ends");});
    // Room for starts made again after the robot API gave up searching.
    ASSERT_TRUE(spinner->SpinUntil([&] {return LogCapture::Count(pausing) > pauses_before;}, 30s));
    if (c.late_initialisation) {
      // The initialisation has reached the robot, whose answer is on its way late.
      ASSERT_TRUE(spinner->SpinUntil([&] {return world->Count(42) >= 1u && !world->DeviceCommandFaultPending();}))
        << ::testing::PrintToString(world->RequestIds());
    }
    auto shutdown_at = std::chrono::steady_clock::now();
    context->shutdown("test");
    starter.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - shutdown_at);
    EXPECT_LT(took, 5s) << took.count() << " ms: not the rest of the 10 s pause";
    EXPECT_EQ(error, "");
    EXPECT_EQ(LogCapture::Count(ended) - ended_before, 1u);
    EXPECT_EQ(LogCapture::Count(ready), ready_before);
    world->ClearReplyFaults();
  }
}

// Runs last: a second SDK instance on the robot.
TEST_F(GripperHostTest, ZzLiteInstanceBesideTheFullOneAndDestroyedDuringAGoal)
{
  // A fault the lite instance must leave alone.
  world->SetFault(true);
  auto lite = std::make_unique<RunningHost>(HostOptions(true, {"--ros-args", "-r", "__ns:=/lite"}));
  EXPECT_EQ(world->Count(2), 0u);
  EXPECT_EQ(world->Count(1), 0u);
  EXPECT_EQ(world->Count(33), 1u);
  EXPECT_EQ(LogCapture::Count("Connecting to robot Tavin4-000123 with a lite JMK instance ..."), 1u);

  std::vector<bool> ready;
  auto subscription = spinner->node->create_subscription<std_msgs::msg::Bool>("/lite/zelvar_gripper_node/ready",
      rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
      [&](const std_msgs::msg::Bool & m) {ready.push_back(m.data);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return !ready.empty();}));
  // A lite instance never reports itself connected, yet it sees the robot's states arrive: its joint states flow.
  size_t lite_joint_states = 0;
  auto joint_states = spinner->node->create_subscription<sensor_msgs::msg::JointState>(
    "/lite/zelvar_gripper_node/gripper_joint_states", rclcpp::QoS(rclcpp::KeepLast(10)),
    [&](const sensor_msgs::msg::JointState &) {++lite_joint_states;});
  EXPECT_TRUE(spinner->SpinUntil([&] {return lite_joint_states >= 3u;}));

  auto lite_move = rclcpp_action::create_client<Move>(spinner->node, "/lite/zelvar_gripper_node/move");
  ASSERT_TRUE(spinner->SpinUntil([&] {return lite_move->action_server_is_ready();}));
  world->DelayNextDeviceCommand(1500ms);
  auto run = GoalRun<Move>::Send(*spinner, lite_move, MoveGoal(0.045));
  ASSERT_TRUE(run->accepted);
  ASSERT_TRUE(spinner->SpinUntil([&] {return !run->feedback.empty();}));
  // Destroyed while the goal's command is outstanding: the destructor waits for the goal thread, which ends
  // the goal by the command's outcome.
  const std::string completed = "Gripper Moving action has been completed";
  const size_t completed_before = LogCapture::Count(completed);
  auto release_took = lite->Release();
  EXPECT_GE(release_took, 200ms);
  EXPECT_EQ(LogCapture::Count(completed), completed_before + 1);
  EXPECT_NEAR(world->GripperTargetWidth(), 0.045, 1e-4);
  // The result reaches this client only if its result request was taken before the executor stopped and the
  // answer left before the server went: a result that does arrive is the command's outcome.
  if (run->Wait(*spinner, 2s)) {
    EXPECT_EQ(run->code, rclcpp_action::ResultCode::SUCCEEDED);
  }
  world->SetFault(false);
}

// Runs after the lite instance: the robot goes. A robot program killed and started again at once (its states go on
// with a gap far shorter than the second the component takes for a loss) is a lost robot all the same: readiness
// is withdrawn with the lost robot's warning and stays withdrawn.
TEST_F(GripperHostTest, ZzzRobotRestartedAtOnceWithdrawsReadiness)
{
  const std::string withdrawn = "The robot is lost: gripper readiness withdrawn (false on ~/ready). Once the robot "
    "is back, restart the gripper program while the arm is in IDLE";
  const std::string restarted = "The robot was restarted: it has neither the gripper as its tool nor the gripper "
    "initialised";
  std::vector<bool> ready;
  auto subscription = spinner->node->create_subscription<std_msgs::msg::Bool>("/zelvar_gripper_node/ready",
      rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
      [&](const std_msgs::msg::Bool & m) {ready.push_back(m.data);});
  ASSERT_TRUE(spinner->SpinUntil([&] {return !ready.empty();}));
  ASSERT_EQ(ready, std::vector<bool>{true});

  world->Restart();
  EXPECT_TRUE(spinner->SpinUntil([&] {return ready.size() >= 2u;}, 5s));
  spinner->SpinUntil([] {return false;}, 300ms);
  EXPECT_EQ(ready, (std::vector<bool>{true, false}));
  EXPECT_EQ(LogCapture::Count(restarted), 1u);
  EXPECT_EQ(LogCapture::Count(withdrawn), 1u);
}

}  // namespace
