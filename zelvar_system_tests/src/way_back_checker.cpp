// way_back_checker: the checks of a robot that is lost and comes back, one phase per run, from a process of its
// own and through ROS only; the session script kills and restarts the simulated robot between the phases. What the
// robot itself does is read from its report lines (zelvar_jmk_sim --report) in a file.
//   drive  the states topic carries the robot's values and a joint command moves the arm
//   ramp   a slowly moving joint command, sent until SIGINT; prints "moving" once the arm has followed it by
//          kRampShown (the robot is then lost mid-motion, and the joint controller keeps a command far from where
//          the restarted robot holds the arm)
//   lost   the controller manager reports the hardware component no longer active; the digital inputs topic is
//          silent (the lost robot's inputs are unknown)
//   back   one call of the controller manager's ~/set_hardware_component_state (the operator's action) brings the
//          component back to active; the arm stays where the restarted robot holds it although the joint
//          controller still holds its command of before the loss; the states topic carries the restarted robot's
//          values, the digital inputs topic the restarted robot's inputs; once the pose the arm stands at is
//          commanded (the operator's act), a new joint command and a digital output reach the robot again
// Exit code 0 when every check of the phase passed, 1 when one failed, 2 on a bad command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller_manager_msgs/srv/list_hardware_components.hpp"
#include "controller_manager_msgs/srv/set_hardware_component_state.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"
#include "zelvar_gripper/signal_shutdown.hpp"
#include "zelvar_system_tests/checker_support.hpp"
#include "zelvar_system_tests/sim_report.hpp"

namespace
{

using namespace std::chrono_literals;
using controller_manager_msgs::srv::ListHardwareComponents;
using controller_manager_msgs::srv::SetHardwareComponentState;
using lifecycle_msgs::msg::State;
using zelvar_system_tests::Check;
using zelvar_system_tests::Fail;
using zelvar_system_tests::Join;
using zelvar_system_tests::Near;
using zelvar_system_tests::SimReport;

constexpr int kJointPositionMode = 6;  // NRT_JOINT_POSITION, the example robot's "jmk_control_mode"
// How far each joint is commanded from where the robot rests: well above the tolerances of the comparisons.
constexpr double kOffset = 0.05;
// The moving command of the ramp phase: rad/s, and how far it goes at most.
constexpr double kRampSpeed = 0.05;
constexpr double kRampLength = 0.3;
// How far the arm has followed the ramp when the robot is lost. With kOffset of the drive phase, the command the
// joint controller keeps is then well away from where the restarted robot holds the arm: a command of before the
// loss, which the plug-in must not send (it takes up only commands on the measured pose, or a new claim).
constexpr double kRampShown = 0.1;

struct Options
{
  std::string phase;
  std::string serial = "Tavin4-000123";
  std::string sim_output;
  std::string component = "ZelvarArm";
  std::string controller_manager = "/controller_manager";
  std::string command_topic = "/forward_position_controller/commands";
};

const char kUsage[] =
  "usage: way_back_checker drive|ramp|lost|back --sim-output FILE [--serial SN] [--component NAME]\n"
  "                        [--controller-manager NAME] [--command-topic TOPIC]\n";

class WayBackChecker
{
public:
  explicit WayBackChecker(Options options)
  : options_(std::move(options)), node_(std::make_shared<rclcpp::Node>("way_back_checker"))
  {
    executor_.add_node(node_);
    prefix_ = zelvar_system_tests::TopicPrefix(options_.serial);
    states_ = node_->create_subscription<zelvar_msgs::msg::RobotStates>(
      prefix_ + "/zelvar_robot_states", 10,
      [this](const zelvar_msgs::msg::RobotStates & m) {last_states_ = m; ++state_samples_;});
    commands_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>(options_.command_topic, 10);
    outputs_ = node_->create_publisher<zelvar_msgs::msg::GPIOStates>(prefix_ + "/gpio_outputs", 10);
    inputs_ = node_->create_subscription<zelvar_msgs::msg::GPIOStates>(
      prefix_ + "/gpio_inputs", 10, [this](const zelvar_msgs::msg::GPIOStates &) {++input_samples_;});
    list_ = node_->create_client<ListHardwareComponents>(options_.controller_manager + "/list_hardware_components");
    set_state_ = node_->create_client<SetHardwareComponentState>(
      options_.controller_manager + "/set_hardware_component_state");
  }

