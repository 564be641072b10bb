// stack_checker: checks, from a process of its own and through ROS topics, actions and the MoveL files only, that
// the ROS 2 stack drives the simulated robot: the states topics carry the robot's values, a digital output set on
// the topic reaches the robot, commanded joint positions move the arm, a MoveL request through the files moves it
// and is answered, a gripper goal succeeds. What the robot itself does is read from its report lines
// (zelvar_jmk_sim --report) in a file. With --show it prints a few samples of each topic and the goal's result.
// Exit code 0 when every check passed, 1 when one failed, 2 on a bad command line.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry_msgs/msg/pose_stamped.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "zelvar_msgs/action/move.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"
#include "zelvar_gripper/signal_shutdown.hpp"
#include "zelvar_system_tests/checker_support.hpp"
#include "zelvar_system_tests/sim_report.hpp"

namespace
{

using namespace std::chrono_literals;
using zelvar_system_tests::Check;
using zelvar_system_tests::Fail;
using zelvar_system_tests::Join;
using zelvar_system_tests::Near;
using zelvar_system_tests::SimReport;

// Command-line settings. Defaults hold unless main overrides them, and main requires both
// sim_output and movel_dir.
struct Options
{
  // Passed to TopicPrefix, which gives the prefix of the robot's topics.
  std::string serial = "Tavin4-000123";
  std::string sim_output;
  std::string movel_dir;
  std::string command_topic = "/forward_position_controller/commands";
  std::string gripper_node = "/zelvar_gripper_node";
  bool show = false;
};

const char kUsage[] =
  "usage: stack_checker --sim-output FILE --movel-dir DIR [--serial SN] [--command-topic TOPIC]\n"
  "                     [--gripper-node NAME] [--show]\n";

// Owns one node and a single-threaded executor. Subscription callbacks run only while a check
// spins that executor, so last_states_, last_tcp_ and the counters change only inside SpinUntil or
// spin_until_future_complete. Every check reads the robot's own view from the report file through
// Robot().
class Checker
{
public:
  // Creates every subscription, publisher and the action client up front, so samples accumulate
  // from the first spin onward and the action server can already be discovered before GripperGoal
  // waits for it.
  explicit Checker(Options options)
  : options_(std::move(options)), node_(std::make_shared<rclcpp::Node>("stack_checker"))
  {
    executor_.add_node(node_);
    prefix_ = zelvar_system_tests::TopicPrefix(options_.serial);
    states_ = node_->create_subscription<zelvar_msgs::msg::RobotStates>(
      prefix_ + "/zelvar_robot_states", 10,
      [this](const zelvar_msgs::msg::RobotStates & m) {last_states_ = m; Sample("zelvar_robot_states", Text(m));});
    tcp_pose_ = node_->create_subscription<geometry_msgs::msg::PoseStamped>(
      prefix_ + "/tcp_pose", 10,
      [this](const geometry_msgs::msg::PoseStamped & m) {last_tcp_ = m; Sample("tcp_pose", Text(m));});
    inputs_ = node_->create_subscription<zelvar_msgs::msg::GPIOStates>(
      prefix_ + "/gpio_inputs", 10,
      [this](const zelvar_msgs::msg::GPIOStates & m) {++input_samples_; Sample("gpio_inputs", Text(m));});
    gripper_states_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      options_.gripper_node + "/gripper_joint_states", 10,
      [this](const sensor_msgs::msg::JointState & m) {Sample("gripper_joint_states", Text(m));});
    outputs_ = node_->create_publisher<zelvar_msgs::msg::GPIOStates>(prefix_ + "/gpio_outputs", 10);
    commands_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>(options_.command_topic, 10);
    move_ = rclcpp_action::create_client<zelvar_msgs::action::Move>(node_, options_.gripper_node + "/move");
  }

