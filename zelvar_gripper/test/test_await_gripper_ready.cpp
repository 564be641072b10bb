// await_gripper_ready as a process: readiness published before or after it starts, no publisher, a publisher
// whose QoS never matches, and parameters it refuses. The readiness publisher lives in this test process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"
#include "zelvar_gripper/await_gripper_ready.hpp"

namespace
{

using namespace std::chrono_literals;

struct ProcessResult
{
  int exit_code = -1;  // -1: killed after the bound
  std::string output;
  double seconds = 0.0;
};

// Runs await_gripper_ready with the given ROS arguments, through the runner command when one is given.
class WaiterProcess
{
public:
  explicit WaiterProcess(const std::vector<std::string> & ros_args, std::vector<std::string> runner = {})
  {
    const char * program = std::getenv("AWAIT_GRIPPER_READY");
    if (program == nullptr) {
      throw std::runtime_error("AWAIT_GRIPPER_READY is not set");
    }
    log_path_ = "/tmp/await_gripper_ready_test_" + std::to_string(::getpid()) + "_" +
      std::to_string(counter_++) + ".log";
    std::vector<std::string> args = std::move(runner);
    args.insert(args.end(), {program, "--ros-args"});
    args.insert(args.end(), ros_args.begin(), ros_args.end());
    start_ = std::chrono::steady_clock::now();
    // Made before fork: between fork and exec, a child of this threaded process may only make
    // async-signal-safe calls (another thread may hold the allocator's lock).
    std::vector<char *> argv;
    for (auto & a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const char * log_path = log_path_.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // Waits for the exit, at most `bound`; a process still running then is killed and reported as -1.
  ProcessResult Wait(std::chrono::seconds bound)
  {
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    result.output = ss.str();
    ::unlink(log_path_.c_str());
    waited_ = true;
    return result;
  }

  // Ends the process at once (SIGKILL), as a crash would: it says goodbye to nobody.
  void Kill()
  {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(log_path_.c_str());
    killed_ = true;
  }

  ~WaiterProcess()
  {
    if (!killed_ && !waited_) {
      Kill();
    }
  }

private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool killed_ = false;
  bool waited_ = false;
  std::string log_path_;
  std::chrono::steady_clock::time_point start_;
};

size_t Count(const std::string & text, const std::string & part)
{
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++n;
  }
  return n;
}

// A stand-in for the gripper component's side of the topic.
class ReadinessPublisherTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override {node_ = std::make_shared<rclcpp::Node>("zelvar_gripper_node");}

  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr MakePublisher(const rclcpp::QoS & qos,
    const std::string & topic = "~/ready")
  {
    return node_->create_publisher<std_msgs::msg::Bool>(topic, qos);
  }

  static rclcpp::QoS LatchedQoS() {return rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local();}

  static void Publish(const rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr & publisher, bool value)
  {
    std_msgs::msg::Bool message;
    message.data = value;
    publisher->publish(message);
  }