  int Run()
  {
    bool ok = false;
    if (options_.phase == "drive") {
      ok = Check("the states topic carries the robot's values", [this] {return StatesMatchRobot();}) &&
        Check("a joint command moves the arm", [this] {return CommandMovesArm(+1.0);});
    } else if (options_.phase == "ramp") {
      ok = Check("the arm follows a moving joint command", [this] {return Ramp();});
    } else if (options_.phase == "lost") {
      ok = Check("the controller manager reports the lost robot's component unconfigured",
          [this] {return ComponentReaches(State::PRIMARY_STATE_UNCONFIGURED, 20s);}) &&
        Check("the digital inputs topic is silent", [this] {return InputsSilent();});
    } else {
      ok = Check("the robot is back and the component still unconfigured",
          [this] {return Robot() && ComponentReaches(State::PRIMARY_STATE_UNCONFIGURED, 5s);}) &&
        Check("one call of set_hardware_component_state makes the component active", [this] {return Activate();}) &&
        Check("the arm stays where the robot holds it: the command of before the loss is not applied",
          [this] {return ArmRests();}) &&
        Check("the states topic carries the restarted robot's values", [this] {return StatesMatchRobot();}) &&
        Check("the digital inputs topic carries the robot's inputs again", [this] {return InputsArrive();}) &&
        Check("the pose the arm stands at, commanded, is taken up without motion", [this] {return CommandOnPose();}) &&
        Check("a new joint command moves the arm", [this] {return CommandMovesArm(-1.0);}) &&
        Check("a digital output set on the topic reaches the robot", [this] {return DigitalOutput(7);});
    }
    std::printf("way_back_checker %s: %s\n", options_.phase.c_str(), ok ? "every check passed" : "a check failed");
    std::fflush(stdout);
    return ok ? 0 : 1;
  }

private:
  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound)
  {
    return zelvar_system_tests::SpinUntil(executor_, condition, bound);
  }

  std::optional<SimReport> Robot() const {return zelvar_system_tests::LastSimReport(options_.sim_output);}

  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr Call(
    const typename rclcpp::Client<ServiceT>::SharedPtr & client, typename ServiceT::Request::SharedPtr request,
    std::chrono::seconds bound)
  {
    if (!client->wait_for_service(bound)) {
      Fail(std::string("no service ") + client->get_service_name());
      return nullptr;
    }
    auto future = client->async_send_request(request);
    if (executor_.spin_until_future_complete(future, bound) != rclcpp::FutureReturnCode::SUCCESS) {
      Fail(std::string("no answer from ") + client->get_service_name());
      return nullptr;
    }
    return future.get();
  }

  // The component's state as the controller manager lists it; nullopt when it cannot be asked.
  std::optional<State> ComponentState()
  {
    auto response = Call<ListHardwareComponents>(list_, std::make_shared<ListHardwareComponents::Request>(), 10s);
    if (!response) {
      return std::nullopt;
    }
    for (const auto & component : response->component) {
      if (component.name == options_.component) {
        return component.state;
      }
    }
    Fail("no hardware component " + options_.component);
    return std::nullopt;
  }

  bool ComponentReaches(uint8_t id, std::chrono::milliseconds bound)
  {
    std::optional<State> state;
    const bool reached = SpinUntil([&] {
        state = ComponentState();
        if (state && state->id == id) {
          return true;
        }
        std::this_thread::sleep_for(100ms);  // one question at a time is enough
        return false;
      }, bound);
    return reached || Fail("component " + options_.component + " is '" + (state ? state->label : "unknown") + "'");
  }

