// The plug-in on a scripted robot: start-up (parameters, whitelist sources, connection failures), activation
// (fault clearing, DoF check, enabling and the wait for an operational robot, which also ends at shutdown), the
// exported interfaces and the command-mode switches.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "plugin_fixture.hpp"

namespace
{

using namespace zelvar_hardware_test;
using zelvar::jmk::Mode;

class Startup : public PluginTest
{
protected:
  void SetUp() override
  {
    PluginTest::SetUp();
    ::unsetenv("ZELVAR_JMK_NETWORK_INTERFACE");
    ::unsetenv("SITE_PC_IP");
  }
  void TearDown() override
  {
    ::unsetenv("ZELVAR_JMK_NETWORK_INTERFACE");
    ::unsetenv("SITE_PC_IP");
    PluginTest::TearDown();
  }
  // The start of a table's pass after one that shut ROS down: ROS running, its lines captured, a fresh arm.
  void start_pass()
  {
    if (!rclcpp::ok()) {
      rclcpp::init(0, nullptr);
    }
    capture_logs();  // init put rclcpp's own handler in
    log_lines().clear();
    robot = seven_joint_arm();
  }
};

TEST_F(Startup, WhitelistSources)
{
  struct Case
  {
    const char * name;
    const char * parameter;  // nullptr: absent
    const char * primary;
    const char * fallback;
    std::vector<std::string> whitelist;
  };
  const Case cases[] = {
    {"parameter, bad entries dropped", " lo ,, ../../etc ; 203.0.113.77 ;", "eth9", nullptr, {"lo"}},
    {"only separators: the environment", " ;, ", "lo", nullptr, {"lo"}},
    {"second environment variable", nullptr, nullptr, "lo", {"lo"}},
    {"nothing", nullptr, nullptr, nullptr, {}},
    {"every entry dropped", "no-such-if0", nullptr, nullptr, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    parameters.erase("network_interface");
    if (c.parameter) {
      parameters["network_interface"] = c.parameter;
    }
    c.primary ? ::setenv("ZELVAR_JMK_NETWORK_INTERFACE", c.primary, 1) : ::unsetenv("ZELVAR_JMK_NETWORK_INTERFACE");
    c.fallback ? ::setenv("SITE_PC_IP", c.fallback, 1) : ::unsetenv("SITE_PC_IP");
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    EXPECT_EQ("Tavin4-000123", connected_serial);
    EXPECT_EQ(c.whitelist, connected_whitelist);
    EXPECT_EQ(c.whitelist.empty() ? 1 : 0, logged("JMK 网卡白名单为空"));
    EXPECT_EQ(1, logged("Successfully connected to robot"));
  }
  EXPECT_EQ(1, logged("JMK 网卡白名单项 'no-such-if0' 既不是本机网卡名也不是本机地址"));
}

TEST_F(Startup, FailuresEndWithError)
{
  parameters["jmk_control_mode"] = "joint_torque";
  EXPECT_EQ(CallbackReturn::ERROR, init());
  EXPECT_EQ(1, logged("Parameter 'jmk_control_mode' has invalid value 'joint_torque'"));
  EXPECT_TRUE(connected_serial.empty());  // no robot for a bad configuration

  parameters["jmk_control_mode"] = "joint_position";
  // Outside text is data, never a format.
  factory_error = "[zelvar::jmk::Robot] Failed to connect to [%s%n%d]";
  EXPECT_EQ(CallbackReturn::ERROR, init());
  EXPECT_EQ(1, logged("Could not connect to robot"));
  EXPECT_EQ(1, logged("[zelvar::jmk::Robot] Failed to connect to [%s%n%d]"));
  // Activation without a robot fails cleanly.
  EXPECT_EQ(CallbackReturn::ERROR, activate());
}

TEST_F(Startup, Activation)
{
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> setup;
    CallbackReturn result;
    const char * message;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
    {"operational at once", [](FakeRobotState &) {}, CallbackReturn::SUCCESS, "System successfully started!",
      {"Enable"}},
    {"fault cleared", [](FakeRobotState & s) {s.fault = true;}, CallbackReturn::SUCCESS,
      "Fault on robot server is cleared", {"ClearFault", "Enable"}},
    {"fault stays", [](FakeRobotState & s) {s.fault = true; s.clear_fault_result = false;}, CallbackReturn::ERROR,
      "Fault cannot be cleared, exiting ...", {"ClearFault"}},
    {"DoF differs", [](FakeRobotState & s) {s.info.DoF = 8;}, CallbackReturn::ERROR,
      "Robot has 8 DoF. Expected 7 (from URDF).", {}},
    {"E-stop pressed", [](FakeRobotState & s) {
        s.fail = [](const std::string & call) {
            if (call == "Enable") {
              throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
            }
          };
      }, CallbackReturn::ERROR, "[zelvar::jmk::Robot::Enable] E-stop is not released", {}},
    {"not enabled until the second Enable", [](FakeRobotState & s) {
        s.operational = false;
        s.operational_status = 4;
        s.operational_after_enables = 1;
      }, CallbackReturn::SUCCESS, "Waiting for operational (status: Not enabled)", {"Enable", "Enable"}},
  };
  parameters["operational_timeout"] = "2";  // a fault that stays is looked at until then
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    robot = seven_joint_arm();
    c.setup(*robot);
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    EXPECT_EQ(c.result, activate());
    EXPECT_EQ(1, logged(c.message));
    EXPECT_EQ(c.calls, robot->calls);
  }
}