  rclcpp::Node::SharedPtr node_;
};

TEST_F(ReadinessPublisherTest, ReadinessPublishedBeforeTheWaiterStartsIsReceived)
{
  auto publisher = MakePublisher(LatchedQoS());
  Publish(publisher, true);
  std::this_thread::sleep_for(200ms);  // the flag is long published when the waiter comes

  WaiterProcess waiter({"-p", "timeout_sec:=20.0"});
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_LT(result.seconds, 15.0);
  EXPECT_EQ(Count(result.output, "Received gripper readiness on /zelvar_gripper_node/ready"), 1u)
    << result.output;
  EXPECT_NE(result.output.find("Waiting up to 20.0 seconds for gripper readiness on /zelvar_gripper_node/ready"),
    std::string::npos) << result.output;
}

TEST_F(ReadinessPublisherTest, ReadinessPublishedAfterTheWaiterStartedIsReceived)
{
  WaiterProcess waiter({"-p", "timeout_sec:=20.0"});
  std::this_thread::sleep_for(1500ms);
  auto publisher = MakePublisher(LatchedQoS());
  Publish(publisher, false);  // a false flag leaves it waiting
  Publish(publisher, true);
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(Count(result.output, "Received gripper readiness"), 1u) << result.output;
}

TEST_F(ReadinessPublisherTest, OtherReadyTopicFromParameter)
{
  auto publisher = MakePublisher(LatchedQoS(), "/arm/gripper/ready");
  Publish(publisher, true);
  WaiterProcess waiter({"-p", "ready_topic:=/arm/gripper/ready", "-p", "timeout_sec:=20.0"});
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Received gripper readiness on /arm/gripper/ready"), std::string::npos);
}

TEST_F(ReadinessPublisherTest, NoPublisherTimesOutWithExitCodeOne)
{
  WaiterProcess waiter({"-p", "timeout_sec:=2.5"});
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_GE(result.seconds, 2.5);
  EXPECT_NE(result.output.find("Waiting up to 2.5 seconds for gripper readiness on /zelvar_gripper_node/ready"),
    std::string::npos) << result.output;
  EXPECT_EQ(Count(result.output, "Timed out waiting for gripper readiness on /zelvar_gripper_node/ready"), 1u)
    << result.output;
}

TEST_F(ReadinessPublisherTest, VolatilePublisherNeverMatches)
{
  auto publisher = MakePublisher(rclcpp::QoS(rclcpp::KeepLast(1)).reliable().durability_volatile());
  Publish(publisher, true);
  WaiterProcess waiter({"-p", "timeout_sec:=2.0"});
  std::this_thread::sleep_for(1000ms);
  Publish(publisher, true);  // even while the waiter runs: the durabilities are incompatible
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(Count(result.output, "Received gripper readiness"), 0u) << result.output;
}

// Refused parameters end the program with a line that names the parameter (and the type it wants, for a value of
// another type) and exit code 2, never with an abort; it does not wait.
TEST(AwaitGripperReadyProcess, RefusesBadParametersWithALineAndExitCodeTwo)
{
  const std::string positive = "Parameter 'timeout_sec' must be positive";
  const std::string a_double = "Parameter 'timeout_sec' must be a double (a number with a decimal point, e.g. 20.0)";
  const std::string a_string = "Parameter 'ready_topic' must be a string (in quotes when it would read as a number "
    "or a bool)";
  struct Case {std::string argument; std::string line;};
  const std::vector<Case> cases = {
    {"timeout_sec:=0.0", positive},
    {"timeout_sec:=-1.5", positive},
    {"timeout_sec:=.nan", positive},
    {"timeout_sec:=.inf", positive},
    {"timeout_sec:=1e300", positive},
    {"timeout_sec:=20", a_double + ", not integer"},  // an integer: the parameter is a double
    {"timeout_sec:=soon", a_double + ", not string"},
    {"ready_topic:=42", a_string + ", not integer"},
    {"ready_topic:=not a topic", "not a topic"},
    // ROS gives an empty list no value at all, and rclcpp's refusal names no parameter.
    {"ready_topic:=[]", "Parameter 'ready_topic' was given an empty list ([]), which ROS takes for no value"},
  };
  for (const auto & c : cases) {
    WaiterProcess waiter({"-p", c.argument});
    ProcessResult result = waiter.Wait(20s);
    EXPECT_EQ(result.exit_code, 2) << c.argument << "\n" << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << c.argument << "\n" << result.output;
    EXPECT_EQ(Count(result.output, "terminate called"), 0u) << c.argument << "\n" << result.output;
    EXPECT_EQ(Count(result.output, "Waiting up to"), 0u) << c.argument;
  }
}

TEST(AwaitGripperReadyTimeout, ConvertsSecondsAndRefusesWhatIsNotAPositiveFiniteDuration)
{
  EXPECT_EQ(zelvar_gripper::TimeoutFromSeconds(30.0), std::chrono::nanoseconds(30000000000LL));
  EXPECT_EQ(zelvar_gripper::TimeoutFromSeconds(2.5), std::chrono::nanoseconds(2500000000LL));
  EXPECT_EQ(zelvar_gripper::TimeoutFromSeconds(1e-9), std::chrono::nanoseconds(1));
  EXPECT_EQ(zelvar_gripper::TimeoutFromSeconds(1.5e-9), std::chrono::nanoseconds(1));  // truncated
  EXPECT_EQ(zelvar_gripper::TimeoutFromSeconds(9.2e9), std::chrono::nanoseconds(9200000000000000000LL));
  for (double bad : {0.0, -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), 9.3e9, 1e300})
  {
    EXPECT_THROW(zelvar_gripper::TimeoutFromSeconds(bad), std::invalid_argument) << bad;
  }
}

// Tests run side by side, each in a network namespace of its own (the test runner): a waiter in another one never
// gets this process's readiness. Fast DDS's shared-memory transport (beside UDP in every ROS participant) keeps
// its ports in /dev/shm, and a participant's number picks its ports there. A participant that is killed leaves its
// peers sending their announcements to its ports until its lease runs out; a new participant that takes the same
// number, in whatever network namespace, gets them, and the two namespaces then meet. Here the killed peer is a
// waiter on another topic that this process has seen, and the new participant is a waiter in another namespace.
// Last of the program: the killed peer's ports go on receiving this process's traffic until its lease runs out,
// which no later test should have to wait through.
class ZzNamespaceIsolationTest : public ReadinessPublisherTest {};

TEST_F(ZzNamespaceIsolationTest, AWaiterInAnotherTestNamespaceNeverReceivesReadiness)
{
  const char * runner = std::getenv("ZELVAR_NETNS_RUN");
  ASSERT_TRUE(runner != nullptr && *runner != '\0') << "ZELVAR_NETNS_RUN is not set: run the test through ctest";
  auto publisher = MakePublisher(LatchedQoS());
  Publish(publisher, true);

  auto decoy_topic = MakePublisher(LatchedQoS(), "/zelvar_test/decoy/ready");
  WaiterProcess decoy({"-p", "ready_topic:=/zelvar_test/decoy/ready", "-p", "timeout_sec:=60.0"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (decoy_topic->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(decoy_topic->get_subscription_count(), 1u) << "the decoy waiter was never seen";
  decoy.Kill();

  WaiterProcess waiter({"-p", "timeout_sec:=6.0"}, {"/bin/bash", runner});
  ProcessResult result = waiter.Wait(30s);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(Count(result.output, "Received gripper readiness"), 0u) << result.output;
  EXPECT_EQ(Count(result.output, "Timed out waiting for gripper readiness"), 1u) << result.output;
}

}  // namespace
