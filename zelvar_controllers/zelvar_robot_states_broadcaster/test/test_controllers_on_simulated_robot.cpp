// Both controllers in ros2_control_node (another process), loaded by their class names and started by the
// spawner, on the hardware plug-in driving the simulated robot: this process sees their topics over the wire,
// with the serial number from the manager's parameter file overridden by the spawner's, the robot's poses and
// digital inputs, and digital outputs reaching the robot; an empty serial number is refused, and a corrected
// serial number is activated after reconfiguration.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller_manager_msgs/srv/configure_controller.hpp"
#include "controller_manager_msgs/srv/switch_controller.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"
#include "simulated_robot.hpp"
#include "zelvar_test/connect_retry.hpp"
#include "zelvar_test/required_env.hpp"

extern char ** environ;

namespace
{

using namespace std::chrono_literals;

const char kSerial[] = "Tavin4-000123";
const char kTopicPrefix[] = "/Tavin4_000123";

std::string ReadFile(const std::string & path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of the file the test's environment names (ctest sets the variable); throws when the variable is not set
// or the file cannot be read.
std::string ReadFileNamedBy(const char * variable)
{
  const std::string path = zelvar_test::RequiredEnv(variable);
  if (!std::ifstream(path)) {
    throw std::runtime_error("cannot read " + path + ", named by " + variable);
  }
  return ReadFile(path);
}

// A child process whose standard output and error go to a file.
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
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process()
  {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGINT);
      if (!wait(10s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }

  bool started() const {return pid_ > 0;}

  std::optional<int> wait(std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }

private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class ControllersOnSimulatedRobot : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    rclcpp::init(0, nullptr);
    sim_ = new SimulatedRobot(kSerial);

    dir_ = ::testing::TempDir() + "zelvar_controllers_e2e_" + std::to_string(getpid()) + "/";
    std::system(("mkdir -p '" + dir_ + "movel'").c_str());

    // The manager's file gives the broadcaster another serial number; the spawner's file overrides it.
    params_ = dir_ + "controllers.yaml";
    std::ofstream(params_) <<
      "controller_manager:\n"
      "  ros__parameters:\n"
      "    update_rate: 100\n"
      "    zelvar_robot_states_broadcaster:\n"
      "      type: zelvar_robot_states_broadcaster::ZelvarRobotStatesBroadcaster\n"
      "    gpio_controller:\n"
      "      type: gpio_controller::GPIOController\n"
      "    unnamed_broadcaster:\n"
      "      type: zelvar_robot_states_broadcaster::ZelvarRobotStatesBroadcaster\n"
      "zelvar_robot_states_broadcaster:\n"
      "  ros__parameters:\n"
      "    robot_sn: Tavin4-000999\n"
      "gpio_controller:\n"
      "  ros__parameters:\n"
      "    robot_sn: " << kSerial << "\n";
    override_ = dir_ + "broadcaster.yaml";
    std::ofstream(override_) <<
      "zelvar_robot_states_broadcaster:\n"
      "  ros__parameters:\n"
      "    robot_sn: " << kSerial << "\n";

    // Latched: each manager started below gets it.
    node_ = std::make_shared<rclcpp::Node>("controllers_e2e_observer");
    description_publisher_ = node_->create_publisher<std_msgs::msg::String>(
      "/controller_manager/robot_description", rclcpp::QoS(1).transient_local());
    std_msgs::msg::String description;
    description.data = std::regex_replace(ReadFileNamedBy("ZELVAR_HARDWARE_URDF"), std::regex("</hardware>"),
        "<param name=\"network_interface\">lo</param><param name=\"movel_dir\">" + dir_ + "movel</param>"
        "</hardware>");
    description_publisher_->publish(description);

    // The plug-in's robot API gives up after two seconds of searching for the robot; on a loaded machine the
    // manager's new participant can take longer than that to be discovered. Such a start (the API's connect
    // error in the manager's output) is made again with a new manager, twice at most.
    for (int attempt = 0; ; ++attempt) {
      log_ = dir_ + "ros2_control_node." + std::to_string(attempt) + ".log";
      const std::string spawner_log = dir_ + "spawner." + std::to_string(attempt) + ".log";
      manager_ = new Process({std::getenv("ROS2_CONTROL_NODE"), "--ros-args", "--params-file", params_}, log_);
      ASSERT_TRUE(manager_->started());
      std::optional<int> spawned;
      bool connect_error = false;
      {
        Process spawner({std::getenv("SPAWNER"), "zelvar_robot_states_broadcaster", "gpio_controller",
            "-c", "/controller_manager", "-p", override_, "--controller-manager-timeout", "60"},
          spawner_log);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!spawned && !connect_error && std::chrono::steady_clock::now() < deadline) {
          spawned = spawner.wait(200ms);
          connect_error = zelvar_test::IsConnectError(ReadFile(log_));
        }
      }
      if (spawned == std::optional<int>(0) || !connect_error || attempt >= 2) {
        ASSERT_EQ(spawned, std::optional<int>(0)) << ReadFile(spawner_log) << ReadFile(log_);
        break;
      }
      std::printf("the plug-in's robot API gave up searching for the robot (a loaded machine): starting again\n");
      delete manager_;
      manager_ = nullptr;
    }
  }