TEST_F(Startup, WaitForOperationalEndsAtShutdown)
{
  robot->operational = false;
  robot->operational_status = 10;  // manual mode: nothing to retry
  robot->operational_after_enables = 1000;
  ASSERT_EQ(CallbackReturn::SUCCESS, init());
  std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      rclcpp::shutdown();
    });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallbackReturn::ERROR, activate());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(1, logged("Waiting for operational (status: In Manual mode)"));
  EXPECT_EQ(1, robot->count("Enable"));  // the first one only: status 10 is not retried
}

// ROS shut down during a remote call the wait for an operational robot retries, after the wait's last look at
// rclcpp::ok(): the wait ends as soon as the call returns, not after its pause of a second (rclcpp::sleep_for would
// run that pause whole, as Humble's does on a context already shut down).
TEST_F(Startup, WaitForOperationalEndsAtAShutdownDuringARetriedCall)
{
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> setup;
    const char * call;  // shuts ROS down, at its `nth` call
    int nth;
  };
  const Case cases[] = {
    {"Enable retried", [](FakeRobotState & s) {
        s.operational = false;
        s.operational_status = 4;  // not enabled: Enable is retried
        s.operational_after_enables = 1000;
      }, "Enable", 2},
    {"ClearFault retried", [](FakeRobotState & s) {s.fault_after_enables = 0;}, "ClearFault", 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    start_pass();
    c.setup(*robot);
    struct Seen
    {
      int calls = 0;
      std::chrono::steady_clock::time_point shutdown_at;
    };
    auto seen = std::make_shared<Seen>();  // the hook may outlive this pass, with the plug-in's thread
    robot->fail = [seen, call = std::string(c.call), nth = c.nth](const std::string & name) {
        if (name == call && ++seen->calls == nth) {
          rclcpp::shutdown();
          seen->shutdown_at = std::chrono::steady_clock::now();
          capture_logs();  // the last shutdown put the console handler back
        }
      };
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    EXPECT_EQ(CallbackReturn::ERROR, activate());
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(seen->calls, c.nth);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - seen->shutdown_at);
    EXPECT_LT(took.count(), 500) << "ms from the shutdown to the end of activation";
    EXPECT_EQ(1, logged("Stopped waiting for an operational robot: the process is shutting down"));
  }
}

