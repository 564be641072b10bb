// ros2_control_node with the plug-in, every program a process of its own: the robot (in its own process) accepts
// every Enable and stays "Not enabled", or has a fault that no clear-fault request clears; the hardware component
// is set inactive and then active through /controller_manager/set_hardware_component_state, and a Ctrl-C (SIGINT,
// or SIGTERM) reaches the controller manager during the wait for an operational robot or the fault clearing. The
// controller manager's pre-shutdown callback waits for that activation (the state service holds the resource
// manager's lock for its whole transition) and ROS stays "ok" meanwhile: the activation must hear of the signal by
// itself, end at once and let the process end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <controller_manager_msgs/srv/set_hardware_component_state.hpp>
#include <rclcpp/rclcpp.hpp>

#include "e2e_support.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_test/connect_retry.hpp"

extern char ** environ;

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using controller_manager_msgs::srv::SetHardwareComponentState;
using zelvar_hardware_test::kSerial;
using zelvar_hardware_test::wait_until;

std::string read_file(const std::string & path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process whose standard output and error go to a file; killed at the end unless it has ended.
class Process
{
public:
  Process(const std::vector<std::string> & argv, const std::string & output)
  {
    std::vector<char *> args;
    for (const auto & a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process()
  {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process &) = delete;
  Process & operator=(const Process &) = delete;

  bool started() const {return pid_ > 0;}
  void signal(int signum) {kill(pid_, signum);}

  // The exit code once the process has ended within the timeout (-1 for a signal).
  std::optional<int> wait(std::chrono::milliseconds timeout)
  {
    const auto deadline = Clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return exit_code_;
  }

private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class ActivationThroughTheService : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("activation_interrupt_test");
    // Made on the initialised context: an executor's guard conditions need it.
    executor_.emplace();
    executor_->add_node(node_);
    client_ = node_->create_client<SetHardwareComponentState>("/controller_manager/set_hardware_component_state");
    // Files of this process's own: copies of the suite running side by side share the temporary folder.
    work_ = ::testing::TempDir() + "zelvar_activation_interrupt_" + std::to_string(getpid());
    ASSERT_EQ(0, std::system(("rm -rf " + work_ + " && mkdir -p -m 700 " + work_ + "/movel").c_str()));
  }

  // The robot in a process of its own, with the arm server's options (a robot started before goes first).
  void start_robot(const std::vector<std::string> & extra_args)
  {
    manager_.reset();
    robot_.reset();
    zelvar_sim::SimProcessOptions options;
    options.serial = kSerial;
    options.program = zelvar_test::RequiredEnv("ZELVAR_HARDWARE_ARM_SERVER");
    options.extra_args = extra_args;
    robot_ = std::make_unique<zelvar_sim::SimProcess>(options);
  }

  void TearDown() override
  {
    manager_.reset();
    robot_.reset();
    if (executor_) {
      executor_->remove_node(node_);
      executor_.reset();
    }
    rclcpp::shutdown();
    // The logs stay for a failure (the assertions show them as well).
    if (!HasFailure()) {
      std::system(("rm -rf " + work_).c_str());
    }
  }

  // ros2_control_node with the package's example description (operational_timeout 60 s), the component left
  // unconfigured at start-up; started again when the plug-in's robot API gave up searching for the robot (a
  // loaded machine). True once the plug-in is connected.
  bool start_manager()
  {
    const std::string urdf = std::regex_replace(
      zelvar_hardware_test::example_description(work_ + "/movel"), std::regex("</hardware>"),
      "<param name=\"operational_timeout\">60</param></hardware>");
    const std::string params = work_ + "/params.yaml";
    {
      std::ofstream out(params);
      out << "controller_manager:\n  ros__parameters:\n    update_rate: 100\n"
        "    hardware_components_initial_state:\n      unconfigured: [ZelvarArm]\n"
        "    robot_description: |\n";
      std::istringstream lines(urdf);
      for (std::string line; std::getline(lines, line); ) {
        out << "      " << line << "\n";
      }
    }
    const std::string program =
      ament_index_cpp::get_package_prefix("controller_manager") + "/lib/controller_manager/ros2_control_node";
    for (int attempt = 0; attempt < 3; ++attempt) {
      manager_.reset();
      manager_ = std::make_unique<Process>(
        std::vector<std::string>{program, "--ros-args", "--params-file", params}, log_path());
      if (!manager_->started()) {
        return false;
      }
      std::string log;
      wait_until([&] {
          log = read_file(log_path());
          return log.find("Successfully connected to robot") != std::string::npos ||
          zelvar_test::IsConnectError(log) || manager_->wait(0ms).has_value();
        }, 30s);
      if (log.find("Successfully connected to robot") != std::string::npos) {
        return true;
      }
      if (!zelvar_test::IsConnectError(log)) {
        return false;
      }
      std::printf("the robot API gave up searching for the robot (a loaded machine): starting again\n");
    }
    return false;
  }

  std::string log_path() const {return work_ + "/ros2_control_node.log";}
  std::string log() const {return read_file(log_path());}

  std::shared_future<SetHardwareComponentState::Response::SharedPtr> set_state(uint8_t id, const char * label)
  {
    auto request = std::make_shared<SetHardwareComponentState::Request>();
    request->name = "ZelvarArm";
    request->target_state.id = id;
    request->target_state.label = label;
    return client_->async_send_request(request).future.share();
  }

  rclcpp::Node::SharedPtr node_;
  std::optional<rclcpp::executors::SingleThreadedExecutor> executor_;
  rclcpp::Client<SetHardwareComponentState>::SharedPtr client_;
  std::string work_;
  std::unique_ptr<zelvar_sim::SimProcess> robot_;
  std::unique_ptr<Process> manager_;
};

TEST_F(ActivationThroughTheService, ACtrlCEndsActivationsWaitsAndTheProcess)
{
  struct Case
  {
    const char * name;
    std::vector<std::string> robot;  // the arm server's options
    const char * waiting;            // the line of the wait that the signal comes 1.5 s into
    int signum;
  };
  const std::vector<std::string> stays_disabled{"--stay-disabled", "1"};
  const std::vector<std::string> fault_stays{"--fault-stays", "1"};
  const char * wait = "Waiting for operational";
  const char * clearing = "Fault occurred on robot server, trying to clear";
  const Case cases[] = {
    {"SIGINT, wait for an operational robot", stays_disabled, wait, SIGINT},
    {"SIGTERM, wait for an operational robot", stays_disabled, wait, SIGTERM},
    {"SIGINT, fault clearing", fault_stays, clearing, SIGINT},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    start_robot(c.robot);
    ASSERT_TRUE(start_manager()) << log();
    ASSERT_TRUE(client_->wait_for_service(30s));
    auto inactive = set_state(2, "inactive");
    ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS, executor_->spin_until_future_complete(inactive, 30s)) << log();
    ASSERT_TRUE(inactive.get()->ok) << log();

    // The activation's answer would come only once it has ended; the process ends before that.
    auto active = set_state(3, "active");
    ASSERT_TRUE(wait_until([&] {return log().find(c.waiting) != std::string::npos;}, 30s)) << log();
    // Well into the wait: the robot stays "Not enabled" (Enable retried), or its fault stays.
    std::this_thread::sleep_for(1500ms);
    const auto signalled = Clock::now();
    manager_->signal(c.signum);
    const auto exit_code = manager_->wait(90s);
    const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
    std::printf("%s: the controller manager, signalled 1.5 s into it, ended %.2f s later\n", c.name, took);
    ASSERT_TRUE(exit_code.has_value()) << log();
    EXPECT_EQ(0, *exit_code) << log();
    // Far below the 60 s of operational_timeout (the wait's own end, which a missed signal would come to), with
    // room for a sanitizer build on a loaded machine: there the whole exit of the program takes seconds.
    EXPECT_LT(took, 15.0) << log();
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Stopped waiting for an operational robot: the process is shutting down"))
      << text;
    EXPECT_EQ(std::string::npos, text.find("Robot not operational after")) << text;
    EXPECT_EQ(std::string::npos, text.find("[FATAL]")) << text;
  }
}

}  // namespace
