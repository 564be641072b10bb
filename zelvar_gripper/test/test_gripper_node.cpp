// The host program zelvar_gripper_node as a process against the simulated robot in this process: it loads the
// component library, serves goals from an action client in a third process, its readiness reaches the ready
// waiter process, SIGINT ends it with 0 (also while a goal waits on the robot, and during the start-up, where no
// further remote call is made, its clearing of a robot fault included, and at its very start, as it ends the
// waiter with 1); an unreachable robot, a missing library, a parameter of the wrong type, a robot fault that does
// not go or a robot lost while its fault is being cleared end it with another status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "sim_world.hpp"

namespace
{

using namespace std::chrono_literals;
using gripper_test::Loopback;

std::string Env(const char * name)
{
  const char * value = std::getenv(name);
  return value ? value : "";
}

// The library path of a child: the component's build folder first, or every folder that holds the component
// library left out (the test environment may name the installed one).
std::string LibraryPath(bool with_component_library)
{
  std::string out = with_component_library ? Env("GRIPPER_COMPONENT_DIR") : "";
  std::stringstream entries(Env("LD_LIBRARY_PATH"));
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (!with_component_library && ::access((entry + "/libgripper_action_host.so").c_str(), F_OK) == 0) {
      continue;
    }
    out += (out.empty() ? "" : ":") + entry;
  }
  return out;
}