// A fault that does not clear: activation sends the one clear-fault request and looks at the fault after each
// pause, before Enable or in the wait's retry. A shutdown during the request (ROS shut down) or during the looks (a
// Ctrl-C whose shutdown the controller manager's pre-shutdown callback holds up until this activation is over, with
// ROS still running) ends activation within a look: as a shutdown, not as a fault that cannot be cleared, and
// without a further call.
TEST_F(Startup, FaultClearingEndsAtAShutdown)
{
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> setup;
    bool ctrl_c_during_the_looks;  // false: ROS shut down during the request
    std::vector<std::string> calls;
  };
  const auto fault_at_start = [](FakeRobotState & s) {s.fault = true;};
  const auto fault_raised_by_enable = [](FakeRobotState & s) {s.fault_after_enables = 0;};
  const Case cases[] = {
    {"before Enable, shut down during the request", fault_at_start, false, {"ClearFault"}},
    {"before Enable, Ctrl-C during the looks", fault_at_start, true, {"ClearFault"}},
    {"retried in the wait, shut down during the request", fault_raised_by_enable, false, {"Enable", "ClearFault"}},
    {"retried in the wait, Ctrl-C during the looks", fault_raised_by_enable, true, {"Enable", "ClearFault"}},
  };
  parameters["operational_timeout"] = "5";
  using Clock = std::chrono::steady_clock;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    start_pass();
    robot->clear_fault_result = false;
    robot->clear_fault_takes_its_time = true;  // as the SDK's: a second per check it is given
    c.setup(*robot);
    auto shutdown_at = std::make_shared<std::atomic<Clock::rep>>(0);  // the hook may outlive this pass
    if (!c.ctrl_c_during_the_looks) {
      robot->fail = [shutdown_at](const std::string & name) {
          if (name == "ClearFault") {
            rclcpp::shutdown();
            shutdown_at->store(Clock::now().time_since_epoch().count());
            capture_logs();  // the last shutdown put the console handler back
          }
        };
    }
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    auto context = rclcpp::contexts::get_global_default_context();
    std::promise<void> activation_over;
    std::shared_future<void> over = activation_over.get_future().share();
    rclcpp::PreShutdownCallbackHandle hold;
    std::thread ctrl_c;
    if (c.ctrl_c_during_the_looks) {
      hold = context->add_pre_shutdown_callback([over]() {over.wait_for(std::chrono::seconds(30));});
      ctrl_c = std::thread([&, over]() {
          // Once the request has gone, a moment into the looks.
          const auto give_up = Clock::now() + std::chrono::seconds(10);
          while (robot->count("ClearFault") == 0 && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (over.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            shutdown_at->store(Clock::now().time_since_epoch().count());
            ::kill(::getpid(), SIGINT);
          }
        });
    }
    const auto result = activate();
    const auto ended = Clock::now();
    const bool running_at_the_end = rclcpp::ok();
    activation_over.set_value();
    if (ctrl_c.joinable()) {
      ctrl_c.join();
      // rclcpp's handler had the signal too: ROS shuts down now that the callback lets go.
      const auto give_up = Clock::now() + std::chrono::seconds(10);
      while (rclcpp::ok() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      context->remove_pre_shutdown_callback(hold);
      rclcpp::shutdown();
    }
    EXPECT_EQ(CallbackReturn::ERROR, result);
    ASSERT_NE(0, shutdown_at->load());
    if (c.ctrl_c_during_the_looks) {
      EXPECT_TRUE(running_at_the_end) << "the shutdown waited for activation";
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      ended - Clock::time_point(Clock::duration(shutdown_at->load())));
    EXPECT_LT(took.count(), 500) << "ms from the shutdown to the end of activation";
    EXPECT_EQ(1, logged("Stopped waiting for an operational robot: the process is shutting down"));
    EXPECT_EQ(0, logged("Fault cannot be cleared"));
    EXPECT_EQ(0, logged("Robot not operational after"));
    EXPECT_EQ(c.calls, robot->calls);
  }
}