  static void TearDownTestSuite()
  {
    delete manager_;
    description_publisher_.reset();
    node_.reset();
    delete sim_;
    std::system(("rm -rf '" + dir_ + "'").c_str());
    rclcpp::shutdown();
  }

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 10000ms)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      rclcpp::spin_some(node_);
      std::this_thread::sleep_for(5ms);
    }
    return condition();
  }

  // A reply sent before the server has matched this client's reader is lost (as between any two ROS processes):
  // each call is asked again a few times, so only requests whose repetition changes nothing are made here.
  template<typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(
    const std::string & name, std::shared_ptr<typename ServiceT::Request> request)
  {
    auto client = node_->create_client<ServiceT>(name);
    if (!client->wait_for_service(10s)) {
      return nullptr;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto future = client->async_send_request(request);
      if (rclcpp::spin_until_future_complete(node_, future.future, 4s) == rclcpp::FutureReturnCode::SUCCESS) {
        return future.get();
      }
      client->remove_pending_request(future.request_id);
    }
    return nullptr;
  }

  bool Switch(const std::vector<std::string> & activate, const std::vector<std::string> & deactivate)
  {
    auto request = std::make_shared<controller_manager_msgs::srv::SwitchController::Request>();
    request->activate_controllers = activate;
    request->deactivate_controllers = deactivate;
    // Best effort: asked again after a lost reply, a switch already made is no error.
    request->strictness = controller_manager_msgs::srv::SwitchController::Request::BEST_EFFORT;
    request->timeout.sec = 5;
    auto response = Call<controller_manager_msgs::srv::SwitchController>("/controller_manager/switch_controller",
        request);
    return response && response->ok;
  }

  static inline SimulatedRobot * sim_ = nullptr;
  static inline Process * manager_ = nullptr;
  static inline rclcpp::Node::SharedPtr node_;
  static inline rclcpp::Publisher<std_msgs::msg::String>::SharedPtr description_publisher_;
  static inline std::string dir_, log_, params_, override_;
};

TEST_F(ControllersOnSimulatedRobot, RobotStatesAndPartsArriveFromTheOtherProcess)
{
  sim_->set_tcp_pose({1.5f, 2.5f, 3.5f, 0.5f, 0.25f, 0.125f, 0.75f});
  std::vector<zelvar_msgs::msg::RobotStates> states;
  std::vector<geometry_msgs::msg::PoseStamped> poses;
  std::vector<geometry_msgs::msg::WrenchStamped> wrenches;
  int other_prefix = 0;
  auto s1 = node_->create_subscription<zelvar_msgs::msg::RobotStates>(
    std::string(kTopicPrefix) + "/zelvar_robot_states", 10,
    [&](const zelvar_msgs::msg::RobotStates & m) {states.push_back(m);});
  auto s2 = node_->create_subscription<geometry_msgs::msg::PoseStamped>(
    std::string(kTopicPrefix) + "/tcp_pose", 10,
    [&](const geometry_msgs::msg::PoseStamped & m) {poses.push_back(m);});
  auto s3 = node_->create_subscription<geometry_msgs::msg::WrenchStamped>(
    std::string(kTopicPrefix) + "/external_wrench_in_tcp", 10,
    [&](const geometry_msgs::msg::WrenchStamped & m) {wrenches.push_back(m);});
  auto s4 = node_->create_subscription<zelvar_msgs::msg::RobotStates>("/Tavin4_000999/zelvar_robot_states", 10,
      [&](const zelvar_msgs::msg::RobotStates &) {++other_prefix;});

  // The simulated arm moves the TCP's position; the orientation stays as set.
  ASSERT_TRUE(SpinUntil([&] {
      return !states.empty() && states.back().tcp_pose.pose.orientation.w == 0.5 && !poses.empty() &&
      poses.back().pose.orientation.w == 0.5 && !wrenches.empty();
    }));
  // A full message and the part published in the same cycle (same stamp) carry the same pose. Those of the cycles
  // before the robot reported the pose set above (which carry its earlier one) are left behind first.
  states.clear();
  poses.clear();
  zelvar_msgs::msg::RobotStates m;
  ASSERT_TRUE(SpinUntil([&] {
      for (const auto & p : poses) {
        for (const auto & full : states) {
          if (p.header.stamp == full.header.stamp) {
            EXPECT_EQ(p.pose, full.tcp_pose.pose);
            m = full;
            return true;
          }
        }
      }
      return false;
    }));
  EXPECT_EQ(m.q.size(), 7u);
  EXPECT_EQ(m.header.frame_id, "");
  EXPECT_EQ(m.tcp_pose.header.stamp, m.header.stamp);
  EXPECT_EQ(m.ext_wrench_in_world_raw.header.stamp, m.header.stamp);
  EXPECT_EQ(m.tcp_pose.pose.orientation.w, 0.5);
  EXPECT_EQ(m.tcp_pose.pose.orientation.x, 0.25);
  EXPECT_EQ(m.tcp_pose.pose.orientation.y, 0.125);
  EXPECT_EQ(m.tcp_pose.pose.orientation.z, 0.75);
  EXPECT_NE(m.robot_timestamp.sec + m.robot_timestamp.nanosec, 0u);  // the robot's own clock
  EXPECT_EQ(poses.back().header.frame_id, "world");
  EXPECT_EQ(poses.back().pose.orientation.w, 0.5);
  EXPECT_EQ(wrenches.back().header.frame_id, std::string(kSerial) + "_flange");
  EXPECT_EQ(other_prefix, 0);  // the spawner's file won over the manager's
}

