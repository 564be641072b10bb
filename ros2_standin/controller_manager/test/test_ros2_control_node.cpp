// ros2_control_node and the spawner as processes: the manager waits for its robot description, then a spawner
// loads, configures and activates a controller on the mock system; failures end the spawner with code 1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller_manager_msgs/srv/list_controllers.hpp"
#include "controller_manager_msgs/srv/list_hardware_components.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

extern char ** environ;

namespace
{

const char kUrdf[] = R"(<?xml version="1.0"?>
<robot name="mock_robot">
  <ros2_control name="mock_arm" type="system">
    <hardware>
      <plugin>mock_components/GenericSystem</plugin>
    </hardware>
    <joint name="joint1">
      <command_interface name="position"/>
      <state_interface name="position"><param name="initial_value">0.5</param></state_interface>
    </joint>
  </ros2_control>
</robot>)";

std::string program(const char * variable)
{
  const char * path = std::getenv(variable);
  return path ? path : "";
}

class Process
{
public:
  // With an output file, the program's standard output and error go there.
  explicit Process(const std::vector<std::string> & argv, const std::string & output = "")
  {
    std::vector<char *> args;
    for (const auto & a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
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

  bool started() const {return pid_ > 0;}

  // The exit code once the process has ended within the timeout (-1 for a signal).
  std::optional<int> wait(std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }

  void interrupt() {kill(pid_, SIGINT);}

private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// A request is sent again when its reply does not come: a server that has only just seen the client may not
// reach it with the first reply.
template<typename ServiceT>
std::shared_ptr<typename ServiceT::Response> call(rclcpp::Node::SharedPtr node,
  typename rclcpp::Client<ServiceT>::SharedPtr client)
{
  if (!client->wait_for_service(std::chrono::seconds(10))) {
    return nullptr;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto future = client->async_send_request(std::make_shared<typename ServiceT::Request>());
    if (rclcpp::spin_until_future_complete(node, future.future, std::chrono::seconds(2)) ==
      rclcpp::FutureReturnCode::SUCCESS)
    {
      return future.get();
    }
    client->remove_pending_request(future.request_id);
  }
  return nullptr;
}

TEST(Ros2ControlNode, SpawnerActivatesAControllerOnTheMockSystem)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("cm_process_test");

  // The manager's and the controller's parameters in one file, as a launch file would pass them.
  // Files of this process's own: copies of the suite running side by side share the temporary folder.
  const std::string params = ::testing::TempDir() + std::to_string(getpid()) + "_cm_process_test_params.yaml";
  std::ofstream(params) <<
    "controller_manager:\n"
    "  ros__parameters:\n"
    "    update_rate: 50\n"
    "    ctrl:\n"
    "      type: controller_manager_test/TestController\n"
    "ctrl:\n"
    "  ros__parameters:\n"
    "    command_interfaces: [joint1/position]\n";

  const std::string spawner = program("CM_SPAWNER");
  Process manager({program("CM_ROS2_CONTROL_NODE"), "--ros-args", "--params-file", params});
  ASSERT_TRUE(manager.started());

  // Without a robot description the manager offers no services.
  Process early({spawner, "ctrl", "--controller-manager-timeout", "1"});
  EXPECT_EQ(early.wait(std::chrono::seconds(20)), std::optional<int>(1));

  auto publisher = node->create_publisher<std_msgs::msg::String>("/controller_manager/robot_description",
      rclcpp::QoS(1).transient_local());
  std_msgs::msg::String description;
  description.data = kUrdf;
  publisher->publish(description);

  // Short call timeouts: a reply lost to a server that has only just discovered the spawner is asked for again
  // soon.
  Process spawn({spawner, "ctrl", "-c", "/controller_manager", "--controller-manager-timeout", "30",
      "--service-call-timeout", "2"});
  EXPECT_EQ(spawn.wait(std::chrono::seconds(40)), std::optional<int>(0));

  // One client for every listing: a new one would have to be discovered again.
  auto list_client = node->create_client<controller_manager_msgs::srv::ListControllers>(
    "/controller_manager/list_controllers");
  auto controllers = call<controller_manager_msgs::srv::ListControllers>(node, list_client);
  ASSERT_NE(controllers, nullptr);
  ASSERT_EQ(controllers->controller.size(), 1u);
  EXPECT_EQ(controllers->controller[0].name, "ctrl");
  EXPECT_EQ(controllers->controller[0].state, "active");
  EXPECT_EQ(controllers->controller[0].claimed_interfaces, std::vector<std::string>{"joint1/position"});

  auto hardware = call<controller_manager_msgs::srv::ListHardwareComponents>(node,
      node->create_client<controller_manager_msgs::srv::ListHardwareComponents>(
        "/controller_manager/list_hardware_components"));
  ASSERT_NE(hardware, nullptr);
  ASSERT_EQ(hardware->component.size(), 1u);
  EXPECT_EQ(hardware->component[0].name, "mock_arm");
  EXPECT_EQ(hardware->component[0].state.label, "active");

  // A controller whose type and parameters come from the spawner's own file, left inactive: the manager gets
  // "<name>.type" and "<name>.params_file", the controller node reads the file.
  const std::string spawner_params = ::testing::TempDir() + std::to_string(getpid()) + "_cm_process_test_spawner.yaml";
  std::ofstream(spawner_params) <<
    "observer:\n"
    "  ros__parameters:\n"
    "    type: controller_manager_test/TestController\n"
    "    state_interfaces: [joint1/position]\n";
  Process observer({spawner, "observer", "-p", spawner_params, "--inactive", "--controller-manager-timeout", "10",
      "--service-call-timeout", "2"});
  EXPECT_EQ(observer.wait(std::chrono::seconds(30)), std::optional<int>(0));
  controllers = call<controller_manager_msgs::srv::ListControllers>(node, list_client);
  ASSERT_NE(controllers, nullptr);
  ASSERT_EQ(controllers->controller.size(), 2u);
  EXPECT_EQ(controllers->controller[1].name, "observer");
  EXPECT_EQ(controllers->controller[1].state, "inactive");
  EXPECT_EQ(controllers->controller[1].required_state_interfaces, std::vector<std::string>{"joint1/position"});
  std::remove(spawner_params.c_str());

  // -u: the spawner stays until it is interrupted, then deactivates and unloads its controller (the type given
  // with -t).
  auto state_of = [&node, &list_client](const std::string & name) {
      auto list = call<controller_manager_msgs::srv::ListControllers>(node, list_client);
      for (const auto & c : list ? list->controller : decltype(list->controller){}) {
        if (c.name == name) {
          return c.state;
        }
      }
      return std::string("not loaded");
    };
  Process keeper({spawner, "temp", "-t", "controller_manager_test/TestController", "-u",
      "--controller-manager-timeout", "10", "--service-call-timeout", "2"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state_of("temp") != "active" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(state_of("temp"), "active");
  keeper.interrupt();
  EXPECT_EQ(keeper.wait(std::chrono::seconds(30)), std::optional<int>(0));
  EXPECT_EQ(state_of("temp"), "not loaded");

  // A controller without a type cannot be loaded.
  Process ghost({spawner, "ghost", "--controller-manager-timeout", "10", "--service-call-timeout", "2"});
  EXPECT_EQ(ghost.wait(std::chrono::seconds(30)), std::optional<int>(1));

  manager.interrupt();
  EXPECT_EQ(manager.wait(std::chrono::seconds(20)), std::optional<int>(0));
  std::remove(params.c_str());
  rclcpp::shutdown();
}

// Hardware that fails at start-up, with the robot description given as a parameter: nothing catches it, so the
// program ends at once, by the abort of an uncaught exception, as Humble's does (a spawner would otherwise wait
// out its time-out).
TEST(Ros2ControlNode, HardwareThatFailsAtStartUpEndsTheProgram)
{
  struct rlimit limit;
  getrlimit(RLIMIT_CORE, &limit);
  limit.rlim_cur = 0;  // the abort is expected: no core file
  setrlimit(RLIMIT_CORE, &limit);

  const std::string params = ::testing::TempDir() + std::to_string(getpid()) + "_cm_process_test_failing.yaml";
  std::ofstream(params) <<
    "controller_manager:\n"
    "  ros__parameters:\n"
    "    update_rate: 50\n"
    "    robot_description: |\n"
    "      <robot name=\"failing_robot\">\n"
    "        <ros2_control name=\"failing_arm\" type=\"system\">\n"
    "          <hardware>\n"
    "            <plugin>controller_manager_test/RecordingSystem</plugin>\n"
    "            <param name=\"fail_init\">the robot cannot be reached</param>\n"
    "          </hardware>\n"
    "          <joint name=\"joint1\"><command_interface name=\"position\"/>"
    "<state_interface name=\"position\"/></joint>\n"
    "        </ros2_control>\n"
    "      </robot>\n";
  const std::string output = ::testing::TempDir() + std::to_string(getpid()) + "_cm_process_test_failing.log";
  Process manager({program("CM_ROS2_CONTROL_NODE"), "--ros-args", "--params-file", params}, output);
  ASSERT_TRUE(manager.started());
  EXPECT_EQ(manager.wait(std::chrono::seconds(20)), std::optional<int>(-1));
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  // What tells the user why: the plug-in's own fatal line, the component, and the exception that ended it.
  EXPECT_NE(text.str().find("the robot cannot be reached"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("failing_arm"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("terminate called after throwing an instance of 'std::runtime_error'"),
    std::string::npos) << text.str();
  std::remove(params.c_str());
  std::remove(output.c_str());
}

}  // namespace