// A fault that does not clear, and the robot lost: while the SDK has lost the robot its fault flag is the last one
// received, which no clearing changes. The clearing ends within a look of the loss, before Enable or in the wait's
// retry, with activation's lines for a lost robot (never as a fault that cannot be cleared, nor after the whole
// operational_timeout), and without a further call; a robot lost before the clearing gets no request at all.
TEST_F(Startup, FaultClearingEndsWhenTheRobotIsLost)
{
  enum class Lost {kBeforeTheClearing, kDuringTheRequest, kDuringTheLooks};
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> setup;
    Lost lost;
    std::vector<std::string> calls;
  };
  const auto fault_at_start = [](FakeRobotState & s) {s.fault = true;};
  const auto fault_raised_by_enable = [](FakeRobotState & s) {s.fault_after_enables = 0;};
  const Case cases[] = {
    {"before Enable, lost before the clearing", fault_at_start, Lost::kBeforeTheClearing, {}},
    {"before Enable, lost during the request", fault_at_start, Lost::kDuringTheRequest, {"ClearFault"}},
    {"before Enable, lost during the looks", fault_at_start, Lost::kDuringTheLooks, {"ClearFault"}},
    {"retried in the wait, lost during the request", fault_raised_by_enable, Lost::kDuringTheRequest,
      {"Enable", "ClearFault"}},
    {"retried in the wait, lost during the looks", fault_raised_by_enable, Lost::kDuringTheLooks,
      {"Enable", "ClearFault"}},
  };
  parameters["operational_timeout"] = "5";
  using Clock = std::chrono::steady_clock;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    robot = seven_joint_arm();
    robot->clear_fault_result = false;
    c.setup(*robot);
    auto lost_at = std::make_shared<std::atomic<Clock::rep>>(0);  // the hook may outlive this pass
    const auto lose = [lost_at](FakeRobotState & s) {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.connected = false;
        lost_at->store(Clock::now().time_since_epoch().count());
      };
    if (c.lost == Lost::kDuringTheRequest) {
      robot->fail = [state = robot.get(), lose](const std::string & name) {
          if (name == "ClearFault") {
            lose(*state);
          }
        };
    }
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    std::atomic<bool> over{false};
    std::thread loser;
    if (c.lost == Lost::kBeforeTheClearing) {
      lose(*robot);
    } else if (c.lost == Lost::kDuringTheLooks) {
      loser = std::thread([&]() {
          // Once the request has gone, a moment into the looks.
          const auto give_up = Clock::now() + std::chrono::seconds(10);
          while (robot->count("ClearFault") == 0 && !over && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (!over) {
            lose(*robot);
          }
        });
    }
    const auto result = activate();
    const auto ended = Clock::now();
    over = true;
    if (loser.joinable()) {
      loser.join();
    }
    EXPECT_EQ(CallbackReturn::ERROR, result);
    ASSERT_NE(0, lost_at->load()) << "activation ended before the robot was lost";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      ended - Clock::time_point(Clock::duration(lost_at->load())));
    std::printf("%s: activation ended %lld ms after the loss\n", c.name, static_cast<long long>(took.count()));
    EXPECT_LT(took.count(), 1000) << "ms from the loss to the end of activation";
    EXPECT_EQ(1, logged("Could not enable robot."));
    EXPECT_EQ(1, logged("The robot was lost during fault clearing"));
    EXPECT_EQ(0, logged("Fault cannot be cleared"));
    EXPECT_EQ(0, logged("Robot not operational after"));
    EXPECT_EQ(c.calls, robot->calls);
  }
}

TEST_F(Startup, ExportedInterfaces)
{
  ASSERT_EQ(CallbackReturn::SUCCESS, init());
  EXPECT_EQ(40u, states.size());
  EXPECT_EQ(39u, commands.size());
  EXPECT_EQ("Tavin4-000123_joint1/position", states[0].get_name());
  EXPECT_EQ("Tavin4-000123_joint1/effort", states[2].get_name());
  EXPECT_EQ("Tavin4-000123/zelvar_robot_states", states[21].get_name());
  EXPECT_EQ("Tavin4-000123_gpio/digital_input_5", states[27].get_name());
  EXPECT_EQ("Tavin4-000123_gpio/digital_input_17", states[39].get_name());
  EXPECT_EQ("Tavin4-000123_gpio/digital_output_0", commands[21].get_name());
  // The robot-states slot carries the address of the record, bit for bit, before and after a read.
  robot->states.q[0] = 0.25;
  const double before = states[21].get_value();
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  ASSERT_EQ(return_type::OK, read());
  const double after = states[21].get_value();
  uint64_t address = 0;
  std::memcpy(&address, &after, sizeof(address));
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(double)));
  const auto * record = reinterpret_cast<const zelvar::jmk::RobotStates *>(address);
  EXPECT_EQ(0.25, record->q[0]);
}