// A child process with its output in a file.
class Child
{
public:
  // With `sigint_pending`, the program starts with a SIGINT already there: blocked and pending across exec, as if
  // Ctrl-C came at the very start; a program that answers SIGINT takes it when it unblocks the signal.
  Child(const std::vector<std::string> & argv_in, bool with_component_library = true, bool sigint_pending = false)
  {
    log_ = "/tmp/test_gripper_node_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".log";
    // Everything the child needs is made before fork: between fork and exec, a child of this threaded process
    // may only make async-signal-safe calls (another thread may hold the allocator's lock).
    // The node-main program keeps its class loader to the end on purpose: no leak report about it.
    std::string asan = Env("ASAN_OPTIONS");
    asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
    std::vector<std::string> env{"ASAN_OPTIONS=" + asan,
      "LD_LIBRARY_PATH=" + LibraryPath(with_component_library)};
    for (char ** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<std::string> all = argv_in;
    std::vector<char *> argv;
    for (auto & a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto & e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const char * log_path = log_.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (sigint_pending) {
        sigset_t sigint;
        sigemptyset(&sigint);
        sigaddset(&sigint, SIGINT);
        ::sigprocmask(SIG_BLOCK, &sigint, nullptr);
        ::kill(::getpid(), SIGINT);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // A child still running is asked to end (SIGINT), and killed only when it does not.
  ~Child()
  {
    if (!done_) {
      ::kill(pid_, SIGINT);
      if (Wait(std::chrono::seconds(20)) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::unlink(log_.c_str());
  }

  void Signal(int signal_number) {::kill(pid_, signal_number);}

  // Exit status (128 + signal when killed by one); -1 while still running after the bound.
  int Wait(std::chrono::milliseconds bound)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // Waits (bounded) until the child's output holds the text.
  bool WaitForOutput(const std::string & text, std::chrono::milliseconds bound)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (Output().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return Output().find(text) != std::string::npos;
  }

  std::string Output() const
  {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool done_ = false;
  std::string log_;
};

std::vector<std::string> HostCommand(const std::string & serial)
{
  return {Env("ZELVAR_GRIPPER_NODE"), "--ros-args", "-p", "robot_sn:=" + serial,
    "-p", "gripper_name:=" + gripper_test::kGripper, "-p", "gripper_joint_names:=[finger_joint]"};
}

std::vector<std::string> WaiterCommand(double timeout_sec)
{
  return {Env("AWAIT_GRIPPER_READY"), "--ros-args", "-p", "timeout_sec:=" + std::to_string(timeout_sec)};
}

// Starts the host program on the simulated robot and waits until its robot API has connected. The API gives up
// after two seconds of searching; a new process on a loaded machine can take longer than that to discover the
// robot, so a start that ends with the connect error is made again (twice at most). The component's own line is
// awaited, not the API's "Connected to the robot": the API's monitor can find the robot just after the search gave
// up, and then logs that line right before the connect error.
std::unique_ptr<Child> StartConnectedHost()
{
  std::unique_ptr<Child> host;
  for (int attempt = 0; attempt < 3; ++attempt) {
    host = std::make_unique<Child>(HostCommand(gripper_test::kSerial));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host->Output().find("Successfully connected to robot") != std::string::npos) {
        return host;
      }
      if (host->Wait(20ms) != -1) {
        break;
      }
    }
    if (host->Output().find("Failed to connect to [" + gripper_test::kSerial + "]") == std::string::npos) {
      return host;  // anything else is the test's to judge
    }
  }
  return host;
}

// SIGINT to a running host program: it must end by itself with 0, not by an abort; returns its output.
std::string InterruptExpectingZero(Child & host, std::chrono::milliseconds bound)
{
  host.Signal(SIGINT);
  EXPECT_EQ(host.Wait(bound), 0) << host.Output();
  const std::string output = host.Output();
  EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
  return output;
}

class HostProgramTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {world = new gripper_test::SimWorld(true);}
  static void TearDownTestSuite()
  {
    delete world;
    world = nullptr;
  }

  static inline gripper_test::SimWorld * world = nullptr;
};

TEST_F(HostProgramTest, AMissingLibraryOrAnUnreachableRobotEndTheProgramWithoutReadiness)
{
  Child missing(HostCommand(gripper_test::kSerial), false);
  EXPECT_EQ(missing.Wait(20s), 1) << missing.Output();
  EXPECT_NE(missing.Output().find("Failed to load library libgripper_action_host.so"), std::string::npos)
    << missing.Output();
  EXPECT_EQ(missing.Output().find("terminate called"), std::string::npos) << missing.Output();

  Child waiter(WaiterCommand(8.0));
  Child unreachable(HostCommand("Tavin4-999999"));
  // Ended by the program with a line, not by an abort.
  EXPECT_EQ(unreachable.Wait(30s), 1) << unreachable.Output();
  EXPECT_NE(unreachable.Output().find("The gripper did not start: [zelvar::jmk::Robot] Failed to connect to "
    "[Tavin4-999999]"), std::string::npos) << unreachable.Output();
  EXPECT_EQ(unreachable.Output().find("terminate called"), std::string::npos) << unreachable.Output();
  EXPECT_EQ(waiter.Wait(20s), 1) << waiter.Output();  // readiness never came
}

// An operator's slip on the command line ends the program with a line that names the parameter and the type it
// wants, and exit code 1; no robot is contacted.
TEST_F(HostProgramTest, AParameterOfTheWrongTypeEndsTheProgramWithALineAndExitCodeOne)
{
  struct Case {std::string argument; std::string line;};
  const std::vector<Case> cases{
    {"default_velocity:=1", "Parameter 'default_velocity' must be a double (a number with a decimal point, e.g. "
      "20.0), not integer"},
    {"state_publish_rate:=30.0", "Parameter 'state_publish_rate' must be an integer (a whole number without a "
      "decimal point, e.g. 30), not double"},
    {"use_lite_jmk:=1", "Parameter 'use_lite_jmk' must be a bool (true or false), not integer"},
    {"gripper_joint_names:=finger_joint", "Parameter 'gripper_joint_names' must be a string array (e.g. "
      "[finger_joint]), not string"},
    // ROS gives an empty list no value at all, and rclcpp's refusal names no parameter.
    {"gripper_joint_names:=[]", "Parameter 'gripper_joint_names' was given an empty list ([]), which ROS takes "
      "for no value"},
  };
  for (const auto & c : cases) {
    // The case's rule in place of the command's own one for that parameter: the only value it is given.
    auto command = HostCommand(gripper_test::kSerial);
    const std::string name = c.argument.substr(0, c.argument.find(":="));
    auto own = std::find_if(command.begin(), command.end(),
        [&name](const std::string & rule) {return rule.rfind(name + ":=", 0) == 0;});
    if (own != command.end()) {
      *own = c.argument;
    } else {
      command.insert(command.end(), {"-p", c.argument});
    }
    Child host(command);
    EXPECT_EQ(host.Wait(20s), 1) << c.argument << "\n" << host.Output();
    const std::string output = host.Output();
    EXPECT_NE(output.find(c.line), std::string::npos) << c.argument << "\n" << output;
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << c.argument << "\n" << output;
    EXPECT_EQ(output.find("Connecting to robot"), std::string::npos) << c.argument << "\n" << output;
  }
}

// An empty list after a value sets nothing, as in ROS: the joint names given before it stand and the program goes on
// to the robot.
TEST_F(HostProgramTest, AnEmptyListAfterAValueLeavesThatValue)
{
  auto command = HostCommand(gripper_test::kSerial);
  command.insert(command.end(), {"-p", "gripper_joint_names:=[]"});
  Child host(command);
  ASSERT_TRUE(host.WaitForOutput("Connecting to robot Tavin4-000123 with a normal JMK instance ...", 30s))
    << host.Output();
  const std::string output = InterruptExpectingZero(host, 30s);
  EXPECT_EQ(output.find("empty list"), std::string::npos) << output;
}

TEST_F(HostProgramTest, ServesGoalsOfAnotherProcessAndEndsWithZeroOnSigint)
{
  world->ClearLog();
  const auto started = StartConnectedHost();
  Child & host = *started;
  Child waiter(WaiterCommand(60.0));
  EXPECT_EQ(waiter.Wait(60s), 0) << waiter.Output() << host.Output();

  Child client({Env("GRIPPER_GOAL_CLIENT"), "/zelvar_gripper_node/move", "0.035", "0.1", "20"});
  EXPECT_EQ(client.Wait(40s), 0) << client.Output() << host.Output();
  EXPECT_NE(client.Output().find("result: code 4 success 1 error ''"), std::string::npos) << client.Output();
  EXPECT_NEAR(world->GripperTargetWidth(), 0.035, 1e-4);

  Child refused({Env("GRIPPER_GOAL_CLIENT"), "/zelvar_gripper_node/move", "0.5", "0.1", "20"});
  EXPECT_EQ(refused.Wait(40s), 1) << refused.Output();
  EXPECT_NE(refused.Output().find(
      "result: code 6 success 0 error '[zelvar::jmk::Gripper::Move] Input parameter [width] is outside the valid "
      "range'"), std::string::npos) << refused.Output();

  host.Signal(SIGINT);
  EXPECT_EQ(host.Wait(20s), 0) << host.Output();
  const std::string output = host.Output();
  EXPECT_NE(output.find("Published gripper readiness on ~/ready"), std::string::npos) << output;
  EXPECT_NE(output.find("Gripper Moving action has been completed"), std::string::npos) << output;
}

// Ctrl-C while a goal waits on the robot's late answer: the goal thread ends the goal (its result cannot be
// published any more) before the component goes, so the program ends with 0 and without an abort.
TEST_F(HostProgramTest, SigintWhileAGoalWaitsOnTheRobotEndsTheProgramWithZero)
{
  const auto started = StartConnectedHost();
  Child & host = *started;
  Child waiter(WaiterCommand(60.0));
  ASSERT_EQ(waiter.Wait(60s), 0) << waiter.Output() << host.Output();
  world->ClearLog();
  world->DelayNextDeviceCommand(3000ms);
  Child client({Env("GRIPPER_GOAL_CLIENT"), "/zelvar_gripper_node/move", "0.025", "0.1", "20"});
  // The move has reached the robot, whose answer is on its way late.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(world->Count(42) >= 1u && !world->DeviceCommandFaultPending()) &&
    std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(world->Count(42), 1u) << host.Output();
  ASSERT_FALSE(world->DeviceCommandFaultPending()) << host.Output();

  const std::string output = InterruptExpectingZero(host, 30s);
  EXPECT_NE(output.find("Gripper Moving action has been received"), std::string::npos) << output;
}

// Ctrl-C while the robot API connects: the start-up makes no further remote call (the gripper is neither enabled
// nor made the tool nor initialised), and the program ends by itself with 0.
TEST_F(HostProgramTest, SigintWhileConnectingMakesNoFurtherRemoteCall)
{
  world->ClearLog();
  Child host(HostCommand(gripper_test::kSerial));
  // The robot API takes more than a second to set up its participants, readers and writers.
  ASSERT_TRUE(host.WaitForOutput("Connecting to robot Tavin4-000123 with a normal JMK instance ...", 30s))
    << host.Output();
  const std::string output = InterruptExpectingZero(host, 30s);
  EXPECT_NE(output.find("ROS was shut down during the gripper start-up: the gripper is not served and readiness "
    "is not published"), std::string::npos) << output;
  EXPECT_EQ(world->Count(41), 0u) << output;  // enable the gripper
  EXPECT_EQ(world->Count(33), 0u) << output;  // switch the tool
  EXPECT_EQ(world->Count(42), 0u) << output;  // initialise the gripper
  EXPECT_EQ(output.find("Enabling gripper"), std::string::npos) << output;
}

// Ctrl-C at the very start of either program, before ROS is up: ROS is shut down as soon as it has started, and
// the program ends at once with its line and its exit code for an interruption (the host program 0, the waiter 1),
// without an abort on the executor or node that ROS no longer lets it make.
TEST_F(HostProgramTest, SigintBeforeRosHasStartedEndsEitherProgramWithItsLineAndExitCode)
{
  struct Case {std::vector<std::string> command; int exit_code; std::string line;};
  const std::vector<Case> cases{
    {HostCommand(gripper_test::kSerial), 0,
      "ROS was shut down during the gripper start-up: the gripper is not served and readiness is not published"},
    {WaiterCommand(20.0), 1, "ROS was shut down before the wait for gripper readiness began"},
  };
  for (const auto & c : cases) {
    Child program(c.command, true, true);
    EXPECT_EQ(program.Wait(10s), c.exit_code) << c.command[0] << "\n" << program.Output();
    const std::string output = program.Output();
    EXPECT_NE(output.find(c.line), std::string::npos) << c.command[0] << "\n" << output;
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << c.command[0] << "\n" << output;
    EXPECT_EQ(output.find("Connecting to robot"), std::string::npos) << c.command[0] << "\n" << output;
  }
}

// Ctrl-C during the start-up (its 10 s pause): the start-up ends early with a clear line, nothing is served and
// the program ends by itself with 0 (an interruption asked for, not a failure).
TEST_F(HostProgramTest, SigintDuringTheStartUpEndsTheProgramWithZeroAndAClearLine)
{
  Child host(HostCommand(gripper_test::kSerial));
  ASSERT_TRUE(host.WaitForOutput("Initializing gripper, this process takes about 10 seconds ..", 30s))
    << host.Output();
  const std::string output = InterruptExpectingZero(host, 20s);
  EXPECT_NE(output.find("ROS was shut down during the gripper start-up: the gripper is not served and readiness "
    "is not published"), std::string::npos) << output;
  EXPECT_EQ(output.find("Published gripper readiness"), std::string::npos) << output;
}

// The suite's robot with a fault that its clear-fault procedure leaves in place, for as long as it lives.
class StubbornFault
{
public:
  explicit StubbornFault(gripper_test::SimWorld & world) : world_(world)
  {
    world_.SetFaultsClear(false);
    world_.SetFault(true);
    world_.ClearLog();
  }
  ~StubbornFault()
  {
    world_.ClearReplyFaults();
    world_.SetFaultsClear(true);
    world_.SetFault(false);
  }
  StubbornFault(const StubbornFault &) = delete;
  StubbornFault & operator=(const StubbornFault &) = delete;

private:
  gripper_test::SimWorld & world_;
};

double Seconds(std::chrono::steady_clock::duration d) {return std::chrono::duration<double>(d).count();}

// Ctrl-C while the start-up clears a fault that does not go (the clearing may wait 30 s): the program ends
// promptly with 0 and the shutdown line, not after the 30 s and not with a fault that cannot be cleared. The
// clear-fault request, once sent, is the last remote call: a Ctrl-C during it ends the start-up when it returns.
TEST_F(HostProgramTest, SigintWhileAFaultIsBeingClearedEndsTheProgramPromptlyWithZero)
{
  struct Case {const char * name; bool late_reply;};
  for (const Case & c : {Case{"waiting for the fault to go", false}, Case{"during the clear-fault call", true}}) {
    SCOPED_TRACE(c.name);
    StubbornFault fault(*world);
    if (c.late_reply) {
      world->DelayNextRequest(2, 1500ms);
    }
    const auto started = StartConnectedHost();
    Child & host = *started;
    // The request has reached the robot: answered, or (late) with its answer on its way.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto in_place = [&] {
        return c.late_reply ? world->Count(2) >= 1u && !world->ReplyFaultPending(2) : world->Replies(2) >= 1u;
      };
    while (!in_place() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(in_place()) << host.Output();
    ASSERT_NE(host.Output().find("Fault occurred on robot server, trying to clear ..."), std::string::npos)
      << host.Output();

    const auto interrupted_at = std::chrono::steady_clock::now();
    // Room beyond the 30 s, so that a wait that runs its whole time shows its length.
    const std::string output = InterruptExpectingZero(host, 45s);
    const double took = Seconds(std::chrono::steady_clock::now() - interrupted_at);
    ::testing::Test::RecordProperty(std::string(c.late_reply ? "late_reply" : "waiting") + "_sigint_to_exit_s",
      std::to_string(took));
    std::printf("%s: SIGINT to exit %.3f s\n", c.name, took);
    EXPECT_LT(took, 10.0) << output;
    EXPECT_NE(output.find("ROS was shut down during the gripper start-up: the gripper is not served and readiness "
      "is not published"), std::string::npos) << output;
    EXPECT_EQ(output.find("Fault cannot be cleared"), std::string::npos) << output;
    EXPECT_EQ(output.find("Enabling gripper"), std::string::npos) << output;
    EXPECT_EQ(world->Count(2), 1u) << output;  // one clear-fault request
    EXPECT_EQ(world->Count(1), 0u) << output;  // no enabling after it
    EXPECT_EQ(world->Count(41), 0u) << output;
    EXPECT_TRUE(world->Fault());
  }
}

// Left alone, the clearing of a fault that does not go ends after its 30 s: the program ends with 1 and says so.
TEST_F(HostProgramTest, AFaultThatDoesNotGoEndsTheStartUpAfterThirtySeconds)
{
  StubbornFault fault(*world);
  const auto started = StartConnectedHost();
  Child & host = *started;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (world->Count(2) == 0u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(world->Count(2), 1u) << host.Output();
  const auto requested_at = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Wait(60s), 1) << host.Output();
  const double took = Seconds(std::chrono::steady_clock::now() - requested_at);
  std::printf("clear-fault request to exit %.3f s\n", took);
  EXPECT_GE(took, 29.0) << host.Output();  // thirty looks at the robot's states, a second apart
  const std::string output = host.Output();
  for (const char * line : {"Fault cannot be cleared, exiting ...",
      "The gripper did not start: Fault cannot be cleared"})
  {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_EQ(output.find("ROS was shut down"), std::string::npos) << output;
  EXPECT_EQ(world->Count(2), 1u) << output;
  EXPECT_EQ(world->Count(1), 0u) << output;
}

// A robot lost while the start-up clears a fault that does not go (here: the network down): the robot API's fault
// flag is then the last one received, which no clearing changes. The clearing ends within a look of the API taking
// the robot for lost (after a second without its states), not after its 30 s and not as a fault that cannot be
// cleared: the program ends with 1 and says that the robot was lost, with no further remote call.
TEST_F(HostProgramTest, ARobotLostWhileAFaultIsBeingClearedEndsTheStartUpPromptly)
{
  StubbornFault fault(*world);
  const auto started = StartConnectedHost();
  Child & host = *started;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (world->Replies(2) == 0u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(world->Replies(2), 1u) << host.Output();
  ASSERT_NE(host.Output().find("Fault occurred on robot server, trying to clear ..."), std::string::npos)
    << host.Output();
  const auto lost_at = std::chrono::steady_clock::now();
  Loopback(false);
  // Room beyond the 30 s, so that a clearing that runs its whole time shows its length.
  const int exit_code = host.Wait(45s);
  const double took = Seconds(std::chrono::steady_clock::now() - lost_at);
  Loopback(true);
  std::printf("network down to exit %.3f s\n", took);
  const std::string output = host.Output();
  EXPECT_EQ(exit_code, 1) << output;
  // A second until the API takes the robot for lost, a second at most to the next look, the program's end.
  EXPECT_LT(took, 10.0) << output;
  EXPECT_NE(output.find("The gripper did not start: The robot was lost while its fault was being cleared"),
    std::string::npos) << output;
  EXPECT_EQ(output.find("Fault cannot be cleared"), std::string::npos) << output;
  EXPECT_EQ(world->Count(2), 1u) << output;  // one clear-fault request
  EXPECT_EQ(world->Count(1), 0u) << output;  // no enabling after it
}

}  // namespace