  int Run()
  {
    // The && chain stops at the first failing check, so the checks after it do not run.
    const bool ok = Check("the states topics carry the simulated robot's values", [this] {return StatesMatch();}) &&
      Check("a digital output set on the topic reaches the robot", [this] {return DigitalOutput();}) &&
      Check("commanded joint positions move the simulated arm", [this] {return JointPositions();}) &&
      Check("a MoveL request through the files moves the arm and is answered", [this] {return MoveL();}) &&
      Check("a gripper goal succeeds", [this] {return GripperGoal();});
    std::printf("stack_checker: %s\n", ok ? "every check passed" : "a check failed");
    std::fflush(stdout);
    return ok ? 0 : 1;
  }

private:
  // Returns whether the condition became true within the bound, which is 15 s unless given.
  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 15s)
  {
    return zelvar_system_tests::SpinUntil(executor_, condition, bound);
  }

  // Rereads the whole report file on every call, and returns nullopt until a complete state line
  // is there.
  std::optional<SimReport> Robot() const {return zelvar_system_tests::LastSimReport(options_.sim_output);}

  // Prints the first few samples of each topic.
  void Sample(const std::string & topic, const std::string & text)
  {
    // Each sample is counted even without --show, because StatesMatch waits on these counts. Only
    // the first three per topic are printed, gripper topics under the gripper node's name and the
    // others under the robot prefix.
    if (samples_[topic]++ < 3 && options_.show) {
      std::printf("  %s%s: %s\n", topic.rfind("gripper", 0) == 0 ? options_.gripper_node.c_str() :
        prefix_.c_str(), ("/" + topic).c_str(), text.c_str());
      std::fflush(stdout);
    }
  }

  static std::string Text(const zelvar_msgs::msg::RobotStates & m)
  {
    std::ostringstream out;
    // In the default float format this is four significant digits.
    out.precision(4);
    out << "q " << Join(m.q) << " tcp (" << m.tcp_pose.pose.position.x << ", " << m.tcp_pose.pose.position.y <<
      ", " << m.tcp_pose.pose.position.z << ")";
    return out.str();
  }
  static std::string Text(const geometry_msgs::msg::PoseStamped & m)
  {
    std::ostringstream out;
    out.precision(4);
    out << "frame '" << m.header.frame_id << "' position (" << m.pose.position.x << ", " << m.pose.position.y <<
      ", " << m.pose.position.z << ")";
    return out.str();
  }
  static std::string Text(const zelvar_msgs::msg::GPIOStates & m)
  {
    std::string levels;
    for (const auto & s : m.states) {
      // One character per pin in message order: three pins low, high, low give "3 pins 010".
      levels += s.state ? '1' : '0';
    }
    return std::to_string(m.states.size()) + " pins " + levels;
  }
  static std::string Text(const sensor_msgs::msg::JointState & m)
  {
    std::string names;
    for (const auto & n : m.name) {
      names += (names.empty() ? "" : ",") + n;
    }
    return "joints [" + names + "] position " + Join(m.position);
  }

  bool StatesMatch()
  {
    // The arm rests: the joint positions on the topic are the robot's own (floats on the wire, doubles here).
    std::optional<SimReport> robot;
    const bool matched = SpinUntil([&] {
        robot = Robot();
        // All four sources must have delivered, including at least one inputs message. The 1e-6
        // tolerance covers the float rounding of the wire format.
        return robot && last_states_ && last_tcp_ && input_samples_ > 0 &&
        Near(last_states_->q, robot->q, 1e-6) &&
        Near({last_tcp_->pose.position.x, last_tcp_->pose.position.y, last_tcp_->pose.position.z},
          {robot->tcp[0], robot->tcp[1], robot->tcp[2]}, 1e-6);
      });
    if (!matched) {
      return Fail("topic: " + (last_states_ ? Text(*last_states_) : "nothing") + "; robot: " +
               (robot ? "q " + Join(robot->q) : "no report"));
    }
    // Once the values match, each of the four topics, gripper included, gets another 5 s to
    // deliver three samples.
    return SpinUntil([&] {return samples_["zelvar_robot_states"] >= 3 && samples_["tcp_pose"] >= 3 &&
             samples_["gpio_inputs"] >= 3 && samples_["gripper_joint_states"] >= 3;}, 5s) ||
           Fail("fewer than three samples of some topic");
  }

  bool DigitalOutput()
  {
    // Pin 5, bounded at 15 s.
    const bool reached = zelvar_system_tests::DigitalOutputReaches(executor_, outputs_, options_.sim_output, 5, 15s);
    if (options_.show) {
      std::printf("  published %s/gpio_outputs pin 5 -> high; the robot's digital output 5 is %s\n",
        prefix_.c_str(), reached ? "high" : "still low");
    }
    return reached || Fail("digital output 5 did not turn on");
  }

  bool JointPositions()
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    std_msgs::msg::Float64MultiArray command;
    // The offsets start from the robot's reported pose: q {0.0, 1.0} gives the command {0.05,
    // 0.95}, alternating in direction by joint.
    command.data = start->q;
    for (std::size_t i = 0; i < command.data.size(); ++i) {
      command.data[i] += (i % 2 == 0 ? 0.05 : -0.05);
    }
    std::optional<SimReport> robot;
    const bool moved = SpinUntil([&] {
        // The command is republished on every poll, so the controller still receives it if it
        // subscribes after the first publish.
        commands_->publish(command);
        robot = Robot();
        // Both the robot's report and the states topic must be within 1e-3 rad of the command, and
        // there are 20 s for it.
        return robot && Near(robot->q, command.data, 1e-3) && last_states_ &&
        Near(last_states_->q, command.data, 1e-3);
      }, 20s);
    if (options_.show) {
      std::printf("  published %s %s; the robot's joints: %s\n", options_.command_topic.c_str(),
        Join(command.data).c_str(), robot ? Join(robot->q).c_str() : "unknown");
    }
    return moved || Fail("the arm did not reach the commanded joint positions");
  }

  // A missing file reads as an empty string, so the polls that use it keep waiting instead of
  // failing.
  static std::string ReadFile(const std::string & path)
  {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool MoveL()
  {
    auto start = Robot();
    if (!start) {
      return Fail("no report of the robot");
    }
    // 3 cm back in x and 2 cm forward in y, z unchanged: (0.40, 0.10, 0.30) becomes (0.37, 0.12,
    // 0.30).
    const std::array<double, 3> target{start->tcp[0] - 0.03, start->tcp[1] + 0.02, start->tcp[2]};
    // The id is 1000 plus the process id modulo 1000, e.g. pid 4321 gives "1321". Answers are
    // matched by this prefix, so an answer left behind by a request with another id does not
    // count.
    const std::string id = std::to_string(1000 + getpid() % 1000);
    char request[160];
    std::snprintf(request, sizeof(request), "%s %.4f %.4f %.4f 1 0.1\n", id.c_str(), target[0], target[1],
      target[2]);
    // Written aside and renamed into place: the reader never sees half a request.
    const std::string path = options_.movel_dir + "/zelvar_movel_req";
    std::ofstream(path + ".tmp") << request;
    if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
      return Fail("cannot write " + path);
    }
    std::string done;
    const bool answered = SpinUntil([&] {
        // The done file counts only once it starts with the id followed by a space.
        done = ReadFile(options_.movel_dir + "/zelvar_movel_done");
        return done.rfind(id + " ", 0) == 0;
      }, 30s);
    const std::string ack = ReadFile(options_.movel_dir + "/zelvar_movel_ack");
    // The robot reports its position every few tens of milliseconds: the arrival may still be on its way.
    auto at_target = [&target](const std::optional<SimReport> & r) {
        return r && Near({r->tcp[0], r->tcp[1], r->tcp[2]}, {target[0], target[1], target[2]}, 1e-3);
      };
    std::optional<SimReport> robot;
    // The outcome is not kept here, because the final line applies at_target to whatever report
    // was read last.
    SpinUntil([&] {robot = Robot(); return at_target(robot);}, 3s);
    if (options_.show) {
      // The length arguments cut the request and each answer at their first newline.
      std::printf("  request '%.*s', acknowledged '%.*s', result '%.*s'; the robot's TCP: (%.4f, %.4f, %.4f)\n",
        static_cast<int>(std::string(request).size() - 1), request,
        static_cast<int>(ack.find('\n')), ack.c_str(), static_cast<int>(done.find('\n')), done.c_str(),
        robot ? robot->tcp[0] : NAN, robot ? robot->tcp[1] : NAN, robot ? robot->tcp[2] : NAN);
    }
    // The result is checked first, then the acknowledgement, then the position, so the first of
    // these to fail is the one reported.
    if (!answered || done.rfind(id + " ok", 0) != 0) {
      return Fail("result: '" + done + "'");
    }
    if (ack.rfind(id, 0) != 0) {
      return Fail("acknowledgement: '" + ack + "'");
    }
    return at_target(robot) || Fail("the robot's TCP is not at the target");
  }

  bool GripperGoal()
  {
    using Move = zelvar_msgs::action::Move;
    // The server is waited for first, so a missing gripper node fails with its own message rather
    // than as a rejected goal.
    if (!SpinUntil([&] {return move_->action_server_is_ready();}, 10s)) {
      return Fail("no action server " + options_.gripper_node + "/move");
    }
    Move::Goal goal;
    goal.width = 0.04;
    goal.velocity = 0.1;
    goal.max_force = 20.0;
    auto goal_future = move_->async_send_goal(goal);
    // A rejected goal completes the future with a null handle, which fails here like a timeout.
    if (executor_.spin_until_future_complete(goal_future, 10s) != rclcpp::FutureReturnCode::SUCCESS ||
      !goal_future.get())
    {
      return Fail("goal not accepted");
    }
    auto result_future = move_->async_get_result(goal_future.get());
    if (executor_.spin_until_future_complete(result_future, 20s) != rclcpp::FutureReturnCode::SUCCESS) {
      return Fail("no result");
    }
    const auto result = result_future.get();
    // Read before the wait, so robot holds a report even when the width never matches within 3 s.
    auto robot = Robot();
    // The width the robot reports follows on its next report line.
    SpinUntil([&] {robot = Robot(); return robot && robot->gripper_width &&
        std::fabs(*robot->gripper_width - goal.width) < 1e-3;}, 3s);
    if (options_.show) {
      std::printf("  goal %s/move width %.3f: result code %d success %d error '%s'; the robot's gripper width %.4f\n",
        options_.gripper_node.c_str(), goal.width, static_cast<int>(result.code), result.result->success ? 1 : 0,
        result.result->error.c_str(), robot && robot->gripper_width ? *robot->gripper_width : NAN);
    }
    // The action's own outcome is checked before the robot's width.
    if (result.code != rclcpp_action::ResultCode::SUCCEEDED || !result.result->success) {
      return Fail("goal did not succeed: " + result.result->error);
    }
    // 0.04 m goal, 1e-3 m tolerance: any reported width between 0.039 and 0.041 passes.
    return (robot && robot->gripper_width && std::fabs(*robot->gripper_width - goal.width) < 1e-3) ||
           Fail("the robot's gripper is not at the goal's width");
  }

  Options options_;
  std::string prefix_;
  rclcpp::Node::SharedPtr node_;
  // Made once, before any wait: spinning it after a SIGINT returns at once.
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Subscription<zelvar_msgs::msg::RobotStates>::SharedPtr states_;
  rclcpp::Subscription<geometry_msgs::msg::PoseStamped>::SharedPtr tcp_pose_;
  rclcpp::Subscription<zelvar_msgs::msg::GPIOStates>::SharedPtr inputs_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr gripper_states_;
  rclcpp::Publisher<zelvar_msgs::msg::GPIOStates>::SharedPtr outputs_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr commands_;
  rclcpp_action::Client<zelvar_msgs::action::Move>::SharedPtr move_;
  // Empty until the first message, which StatesMatch and JointPositions both require.
  std::optional<zelvar_msgs::msg::RobotStates> last_states_;
  std::optional<geometry_msgs::msg::PoseStamped> last_tcp_;
  // Counts gpio_inputs messages, and StatesMatch needs at least one.
  int input_samples_ = 0;
  // Per-topic sample counts, keyed by the topic name without its prefix.
  std::map<std::string, int> samples_;
};

}  // namespace

int main(int argc, char ** argv)
{
  // SIGINT and SIGTERM shut ROS down through a handler that is safe at any point (not rclcpp's).
  zelvar_gripper::SignalShutdown signals;
  // ReadOptions below starts at index 1 of these arguments.
  const auto args = signals.InitRos(argc, argv);
  Options options;
  const bool read = zelvar_system_tests::ReadOptions(args, 1, {
      {"--sim-output", &options.sim_output}, {"--movel-dir", &options.movel_dir}, {"--serial", &options.serial},
      {"--command-topic", &options.command_topic}, {"--gripper-node", &options.gripper_node}},
    {{"--show", &options.show}});
  // A missing --sim-output or --movel-dir is a bad command line, like an unknown option.
  if (!read || options.sim_output.empty() || options.movel_dir.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Made and run inside: a SIGINT while the checker starts ends it like one during its checks.
  const int code = zelvar_system_tests::RunChecker("stack_checker", [&] {
        Checker checker(options);
        return checker.Run();
      });
  // Ends ROS here whether the checks passed, failed or were interrupted.
  rclcpp::shutdown();
  return code;
}