TEST_F(Startup, CommandModeSwitches)
{
  ready("");
  auto keys = [&](const std::string & kind, std::size_t n = 7) {
      std::vector<std::string> k;
      for (std::size_t j = 0; j < n; ++j) {
        k.push_back(joints[j] + "/" + kind);
      }
      return k;
    };
  auto mixed = keys("position");
  mixed[3] = joints[3] + "/velocity";
  struct Step
  {
    const char * name;
    std::vector<std::string> start, stop;
    return_type prepared;
    std::vector<std::string> calls;
    std::vector<int> modes;
    Mode mode_after;
  };
  const Step steps[] = {
    {"digital outputs only", {"Tavin4-000123_gpio/digital_output_1"}, {}, return_type::OK, {}, {}, Mode::IDLE},
    {"a subset of the joints", keys("position", 6), {}, return_type::ERROR, {}, {}, Mode::IDLE},
    {"two kinds", mixed, {}, return_type::ERROR, {}, {}, Mode::IDLE},
    {"position", keys("position"), {}, return_type::OK, {"SwitchMode"}, {6}, Mode::NRT_JOINT_POSITION},
    // Two kinds claimed at once would leave one controller active whose commands are never sent.
    {"velocity while position stays claimed", keys("velocity"), {}, return_type::ERROR, {}, {},
      Mode::NRT_JOINT_POSITION},
    {"effort while position stays claimed, velocity released", keys("effort"), keys("velocity"),
      return_type::ERROR, {}, {}, Mode::NRT_JOINT_POSITION},
    {"velocity replacing position", keys("velocity"), keys("position"), return_type::OK, {"SwitchMode"}, {6},
      Mode::NRT_JOINT_POSITION},
    // SwitchMode passes through IDLE itself.
    {"velocity to effort", keys("effort"), keys("velocity"), return_type::OK, {"SwitchMode"}, {2},
      Mode::RT_JOINT_TORQUE},
    {"release", {}, keys("effort"), return_type::OK, {"Stop"}, {}, Mode::IDLE},
  };
  for (const auto & s : steps) {
    SCOPED_TRACE(s.name);
    robot->calls.clear();
    robot->switched_modes.clear();
    ASSERT_EQ(s.prepared, plugin->prepare_command_mode_switch(s.start, s.stop));
    if (s.prepared == return_type::OK) {
      ASSERT_EQ(return_type::OK, plugin->perform_command_mode_switch(s.start, s.stop));
      step_worker();  // the robot's side of the switch
    }
    EXPECT_EQ(s.calls, robot->calls);
    EXPECT_EQ(s.modes, robot->switched_modes);
    EXPECT_EQ(s.mode_after, robot->mode);
  }
  EXPECT_EQ(2, logged("Refusing to start velocity control of the joints: a controller still claims their position "
    "interfaces. Deactivate it in the same switch") + logged("Refusing to start effort control of the joints: a "
    "controller still claims their position interfaces."));
  // Newly claimed commands are NaN until the controller writes them.
  start("effort");
  EXPECT_TRUE(std::isnan(command(joints[0] + "/effort").get_value()));
}

TEST_F(Startup, DeactivationStopsTheRobotWhenConnected)
{
  ready("position");
  robot->calls.clear();
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  EXPECT_EQ(std::vector<std::string>{"Stop"}, robot->calls);
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  robot->connected = false;
  robot->calls.clear();
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  EXPECT_TRUE(robot->calls.empty());
  EXPECT_EQ(1, logged("跳过 robot->Stop()：JMK 已断连（看门狗触发下线）"));
}

TEST_F(Startup, ActivationKeepsWithinItsTimeoutWhileAFaultStays)
{
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> setup;
    const char * message;
  };
  const Case cases[] = {
    {"fault present", [](FakeRobotState & s) {s.fault = true;}, "Fault cannot be cleared, exiting ..."},
    {"fault raised by Enable", [](FakeRobotState & s) {s.fault_after_enables = 0;},
      "Robot not operational after "},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    robot = seven_joint_arm();
    robot->clear_fault_result = false;
    robot->clear_fault_takes_its_time = true;  // as the SDK's: a second per check
    c.setup(*robot);
    parameters["operational_timeout"] = "2";
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(CallbackReturn::ERROR, activate());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Fault clearing gets what is left of the two seconds; the rest of the bound is room for a loaded machine.
    unsigned int cleared_for = 0;
    for (const unsigned int t : robot->clear_fault_timeouts) {
      cleared_for += t;
    }
    EXPECT_FALSE(robot->clear_fault_timeouts.empty());
    EXPECT_LE(cleared_for, 2u);
    EXPECT_LT(took, 2.0 + 3.0);
    EXPECT_EQ(1, logged(c.message));
  }
  // The line says how long activation waited, not the parameter.
  std::lock_guard<std::mutex> lock(log_mutex());
  for (const auto & line : log_lines()) {
    const auto at = line.find("Robot not operational after ");
    if (at != std::string::npos) {
      const double waited = std::atof(line.c_str() + at + std::strlen("Robot not operational after "));
      EXPECT_GE(waited, 1.9) << line;
      EXPECT_LT(waited, 5.0) << line;
    }
  }
}

