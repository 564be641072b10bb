// A plug-in on a scripted robot and a clock of the test's own, with its interfaces at hand, a private MoveL
// directory and the log lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <rcutils/logging.h>
#include <stdarg.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hardware_interface/hardware_info.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "fake_robot.hpp"
#include "zelvar_hardware/zelvar_hardware_interface.hpp"

namespace zelvar_hardware_test
{

using CallbackReturn = zelvar_hardware::ZelvarHardwareInterface::CallbackReturn;
using hardware_interface::return_type;

constexpr int64_t kMs = 1'000'000;

inline std::mutex & log_mutex()
{
  static std::mutex m;
  return m;
}

// Every message of the process, formatted, after its logger's name in brackets.
inline std::vector<std::string> & log_lines()
{
  static std::vector<std::string> lines;
  return lines;
}

inline void capture_logs()
{
  rcutils_logging_set_output_handler(
    [](const rcutils_log_location_t *, int, const char * name, rcutils_time_point_value_t, const char * format,
    va_list * args) {
      char buffer[2048];
      va_list copy;
      va_copy(copy, *args);
      std::vsnprintf(buffer, sizeof(buffer), format, copy);
      va_end(copy);
      // The logger's name first: "[ZelvarHardwareInterface.ZelvarArm] text".
      std::lock_guard<std::mutex> lock(log_mutex());
      log_lines().push_back("[" + std::string(name != nullptr ? name : "") + "] " + buffer);
    });
}

inline int logged(const std::string & text)
{
  std::lock_guard<std::mutex> lock(log_mutex());
  int n = 0;
  for (const auto & line : log_lines()) {
    n += line.find(text) != std::string::npos;
  }
  return n;
}

inline std::vector<std::string> arm_joints(const std::string & prefix = "Tavin4-000123_")
{
  std::vector<std::string> names;
  for (int d = 1; d <= 7; ++d) {
    names.push_back(prefix + "joint" + std::to_string(d));
  }
  return names;
}

inline hardware_interface::HardwareInfo make_info(
  const std::unordered_map<std::string, std::string> & parameters, const std::vector<std::string> & joints)
{
  hardware_interface::HardwareInfo info;
  info.name = "ZelvarArm";
  info.type = "system";
  info.hardware_class_type = "zelvar_hardware::ZelvarHardwareInterface";
  for (const auto & [k, v] : parameters) {
    info.hardware_parameters[k] = v;
  }
  for (const auto & name : joints) {
    hardware_interface::ComponentInfo c;
    c.name = name;
    c.type = "joint";
    for (const char * t : {"position", "velocity", "effort"}) {
      hardware_interface::InterfaceInfo i;
      i.name = t;
      c.command_interfaces.push_back(i);
      c.state_interfaces.push_back(i);
    }
    info.joints.push_back(c);
  }
  return info;
}

class PluginTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    capture_logs();
  }

  void SetUp() override
  {
    if (!rclcpp::ok()) {
      rclcpp::init(0, nullptr);
    }
    capture_logs();  // init installs rclcpp's own output handler: the capture goes in after it, each time
    char pattern[] = "/tmp/zelvar_hw_test_XXXXXX";
    dir = ::mkdtemp(pattern);
    robot = seven_joint_arm();
    parameters = {{"prefix", "Tavin4-000123_"}, {"robot_sn", "Tavin4-000123"},
      {"jmk_control_mode", "joint_position"}, {"movel_dir", dir}};
    joints = arm_joints();
    log_lines().clear();
  }

  void TearDown() override
  {
    plugin.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  CallbackReturn init()
  {
    // One component per MoveL folder: the previous one goes first.
    states.clear();
    commands.clear();
    plugin.reset();
    plugin = std::make_unique<zelvar_hardware::ZelvarHardwareInterface>(
      [this](const std::string & serial, const std::vector<std::string> & whitelist)
      -> std::unique_ptr<zelvar_hardware::RobotHandle> {
        connected_serial = serial;
        connected_whitelist = whitelist;
        if (factory_error) {
          throw std::runtime_error(*factory_error);
        }
        return std::make_unique<FakeRobot>(robot);
      },
      [this] {return now.load();}, threaded_worker);
    const auto result = plugin->on_init(make_info(parameters, joints));
    if (result == CallbackReturn::SUCCESS) {
      states = plugin->export_state_interfaces();
      commands = plugin->export_command_interfaces();
    }
    return result;
  }

  CallbackReturn activate() {return plugin->on_activate(rclcpp_lifecycle::State());}

  std::vector<std::string> joint_keys(const std::string & kind) const
  {
    std::vector<std::string> keys;
    for (const auto & j : joints) {
      keys.push_back(j + "/" + kind);
    }
    return keys;
  }

  // Starts `kind`; with `released`, that kind's claim ends in the same switch (a controller replaced by another).
  void start(const std::string & kind, const std::string & released = "")
  {
    const auto keys = joint_keys(kind);
    const auto stop = released.empty() ? std::vector<std::string>{} : joint_keys(released);
    ASSERT_EQ(return_type::OK, plugin->prepare_command_mode_switch(keys, stop));
    ASSERT_EQ(return_type::OK, plugin->perform_command_mode_switch(keys, stop));
    step_worker();
  }

  // The worker's step, when the test runs it (no worker thread).
  void step_worker()
  {
    if (!threaded_worker && plugin) {
      plugin->run_worker_once();
    }
  }

  // Init, activate and claim a kind of joint command (empty: none).
  void ready(const std::string & kind = "position")
  {
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    if (!kind.empty()) {
      start(kind);
    }
  }

  hardware_interface::CommandInterface & command(const std::string & name)
  {
    for (auto & c : commands) {
      if (c.get_name() == name) {
        return c;
      }
    }
    throw std::out_of_range(name);
  }
  double state(const std::string & name)
  {
    for (auto & s : states) {
      if (s.get_name() == name) {
        return s.get_value();
      }
    }
    throw std::out_of_range(name);
  }
  // A call the robot does not answer: the first call of that name waits in the robot until release().
  struct HeldCall
  {
    std::promise<void> asked_promise;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::future<void> asked = asked_promise.get_future();
    std::atomic<bool> taken{false};
    void wait_until_asked() {asked.wait();}
    void release() {answer.set_value();}
  };
  std::shared_ptr<HeldCall> hold_call(const std::string & name)
  {
    auto held = std::make_shared<HeldCall>();
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->fail = [held, name](const std::string & call) {
        if (call == name && !held->taken.exchange(true)) {
          held->asked_promise.set_value();
          held->answered.wait();
        }
      };
    return held;
  }

  void set_joint_commands(const std::string & kind, const std::vector<double> & values)
  {
    for (std::size_t j = 0; j < joints.size(); ++j) {
      command(joints[j] + "/" + kind).set_value(values[j]);
    }
  }

  return_type read() {return plugin->read(rclcpp::Time(), rclcpp::Duration(0, 0));}
  return_type write() {return plugin->write(rclcpp::Time(), rclcpp::Duration(0, 0));}
  // One cycle dt_ms after the previous one.
  // The robot's stamp moves on with it.
  // The worker takes its step after write, where its thread would wake for what write handed over.
  return_type cycle(int64_t dt_ms = 1)
  {
    now += dt_ms * kMs;
    robot->states.timestamp.second += static_cast<uint32_t>(dt_ms * kMs);
    const auto r = read();
    const auto w = write();
    step_worker();
    return r == return_type::OK ? w : r;
  }
  // Cycles for ms milliseconds at 1 kHz, the commands set by fill(i) before each; every cycle must be OK.
  void run(int ms, const std::function<void(int)> & fill = nullptr)
  {
    for (int i = 0; i < ms; ++i) {
      if (fill) {
        fill(i);
      }
      ASSERT_EQ(return_type::OK, cycle());
    }
  }
  // The robot call that carries joint commands of a kind.
  static const char * send_call(const std::string & kind)
  {
    return kind == "effort" ? "StreamJointTorque" : "SendJointPosition";
  }

  void write_file(const std::string & name, const std::string & content)
  {
    std::ofstream(dir + "/" + name, std::ios::trunc) << content;
  }
  std::string read_file(const std::string & name)
  {
    std::ifstream in(dir + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::string dir;
  std::shared_ptr<FakeRobotState> robot;
  std::unordered_map<std::string, std::string> parameters;
  std::vector<std::string> joints;
  std::unique_ptr<zelvar_hardware::ZelvarHardwareInterface> plugin;
  std::vector<hardware_interface::StateInterface> states;
  std::vector<hardware_interface::CommandInterface> commands;
  // Clock of the test; read by the worker thread too, when there is one.
  std::atomic<int64_t> now{100'000 * kMs};
  // false: the test runs the worker's steps itself, in a fixed order with the cycle.
  bool threaded_worker = false;
  std::optional<std::string> factory_error;
  std::string connected_serial;
  std::vector<std::string> connected_whitelist;
};

}  // namespace zelvar_hardware_test