  bool Activate()
  {
    auto request = std::make_shared<SetHardwareComponentState::Request>();
    request->name = options_.component;
    request->target_state.id = State::PRIMARY_STATE_ACTIVE;
    request->target_state.label = "active";
    // Activation enables the robot and waits until it is operational.
    auto response = Call<SetHardwareComponentState>(set_state_, request, 60s);
    if (!response) {
      return false;
    }
    if (!response->ok || response->state.id != State::PRIMARY_STATE_ACTIVE) {
      return Fail("answer: ok " + std::to_string(response->ok) + ", state '" + response->state.label + "'");
    }
    return ComponentReaches(State::PRIMARY_STATE_ACTIVE, 5s);
  }

  bool StatesMatchRobot()
  {
    // The arm rests: the joint positions on the topic are the robot's own (floats on the wire, doubles here). A
    // sample counts only once it was published after this check began.
    const int samples_before = state_samples_;
    std::optional<SimReport> robot;
    const bool matched = SpinUntil([&] {
        robot = Robot();
        return robot && last_states_ && state_samples_ > samples_before && Near(last_states_->q, robot->q, 1e-5);
      }, 15s);
    return matched || Fail("topic: " + (last_states_ ? Join(last_states_->q) : "nothing") + "; robot: " +
             (robot ? Join(robot->q) : "no report"));
  }