TEST_F(Startup, ActivationStartsNoRemoteCallAfterItsDeadline)
{
  // operational_timeout 1 s; every remote call the robot gets is timed from the start of activation, and every one
  // after the slow one below fails after 3 s.
  parameters["operational_timeout"] = "1";
  using Clock = std::chrono::steady_clock;
  struct Started
  {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> calls;  // name, seconds after activation began
  };
  struct Case
  {
    const char * name;
    // Brings the component to just before activation; the call that is slow (left-over or fault clearing) is
    // answered by `answer`.
    std::function<void(std::function<void()> & answer)> prepare;
    double slow_call;  // seconds the one slow call of activation itself may last (0: activation makes none)
    const char * message;
  };
  std::future<void> step;
  std::shared_ptr<HeldCall> held;
  const Case cases[] = {
    // A deactivation that did not wait for the worker's output call; the robot answers it 2 s into activation.
    {"left-over call of the worker", [&](std::function<void()> & answer) {
        ready("");
        command("Tavin4-000123_gpio/digital_output_1").set_value(1.0);
        ASSERT_EQ(return_type::OK, read());
        ASSERT_EQ(return_type::OK, write());
        held = hold_call("SetDigitalOutputs");
        step = std::async(std::launch::async, [&] {plugin->run_worker_once();});
        held->wait_until_asked();
        ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
        answer = [&] {held->release();};
      }, 0.0, "Robot has not answered the call under way after 1."},
    // A fault whose clearing takes 1.5 s and succeeds.
    {"fault clearing that ends after the deadline", [&](std::function<void()> & answer) {
        ASSERT_EQ(CallbackReturn::SUCCESS, init());
        robot->fault = true;
        answer = [] {};
      }, 1.5, "before Enable: activation failed."},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    log_lines().clear();
    std::function<void()> answer;
    c.prepare(answer);
    auto started = std::make_shared<Started>();
    auto begun = std::make_shared<std::atomic<int64_t>>(0);
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->fail = [started, begun](const std::string & call) {
          const double at = std::chrono::duration<double>(
            Clock::now().time_since_epoch() - std::chrono::nanoseconds(begun->load())).count();
          {
            std::lock_guard<std::mutex> lock(started->mutex);
            started->calls.emplace_back(call, at);
          }
          if (call == "ClearFault") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return;
          }
          std::this_thread::sleep_for(std::chrono::seconds(3));
          throw std::runtime_error("[zelvar::jmk::Robot] no reply");
        };
    }
    begun->store(Clock::now().time_since_epoch().count());
    const auto t0 = Clock::now();
    std::promise<void> returned;
    // The slow left-over call ends 2 s into activation, or as soon as activation has returned.
    std::thread answerer([&, done = returned.get_future()] {
        done.wait_for(std::chrono::seconds(2));
        answer();
      });
    const auto result = activate();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    returned.set_value();
    answerer.join();
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->fail = nullptr;
    }
    if (step.valid()) {
      step.get();
    }
    EXPECT_EQ(CallbackReturn::ERROR, result);
    EXPECT_EQ(1, logged(c.message));
    // No call starts after the deadline; activation ends at it, or with the one call under way then (the rest of
    // the bound is room for a loaded machine).
    {
      std::lock_guard<std::mutex> lock(started->mutex);
      for (const auto & [call, at] : started->calls) {
        EXPECT_LT(at, 1.0) << call << " started " << at << " s into activation";
      }
    }
    EXPECT_LT(took, 1.0 + c.slow_call + 0.6);
    // A stop asked for before is the worker's next call, after the left-over one.
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->calls.clear();
    }
    // Not under the fake robot's lock: the worker takes its own lock first and the robot's inside it.
    plugin->run_worker_once();
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    if (held) {
      EXPECT_EQ(std::vector<std::string>{"Stop"}, robot->calls);
      held.reset();
    } else {
      EXPECT_TRUE(robot->calls.empty());
    }
  }
}