TEST_F(ControllersOnSimulatedRobot, DigitalInputsAndOutputsMeetTheRobot)
{
  sim_->set_digital_input(3, true);
  std::vector<zelvar_msgs::msg::GPIOStates> inputs;
  auto sub = node_->create_subscription<zelvar_msgs::msg::GPIOStates>(
    std::string(kTopicPrefix) + "/gpio_inputs", 10,
    [&](const zelvar_msgs::msg::GPIOStates & m) {inputs.push_back(m);});
  ASSERT_TRUE(SpinUntil([&] {return !inputs.empty() && inputs.back().states.size() == 18 &&
      inputs.back().states[3].state;}));
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(inputs.back().states[i].pin, i);
    EXPECT_EQ(inputs.back().states[i].state, i == 3) << "pin " << i;
  }

  auto pub = node_->create_publisher<zelvar_msgs::msg::GPIOStates>(std::string(kTopicPrefix) + "/gpio_outputs", 10);
  zelvar_msgs::msg::GPIOStates command;
  command.states.resize(2);
  command.states[0].pin = 18;
  command.states[0].state = true;
  command.states[1].pin = 2;
  command.states[1].state = true;
  ASSERT_TRUE(SpinUntil([&] {
      pub->publish(command);
      return sim_->digital_output(2) == 1;
    }));
  EXPECT_EQ(sim_->digital_output(3), 0);
  EXPECT_NE(ReadFile(log_).find("pin 18"), std::string::npos);
}

TEST_F(ControllersOnSimulatedRobot, EmptySerialNumberIsRefusedAtConfiguration)
{
  Process spawner({std::getenv("SPAWNER"), "unnamed_broadcaster", "-c", "/controller_manager",
      "--controller-manager-timeout", "30"}, dir_ + "unnamed.log");
  EXPECT_EQ(spawner.wait(60s), std::optional<int>(1));
  EXPECT_NE(ReadFile(log_).find("'robot_sn' parameter has to be specified."), std::string::npos);
}

// A wrong serial number configured, then corrected: the broadcaster follows the serial number it is configured
// with, so the wrong one cannot be activated (the hardware exports no such interface) and the corrected one can,
// without unloading the controller.
TEST_F(ControllersOnSimulatedRobot, ReconfigurationWithACorrectedSerialNumberActivatesAgain)
{
  auto reconfigure = [this](const std::string & serial) {
      auto parameters = std::make_shared<rcl_interfaces::srv::SetParameters::Request>();
      parameters->parameters.push_back(rclcpp::Parameter("robot_sn", serial).to_parameter_msg());
      auto set = Call<rcl_interfaces::srv::SetParameters>("/zelvar_robot_states_broadcaster/set_parameters",
          parameters);
      auto configure = std::make_shared<controller_manager_msgs::srv::ConfigureController::Request>();
      configure->name = "zelvar_robot_states_broadcaster";
      auto configured = Call<controller_manager_msgs::srv::ConfigureController>(
        "/controller_manager/configure_controller", configure);
      return set && set->results.size() == 1u && set->results[0].successful && configured && configured->ok;
    };
  ASSERT_TRUE(Switch({}, {"zelvar_robot_states_broadcaster"}));
  ASSERT_TRUE(reconfigure("Tavin4-000777"));
  EXPECT_FALSE(Switch({"zelvar_robot_states_broadcaster"}, {}));
  EXPECT_NE(ReadFile(log_).find("Tavin4-000777/zelvar_robot_states"), std::string::npos);

  ASSERT_TRUE(reconfigure(kSerial));
  ASSERT_TRUE(Switch({"zelvar_robot_states_broadcaster"}, {}));
  std::vector<zelvar_msgs::msg::RobotStates> states;
  auto sub = node_->create_subscription<zelvar_msgs::msg::RobotStates>("/Tavin4_000123/zelvar_robot_states", 10,
      [&](const zelvar_msgs::msg::RobotStates & m) {states.push_back(m);});
  ASSERT_TRUE(SpinUntil([&] {return !states.empty();}));
  EXPECT_EQ(states.back().q.size(), 7u);
  EXPECT_EQ(states.back().ext_wrench_in_tcp.header.frame_id, std::string(kSerial) + "_flange");
}

}  // namespace