  // Commands every joint kOffset away from where the robot is now (alternating directions, flipped by sign) and
  // waits until the robot and the states topic are there.
  bool CommandMovesArm(double sign)
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    std_msgs::msg::Float64MultiArray command;
    command.data = start->q;
    for (std::size_t i = 0; i < command.data.size(); ++i) {
      command.data[i] += sign * (i % 2 == 0 ? kOffset : -kOffset);
    }
    std::optional<SimReport> robot;
    const bool moved = SpinUntil([&] {
        commands_->publish(command);
        robot = Robot();
        return robot && robot->mode == kJointPositionMode && Near(robot->q, command.data, 1e-3) && last_states_ &&
        Near(last_states_->q, command.data, 1e-3);
      }, 20s);
    std::printf("  commanded %s; the robot's joints: %s\n", Join(command.data).c_str(),
      robot ? Join(robot->q).c_str() : "unknown");
    return moved || Fail("the arm did not reach the commanded joint positions");
  }

  // The operator's act of the way back: the joint controller is given the pose the arm stands at, which the plug-in
  // takes up once it rested there for half a second (a command held from before the loss, however close, is not).
  // The arm stays where it is.
  bool CommandOnPose()
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    std_msgs::msg::Float64MultiArray command;
    command.data = start->q;
    SpinUntil([&] {commands_->publish(command); return false;}, 1500ms);
    auto robot = Robot();
    return (robot && Near(robot->q, start->q, 1e-3)) ||
           Fail("the arm moved from " + Join(start->q) + " on a command of its own pose");
  }

  // Sends a command that moves every joint at kRampSpeed from where the arm is until ROS shuts down (SIGINT).
  bool Ramp()
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    std_msgs::msg::Float64MultiArray command;
    const auto began = std::chrono::steady_clock::now();
    bool moving = false;
    while (rclcpp::ok()) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      command.data = start->q;
      for (std::size_t i = 0; i < command.data.size(); ++i) {
        command.data[i] += std::min(t * kRampSpeed, kRampLength) * (i % 2 == 0 ? 1.0 : -1.0);
      }
      commands_->publish(command);
      auto robot = Robot();
      if (!moving && robot && !Near(robot->q, start->q, kRampShown)) {
        moving = true;
        std::printf("moving\n");
        std::fflush(stdout);
      }
      if (!moving && t > 20.0) {
        return Fail("the arm did not follow");
      }
      executor_.spin_some();
      std::this_thread::sleep_for(10ms);
    }
    return moving;
  }

  // The joint controller still writes its last command, from before the loss, which differs from where the
  // restarted robot holds the arm. Once the plug-in has switched the robot back to joint position control, the
  // arm must stay put.
  bool ArmRests()
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    // The plug-in retries the mode switch every 2 s; a component that does not switch is watched as long.
    SpinUntil([&] {auto r = Robot(); return r && r->mode == kJointPositionMode;}, 6s);
    // Time for a command to be sent (at most every 70 ms) and carried out (reports every 50 ms), with room for a
    // loaded machine: the absence of motion can only be watched for a while.
    std::optional<SimReport> robot;
    const bool moved = SpinUntil([&] {robot = Robot(); return robot && !Near(robot->q, start->q, 1e-3);}, 1500ms);
    std::printf("  the robot's joints: %s, mode %d\n", robot ? Join(robot->q).c_str() : "unknown",
      robot ? robot->mode : -1);
    return !moved || Fail("the arm moved from " + Join(start->q) + " without a new command");
  }

  // The GPIO controller publishes nothing for a robot whose inputs are unknown. Its cycle runs at the controller
  // manager's rate, so a second without a message, counted once the controller's publisher is matched, is
  // silence; messages already under way may still arrive first.
  bool InputsSilent()
  {
    int before = input_samples_;
    std::optional<std::chrono::steady_clock::time_point> quiet_since;
    const bool silent = SpinUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (inputs_->get_publisher_count() == 0) {
          return false;
        }
        if (!quiet_since || input_samples_ != before) {
          before = input_samples_;
          quiet_since = now;
        }
        return now - *quiet_since >= 1s;
      }, 10s);
    return silent || Fail(inputs_->get_publisher_count() == 0 ? std::string("no publisher on the inputs topic") :
             "the inputs topic went on: " + std::to_string(input_samples_) + " messages");
  }

  bool InputsArrive()
  {
    const int before = input_samples_;
    return SpinUntil([&] {return input_samples_ > before;}, 15s) || Fail("no message on the inputs topic");
  }

  bool DigitalOutput(uint32_t pin)
  {
    return zelvar_system_tests::DigitalOutputReaches(executor_, outputs_, options_.sim_output, pin, 15s) ||
           Fail("digital output " + std::to_string(pin) + " did not turn on");
  }

  Options options_;
  std::string prefix_;
  rclcpp::Node::SharedPtr node_;
  // Made once, before any wait: spinning it after a SIGINT returns at once.
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Subscription<zelvar_msgs::msg::RobotStates>::SharedPtr states_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr commands_;
  rclcpp::Publisher<zelvar_msgs::msg::GPIOStates>::SharedPtr outputs_;
  rclcpp::Subscription<zelvar_msgs::msg::GPIOStates>::SharedPtr inputs_;
  rclcpp::Client<ListHardwareComponents>::SharedPtr list_;
  rclcpp::Client<SetHardwareComponentState>::SharedPtr set_state_;
  std::optional<zelvar_msgs::msg::RobotStates> last_states_;
  int state_samples_ = 0;
  int input_samples_ = 0;
};

}  // namespace

int main(int argc, char ** argv)
{
  // SIGINT and SIGTERM shut ROS down through a handler that is safe at any point (not rclcpp's).
  zelvar_gripper::SignalShutdown signals;
  const auto args = signals.InitRos(argc, argv);
  Options options;
  if (args.size() > 1 && (args[1] == "drive" || args[1] == "ramp" || args[1] == "lost" || args[1] == "back")) {
    options.phase = args[1];
  }
  const bool read = zelvar_system_tests::ReadOptions(args, 2, {
      {"--sim-output", &options.sim_output}, {"--serial", &options.serial}, {"--component", &options.component},
      {"--controller-manager", &options.controller_manager}, {"--command-topic", &options.command_topic}});
  if (!read || options.phase.empty() || options.sim_output.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Made and run inside: a SIGINT while the checker starts ends it like one during its checks.
  const int code = zelvar_system_tests::RunChecker("way_back_checker", [&] {
        WayBackChecker checker(options);
        return checker.Run();
      });
  rclcpp::shutdown();
  return code;
}