// A robot restarted while activation runs is not the robot activation set up: once the plug-in has seen the restart
// no call reaches the restarted robot, neither from activation nor from the plug-in's thread afterwards, and an
// activation that saw it fails with a line that names it. The restart comes right after the k-th look at the robot's
// restart count, for every k from activation's first look to the cycles after it (a call between that look and the
// next is one no look could have held back); an activation that ended before it hands over the count it began with,
// so that the first read fails.
TEST_F(Startup, ARobotRestartedDuringActivationGetsNoFurtherCall)
{
  struct Case
  {
    const char * name;
    std::size_t external_axes;  // LockExternalAxes is activation's last call
    bool fault;                 // ClearFault is its first
  };
  const Case cases[] = {
    {"plain arm", 0, false},
    {"fault to clear", 0, true},
    {"external axes", 2, false},
  };
  for (const auto & c : cases) {
    for (int k = 1; k <= 8; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", restart after look " + std::to_string(k));
      robot = seven_joint_arm(c.external_axes);
      joints = arm_joints();
      for (std::size_t e = 0; e < c.external_axes; ++e) {
        joints.push_back("rail" + std::to_string(e));
      }
      log_lines().clear();
      ASSERT_EQ(CallbackReturn::SUCCESS, init());
      start("position");  // claimed before activation: the worker's first step would switch the robot's mode
      {
        std::lock_guard<std::recursive_mutex> lock(robot->mutex);
        robot->fault = c.fault;
        robot->restart_reads = 0;
        robot->restart_after_reads = k;
        robot->calls.clear();
      }
      const auto result = activate();
      const bool seen_by_activation = robot->restart_seen;
      const bool restarted_by_then = robot->restarts == 1;
      std::vector<return_type> reads;
      for (int i = 0; i < 10; ++i) {
        reads.push_back(cycle(50));
      }
      ASSERT_EQ(1u, robot->restarts);
      ASSERT_TRUE(robot->restart_seen);
      EXPECT_EQ(std::vector<std::string>{}, robot->calls_since_restart_seen());
      if (k == 1 || seen_by_activation) {
        EXPECT_EQ(CallbackReturn::ERROR, result) << "activation saw the restart";
      }
      if (result == CallbackReturn::ERROR) {
        EXPECT_EQ(1, logged("The robot was restarted during activation"));
      } else {
        // Restarted before the hand-over: the very first read fails.
        EXPECT_EQ(return_type::ERROR, restarted_by_then ? reads.front() : reads.back());
        EXPECT_EQ(1, logged("The robot was restarted: nothing is sent to it"));
      }
    }
  }
}

TEST_F(Startup, DeactivationReportsOnlyAStopThatHappened)
{
  struct Case
  {
    const char * name;
    std::function<void(FakeRobotState &)> fail;     // what keeps the Stop from happening
    std::function<void(FakeRobotState &)> answers;  // the robot takes requests again
    const char * warning;
  };
  const auto throw_on_stop = [](FakeRobotState & s) {
      s.operational = false;
      s.operational_status = 3;
      s.fail = [](const std::string & call) {
          if (call == "Stop") {
            throw std::logic_error("[zelvar::jmk::Robot::SwitchMode] Robot is not operational: E-Stop not released");
          }
        };
    };
  const Case cases[] = {
    {"Stop refused", throw_on_stop,
      [](FakeRobotState & s) {s.fail = nullptr; s.operational = true; s.operational_status = 1;},
      "robot->Stop() 抛异常，忽略并继续下线: [zelvar::jmk::Robot::SwitchMode] Robot is not operational"},
    {"robot disconnected", [](FakeRobotState & s) {s.connected = false;},
      [](FakeRobotState & s) {s.connected = true;}, "跳过 robot->Stop()：JMK 已断连（看门狗触发下线）"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    robot = seven_joint_arm();
    ready("position");
    ASSERT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
    c.fail(*robot);
    robot->calls.clear();
    EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    EXPECT_EQ(1, logged(c.warning));
    EXPECT_EQ(0, logged("System successfully stopped!"));
    EXPECT_EQ(1, logged("The robot could not be stopped: it may still be in its joint mode with its last target."));
    EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
    // IDLE is asked for again as soon as the robot answers.
    c.answers(*robot);
    now += 2100 * kMs;
    step_worker();
    EXPECT_EQ(Mode::IDLE, robot->mode);
    EXPECT_EQ(1, logged("Robot switched to IDLE as asked"));
  }
}

}  // namespace
