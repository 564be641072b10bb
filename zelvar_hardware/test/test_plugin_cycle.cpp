// The plug-in's cycle on a scripted robot and the test's clock: nothing happens unless active; read through the
// joint index table with stale, short and lost states; write in each mode (the send gate, the retries every 2 s,
// non-finite commands, digital outputs); failures end the cycle with ERROR, never with an exception; two
// instances keep their own state; a claim that lands while the worker takes up the previous one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "plugin_fixture.hpp"
#include "zelvar_hardware/robot_worker.hpp"
#include "zelvar_hardware/vendor_movel.hpp"

namespace
{

using namespace zelvar_hardware_test;
using zelvar::jmk::Mode;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Cycle = PluginTest;

TEST_F(Cycle, NothingHappensUnlessActive)
{
  ASSERT_EQ(CallbackReturn::SUCCESS, init());
  // Inactive: the controller manager still calls read and write.
  start("position");
  robot->mode = Mode::IDLE;
  robot->operational = false;
  robot->operational_status = 4;
  set_joint_commands("position", std::vector<double>(7, 0.1));
  command("Tavin4-000123_gpio/digital_output_2").set_value(1.0);
  robot->calls.clear();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(return_type::OK, cycle(50));
  }
  EXPECT_TRUE(robot->calls.empty());  // never re-enabled, switched or moved
  EXPECT_TRUE(std::isnan(state(joints[0] + "/position")));

  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ(1, robot->count("SetDigitalOutputs"));
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  robot->calls.clear();
  command("Tavin4-000123_gpio/digital_output_2").set_value(0.0);
  EXPECT_EQ(return_type::OK, cycle());
  EXPECT_TRUE(robot->calls.empty());
}

TEST_F(Cycle, ReadThroughTheJointIndexTable)
{
  // Two external axes listed after the arm joints: SDK joints 0 and 1 are URDF joints 7 and 8.
  robot = seven_joint_arm(2);
  joints.push_back("rail");
  joints.push_back("lift");
  ready("");
  for (std::size_t r = 0; r < 9; ++r) {
    robot->states.q[r] = 1.0 + r;
    robot->states.dq[r] = -5.0;
    robot->states.dtheta[r] = 10.0 + r;
    robot->states.tau[r] = 20.0 + r;
  }
  robot->inputs[3] = true;
  ASSERT_EQ(return_type::OK, read());
  EXPECT_EQ(1.0, state("rail/position"));
  EXPECT_EQ(2.0, state("lift/position"));
  EXPECT_EQ(3.0, state("Tavin4-000123_joint1/position"));
  EXPECT_EQ(9.0, state("Tavin4-000123_joint7/position"));
  EXPECT_EQ(12.0, state("Tavin4-000123_joint1/velocity"));  // motor side, not dq
  EXPECT_EQ(28.0, state("Tavin4-000123_joint7/effort"));
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(i == 3 ? 1.0 : 0.0, state("Tavin4-000123_gpio/digital_input_" + std::to_string(i)));
  }
  EXPECT_EQ(1, robot->count("LockExternalAxes"));
}

TEST_F(Cycle, ReadReportsLostStaleAndShortStates)
{
  ready("");
  auto joint1 = [&] {return state(joints[0] + "/position");};
  robot->states.q[0] = 0.5;
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ(0.5, joint1());

  // Not operational: OK, frozen, quiet.
  robot->operational = false;
  robot->states.q[0] = 0.6;
  robot->states.timestamp.first = 2;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.5, joint1());
  robot->operational = true;

  // The stamp stops changing: OK for 0.5 s, then ERROR and frozen values.
  ASSERT_EQ(return_type::OK, read());
  EXPECT_EQ(0.6, joint1());
  robot->states.q[0] = 0.7;
  now += 500 * kMs;
  EXPECT_EQ(return_type::OK, read());
  now += 1 * kMs;
  EXPECT_EQ(return_type::ERROR, read());
  EXPECT_EQ(0.7, joint1());  // the last good cycle
  robot->states.q[0] = 0.8;
  now += 100 * kMs;
  EXPECT_EQ(return_type::ERROR, read());
  EXPECT_EQ(0.7, joint1());
  EXPECT_EQ(1, logged("机器人状态帧已停滞 0.5 s"));
  // A new stamp clears it at once.
  robot->states.timestamp.second = 1;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.8, joint1());

  // A sample shorter than the joint list: as stale, never read past its end.
  robot->states.q.resize(3);
  robot->states.timestamp.second = 2;
  EXPECT_EQ(return_type::ERROR, read());
  EXPECT_EQ(0.8, joint1());
  robot->states.q.assign(7, 0.9);

  // Connection lost.
  robot->connected = false;
  EXPECT_EQ(return_type::ERROR, read());
  EXPECT_EQ(1, logged("JMK 与机器人的连接已断开"));
}

// read never waits for the lock of the robot states (the SDK's reception thread storing a sample, another thread
// reading one): the copy of the last cycle stands, checked as a cycle in which nothing new came, so that a lock
// that stays taken still ends in the stale-states failure. Right after an activation, with no copy yet, the cycle
// reads nothing rather than check a copy from before it.
TEST_F(Cycle, ReadNeverWaitsForTheStatesLock)
{
  ready("");
  auto joint1 = [&] {return state(joints[0] + "/position");};
  robot->states.q[0] = 0.5;
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ(0.5, joint1());
  robot->states_taken = true;
  robot->states.q[0] = 0.6;
  robot->states.timestamp.first = 2;
  now += 500 * kMs;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.5, joint1());
  now += 1 * kMs;
  EXPECT_EQ(return_type::ERROR, read());
  robot->states_taken = false;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.6, joint1());

  // Deactivated for a while; the lock taken at the first read after the activation.
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  now += 2000 * kMs;
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  robot->states_taken = true;
  robot->states.q[0] = 0.7;
  robot->states.timestamp.first = 3;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.6, joint1());
  robot->states_taken = false;
  EXPECT_EQ(return_type::OK, read());
  EXPECT_EQ(0.7, joint1());
  EXPECT_EQ(1, logged("机器人状态帧已停滞"));  // the lock that stayed taken only
}

// While read cannot refresh the digital inputs from a live robot, they are unknown (NaN), not the last levels: the
// GPIO controller then publishes nothing. A robot under its own stop (connected, not operational) keeps them.
TEST_F(Cycle, DigitalInputsOfALostRobotAreUnknown)
{
  struct Case
  {
    const char * name;
    std::function<void()> lose;  // makes the next read fail, or stops the robot
    bool kept;
  };
  const std::vector<Case> cases{
    {"connection lost", [this] {robot->connected = false;}, false},
    {"states stale", [this] {now += 501 * kMs;}, false},
    {"states short", [this] {robot->states.q.resize(3); robot->states.timestamp.second += 1;}, false},
    {"robot restarted", [this] {robot->restarts += 1; robot->states.timestamp.second += 1;}, false},
    {"emergency stop", [this] {robot->operational = false; robot->states.timestamp.second += 1;}, true},
  };
  auto input = [this](int i) {return state("Tavin4-000123_gpio/digital_input_" + std::to_string(i));};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    plugin.reset();
    ready("");
    robot->inputs[3] = true;
    robot->states.timestamp.second = 7;  // a first stamp that differs from none seen
    ASSERT_EQ(return_type::OK, read());
    ASSERT_EQ(1.0, input(3));
    ASSERT_EQ(0.0, input(4));

    c.lose();
    robot->inputs[3] = false;
    robot->inputs[4] = true;
    EXPECT_EQ(c.kept ? return_type::OK : return_type::ERROR, read());
    for (int i = 0; i < 18; ++i) {
      if (c.kept) {
        EXPECT_EQ(i == 3 ? 1.0 : 0.0, input(i)) << "pin " << i;
      } else {
        EXPECT_TRUE(std::isnan(input(i))) << "pin " << i;
      }
    }
  }

  // Once the robot is read again, the inputs are its levels.
  robot->connected = true;
  robot->operational = true;
  robot->states.q.assign(7, 0.0);
  robot->states.timestamp.second += 1;
  ASSERT_EQ(return_type::OK, read());
  EXPECT_EQ(0.0, input(3));
  EXPECT_EQ(1.0, input(4));
}

// A robot restarted since activation, however quickly it came back, fails every read until the component is
// activated again; the plug-in's thread neither enables it nor switches its mode nor sets its outputs meanwhile.
// The way back (activation) takes the restarted robot as it is and sends the outputs commanded then.
TEST_F(Cycle, RestartedRobotFailsTheReadAndIsLeftAloneUntilActivated)
{
  ready("position");
  const std::string output = "Tavin4-000123_gpio/digital_output_4";
  command(output).set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  {
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    ASSERT_FALSE(robot->outputs.empty());
    ASSERT_TRUE(robot->outputs.back().at(4));
    // Back at once as a new robot: not enabled, in IDLE, its outputs low; its states go on.
    robot->restarts = 1;
    robot->operational = false;
    robot->operational_status = zelvar::jmk::OP_NOT_ENABLED;
    robot->mode = zelvar::jmk::IDLE;
    robot->calls.clear();
  }
  for (int step = 0; step < 30; ++step) {
    now += 100 * kMs;
    robot->states.timestamp.second += 100 * kMs;
    EXPECT_EQ(return_type::ERROR, read());
    step_worker();
  }
  // 3 s of failed reads: said at once and 2 s later.
  EXPECT_EQ(2, logged("The robot was restarted: nothing is sent to it until the hardware component is activated "
    "again"));
  EXPECT_EQ(std::vector<std::string>{}, robot->calls);

  // The controller manager answers the failed read with on_error; the operator activates the component again.
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
  step_worker();
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  EXPECT_EQ(1, robot->count("Enable"));
  ASSERT_EQ(return_type::OK, cycle());
  std::lock_guard<std::recursive_mutex> lock(robot->mutex);
  ASSERT_FALSE(robot->outputs.empty());
  EXPECT_TRUE(robot->outputs.back().at(4));  // the level commanded now, sent again
}

// A restart of the robot during the ClearFault of a retry ends the worker's step before its next call: the restarted
// robot is neither switched to the joint mode nor enabled.
TEST_F(Cycle, ARestartDuringARetryEndsTheStepBeforeItsNextCall)
{
  struct Case
  {
    const char * name;
    Mode mode;          // where the faulted robot stands
    bool operational;
    const char * next;  // the retry's call after ClearFault
  };
  const Case cases[] = {
    {"mode retry", Mode::IDLE, true, "SwitchMode"},
    {"enable retry", Mode::NRT_JOINT_POSITION, false, "Enable"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("position");
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->mode = c.mode;
      robot->fault = true;
      robot->operational = c.operational;
      robot->operational_status = c.operational ? 1 : 6;
      robot->fail = [s = robot.get()](const std::string & call) {
          if (call == "ClearFault" && s->restarts == 0) {
            s->restart();
          }
        };
    }
    for (int i = 0; i < 30; ++i) {
      cycle(100);
    }
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->fail = nullptr;
    ASSERT_EQ(1u, robot->restarts);
    EXPECT_EQ(std::vector<std::string>{"ClearFault"}, robot->calls_since_restart()) << "no " << c.next;
  }
}

TEST_F(Cycle, ReadErrorLeavesTheRobotInIdleWithoutHoldingTheControllerManager)
{
  threaded_worker = true;
  ready("");
  // A robot that does not answer: Stop hangs until the test lets it go.
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::promise<void> asked;
  {
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->calls.clear();
    robot->fail = [&](const std::string & call) {
        if (call == "Stop") {
          asked.set_value();
          answered.wait();
        }
      };
  }
  // The controller manager answers a failed read with on_error and calls the plug-in no more.
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
  asked.get_future().wait();  // the worker asks for IDLE
  set_joint_commands("position", std::vector<double>(7, 0.2));
  EXPECT_EQ(return_type::OK, cycle(100));  // the cycle goes on while the robot holds the request
  EXPECT_EQ(0, robot->count("Stop"));  // the hanging Stop is not recorded until it returns
  answer.set_value();
  plugin.reset();  // waits for the stop
  std::lock_guard<std::recursive_mutex> lock(robot->mutex);
  robot->fail = nullptr;
  EXPECT_EQ(std::vector<std::string>{"Stop"}, robot->calls);
}

TEST_F(Cycle, PositionModeSendsThroughTheGate)
{
  ready("position");
  robot->calls.clear();
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ(0, robot->count("SendJointPosition"));  // NaN: nothing yet
  EXPECT_EQ(1, logged("JTC position commands are NaN — nothing sent to JMK"));
  // A ramp at 1 kHz for one second: one send per 70 ms.
  for (int i = 0; i < 1000; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.0001 * i));
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(15, robot->count("SendJointPosition"));
  // An infinite command is no command.
  set_joint_commands("position", std::vector<double>(7, 0.1));
  command(joints[4] + "/position").set_value(kInf);
  const int sent = robot->count("SendJointPosition");
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(sent, robot->count("SendJointPosition"));
}

TEST_F(Cycle, PositionModeRetriesEvery2Seconds)
{
  ready("position");
  set_joint_commands("position", std::vector<double>(7, 0.0));
  // The robot stays in IDLE and is not enabled.
  robot->switch_takes_effect = false;
  robot->mode = Mode::IDLE;
  robot->operational = false;
  robot->operational_status = 4;
  robot->operational_after_enables = 1000;
  robot->calls.clear();
  for (int i = 0; i < 5000; ++i) {  // 5 s at 1 kHz
    ASSERT_EQ(return_type::OK, cycle());
  }
  // Enable at 0, 2.001 and 4.002 s; SwitchMode 2 s after the claim's own switch, and again 2 s later.
  EXPECT_EQ(2, robot->count("SwitchMode"));
  EXPECT_EQ(3, robot->count("Enable"));
  EXPECT_EQ(0, robot->count("SendJointPosition"));
  EXPECT_LE(1, logged("Robot not operational (status=Not enabled)"));
  // Failing retries are logged and the cycle goes on.
  robot->fail = [](const std::string & call) {
      if (call == "SwitchMode") {
        throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] Failed to switch control mode to IDLE");
      }
    };
  EXPECT_EQ(return_type::OK, cycle(2001));
  EXPECT_EQ(1, logged("SwitchMode failed: [zelvar::jmk::Robot::SwitchMode] Failed to switch control mode to IDLE"));
  // Back in the mode and operational: the retry switches after the cycle, the next cycle sends.
  robot->fail = nullptr;
  robot->switch_takes_effect = true;
  robot->operational = true;
  robot->calls.clear();
  EXPECT_EQ(return_type::OK, cycle(2001));
  EXPECT_EQ((std::vector<std::string>{"SwitchMode"}), robot->calls);
  // The commands rest on the arm's pose (0.5 s), then move on: the first cycle after the move sends.
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ((std::vector<std::string>{"SwitchMode"}), robot->calls);
  set_joint_commands("position", std::vector<double>(7, 0.001));
  EXPECT_EQ(return_type::OK, cycle());
  EXPECT_EQ((std::vector<std::string>{"SwitchMode", "SendJointPosition"}), robot->calls);
}

TEST_F(Cycle, VelocityAndEffortSendEveryCycle)
{
  struct Case { const char * kind; Mode mode; const char * call; };
  for (const Case c : {Case{"velocity", Mode::NRT_JOINT_POSITION, "SendJointPosition"},
      Case{"effort", Mode::RT_JOINT_TORQUE, "StreamJointTorque"}})
  {
    SCOPED_TRACE(c.kind);
    robot = seven_joint_arm();
    ready(c.kind);
    for (std::size_t r = 0; r < 7; ++r) {
      robot->states.q[r] = 0.1 * r;
    }
    // A controller starts from rest.
    set_joint_commands(c.kind, std::vector<double>(7, 0.0));
    ASSERT_EQ(return_type::OK, cycle());
    std::vector<double> values{1, 2, 3, 4, 5, 6, 7};
    set_joint_commands(c.kind, values);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(return_type::OK, cycle());
    }
    EXPECT_EQ(11, robot->count(c.call));
    if (std::string(c.kind) == "velocity") {
      EXPECT_EQ(values, robot->velocities.back());
      EXPECT_NEAR(0.6, robot->positions.back()[6], 1e-12);  // the measured positions
      EXPECT_EQ(std::vector<double>(7, 0.5), robot->max_vel.back());
      EXPECT_EQ(std::vector<double>(7, 1.0), robot->max_acc.back());
    } else {
      EXPECT_EQ(values, robot->torques.back());
    }
    // Not finite, or the robot in another mode: nothing.
    command(joints[2] + "/" + c.kind).set_value(-kInf);
    ASSERT_EQ(return_type::OK, cycle());
    command(joints[2] + "/" + c.kind).set_value(kNaN);
    ASSERT_EQ(return_type::OK, cycle());
    command(joints[2] + "/" + c.kind).set_value(3.0);
    robot->mode = Mode::IDLE;
    robot->switch_takes_effect = false;
    ASSERT_EQ(return_type::OK, cycle());
    EXPECT_EQ(11, robot->count(c.call));
  }
}

TEST_F(Cycle, RefusedSendsAreNoFailureOfTheCycle)
{
  ready("effort");
  set_joint_commands("effort", std::vector<double>(7, 0.0));
  command("Tavin4-000123_gpio/digital_output_0").set_value(1.0);
  robot->fail = [](const std::string & call) {
      if (call == "StreamJointTorque") {
        throw std::logic_error("[zelvar::jmk::Robot::StreamJointTorque] Robot is not in an applicable control mode");
      }
    };
  EXPECT_EQ(return_type::OK, cycle());
  EXPECT_EQ(1, logged("StreamJointTorque failed: [zelvar::jmk::Robot::StreamJointTorque] Robot is not in an "
    "applicable control mode"));
  EXPECT_EQ(1, robot->count("SetDigitalOutputs"));  // the rest of the cycle runs
  // A lost reply of the outputs: sent again 2 s later, though their commands did not change.
  command("Tavin4-000123_gpio/digital_output_0").set_value(0.0);
  robot->fail = [](const std::string & call) {
      if (call == "SetDigitalOutputs") {
        throw std::runtime_error("[zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver the request");
      }
    };
  EXPECT_EQ(return_type::OK, cycle());
  EXPECT_EQ(1, logged("SetDigitalOutputs failed: [zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver"));
  robot->fail = nullptr;
  robot->calls.clear();
  for (int i = 0; i < 1999; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(0, robot->count("SetDigitalOutputs"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  ASSERT_EQ(1, robot->count("SetDigitalOutputs"));
  EXPECT_FALSE(robot->outputs.back().at(0));
}

// An output the GPIO controller leaves without a command for a while (NaN) keeps, for the plug-in, the level the
// robot was last given: a level after the gap is sent when it differs from that one.
TEST_F(Cycle, AGapInAnOutputCommandLosesNothing)
{
  const auto output = [&](int pin) -> hardware_interface::CommandInterface & {
      return command("Tavin4-000123_gpio/digital_output_" + std::to_string(pin));
    };
  const auto set_all = [&](double level) {
      for (int p = 0; p < 18; ++p) {
        output(p).set_value(level);
      }
    };
  for (const bool all_pins : {true, false}) {
    SCOPED_TRACE(all_pins ? "gap on every pin" : "gap on pin 4");
    robot = seven_joint_arm();
    ready("");
    set_all(0.0);
    output(4).set_value(1.0);
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(1, robot->count("SetDigitalOutputs"));
    ASSERT_TRUE(robot->outputs.back().at(4));
    if (all_pins) {
      set_all(kNaN);
    } else {
      output(4).set_value(kNaN);
    }
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(return_type::OK, cycle());
    }
    output(4).set_value(0.0);
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(2, robot->count("SetDigitalOutputs")) << "the robot's output 4 stays high";
    EXPECT_FALSE(robot->outputs.back().at(4));
  }
  // Levels handed over in cycles between two steps of the worker: one that lost its command in the next cycle is
  // still sent.
  robot = seven_joint_arm();
  ready("");
  output(4).set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  ASSERT_TRUE(robot->outputs.back().at(4));
  output(4).set_value(0.0);
  ASSERT_EQ(return_type::OK, read());
  ASSERT_EQ(return_type::OK, write());
  output(4).set_value(kNaN);
  output(5).set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  ASSERT_EQ(2, robot->count("SetDigitalOutputs"));
  EXPECT_EQ((std::map<unsigned int, bool>{{4u, false}, {5u, true}}), robot->outputs.back());
  // And one whose send failed, beside a newer one for another pin.
  robot->fail = [](const std::string & call) {
      if (call == "SetDigitalOutputs") {
        throw std::runtime_error("[zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver the request");
      }
    };
  output(4).set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  robot->fail = nullptr;
  output(4).set_value(kNaN);
  output(5).set_value(0.0);
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ((std::map<unsigned int, bool>{{4u, true}, {5u, false}}), robot->outputs.back());
}

// A controller that releases the digital outputs leaves its last levels in their command interfaces. A released pin
// has no command: nothing is sent for it at the next activation (after a deactivation, or after a restart of the
// robot and the way back) until a controller commands it again.
TEST_F(Cycle, AReleasedOutputIsNotSentAgainAtActivation)
{
  std::vector<std::string> outputs;  // what the GPIO controller claims
  for (int pin = 0; pin < 18; ++pin) {
    outputs.push_back("Tavin4-000123_gpio/digital_output_" + std::to_string(pin));
  }
  const std::vector<std::string> none;
  const auto claim = [&](bool claimed) {
      const auto & start = claimed ? outputs : none;
      const auto & stop = claimed ? none : outputs;
      ASSERT_EQ(return_type::OK, plugin->prepare_command_mode_switch(start, stop));
      ASSERT_EQ(return_type::OK, plugin->perform_command_mode_switch(start, stop));
    };
  const auto command_pin_3_high = [&] {
      for (int pin = 0; pin < 18; ++pin) {
        command(outputs[pin]).set_value(pin == 3 ? 1.0 : 0.0);
      }
    };
  const auto deactivate = [&] {
      ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    };
  const auto restart = [&] {
      robot->restart();
      now += 100 * kMs;
      robot->states.timestamp.second += 100 * kMs;
      ASSERT_EQ(return_type::ERROR, read());
      ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
      step_worker();
    };
  const auto nothing = [] {};
  struct Case
  {
    const char * name;
    std::function<void()> before_release;
    std::function<void()> after_release;
  };
  const Case cases[] = {
    {"released, then the component deactivated", nothing, deactivate},
    {"released while the component is inactive", deactivate, nothing},
    {"released, then the robot restarted", nothing, restart},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("");
    claim(true);
    command_pin_3_high();
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(1, robot->count("SetDigitalOutputs"));
    ASSERT_TRUE(robot->outputs.back().at(3));
    c.before_release();
    claim(false);
    c.after_release();
    robot->calls.clear();
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(return_type::OK, cycle(50));
    }
    EXPECT_EQ(0, robot->count("SetDigitalOutputs")) << "no controller claims pin 3";
    // A controller claims the pins again and commands them: sent, pin 3 with the others.
    claim(true);
    command_pin_3_high();
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(1, robot->count("SetDigitalOutputs"));
    EXPECT_EQ(18u, robot->outputs.back().size());
    EXPECT_TRUE(robot->outputs.back().at(3));
  }
}

TEST_F(Cycle, ARefusedPositionLeavesNoTraceInLaterTargets)
{
  ready("position");
  robot->states.q = std::vector<double>(7, 0.07);
  // The arm rests at 0.07 rad, commanded there, one cycle per 70 ms.
  for (int i = 0; i < 10; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.07));
    ASSERT_EQ(return_type::OK, cycle(70));
  }
  ASSERT_GT(robot->positions.size(), 0u);
  // A value the robot refuses (beyond what it can take), then valid commands towards 0.05 rad.
  command(joints[0] + "/position").set_value(1e39);
  const int calls = robot->count("SendJointPosition");
  ASSERT_EQ(return_type::OK, cycle(70));
  ASSERT_EQ(calls + 1, robot->count("SendJointPosition"));
  EXPECT_EQ(1, logged("SendJointPosition failed: [zelvar::jmk::Robot::SendJointPosition] Input parameter "
    "[positions] contains value outside the valid range"));
  const std::size_t sent = robot->positions.size();
  for (int i = 0; i < 5; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.05));
    ASSERT_EQ(return_type::OK, cycle(70));
  }
  ASSERT_GT(robot->positions.size(), sent);
  // Every target lies between the command and the arm: none beyond where the arm stands.
  for (std::size_t k = sent; k < robot->positions.size(); ++k) {
    EXPECT_LE(robot->positions[k][0], 0.07) << "send " << k - sent;
    EXPECT_GE(robot->positions[k][0], 0.05 - 0.07) << "send " << k - sent;
    EXPECT_LE(robot->velocities[k][0], 0.0) << "send " << k - sent;
  }
}

TEST_F(Cycle, TwoInstancesKeepTheirOwnGateAndRetryTimes)
{
  ready("position");
  auto first_robot = robot;
  auto first = std::move(plugin);
  auto first_commands = std::move(commands);
  states.clear();
  robot = seven_joint_arm();
  // A folder of its own: one component per MoveL folder.
  char pattern[] = "/tmp/zelvar_hw_test_second_XXXXXX";
  const std::string second_dir = ::mkdtemp(pattern);
  parameters["movel_dir"] = second_dir;
  ready("position");
  for (auto * r : {first_robot.get(), robot.get()}) {
    r->switch_takes_effect = false;
    r->mode = Mode::IDLE;
    r->calls.clear();
  }
  for (auto & c : first_commands) {
    c.set_value(0.0);
  }
  set_joint_commands("position", std::vector<double>(7, 0.0));
  // Both robots left the mode they were in (a stop): each worker switches back once its cycle has looked, and both
  // in the same step: the first one's retry time does not hold the second one back.
  now += 2001 * kMs;
  for (int step = 0; step < 2; ++step) {
    ASSERT_EQ(return_type::OK, first->write(rclcpp::Time(), rclcpp::Duration(0, 0)));
    first->run_worker_once();
    ASSERT_EQ(return_type::OK, write());
    step_worker();
  }
  EXPECT_EQ(1, first_robot->count("SwitchMode"));
  EXPECT_EQ(1, robot->count("SwitchMode"));
  // Both send their first target in the same cycle: the commands rest on the pose for 0.5 s, then move on.
  first_robot->mode = robot->mode = Mode::NRT_JOINT_POSITION;
  int first_sent = -1;
  int second_sent = -1;
  for (int ms = 0; ms < 700 && (first_sent < 0 || second_sent < 0); ++ms) {
    const double q = ms < 550 ? 0.0 : 0.0005 * (ms - 549);
    for (auto & c : first_commands) {
      if (c.get_interface_name() == "position") {
        c.set_value(q);
      }
    }
    set_joint_commands("position", std::vector<double>(7, q));
    now += kMs;
    for (auto * r : {first_robot.get(), robot.get()}) {
      r->states.timestamp.second += static_cast<uint32_t>(kMs);
    }
    for (auto * p : {first.get(), plugin.get()}) {
      ASSERT_EQ(return_type::OK, p->read(rclcpp::Time(), rclcpp::Duration(0, 0)));
      ASSERT_EQ(return_type::OK, p->write(rclcpp::Time(), rclcpp::Duration(0, 0)));
    }
    first_sent = first_sent < 0 && first_robot->count("SendJointPosition") > 0 ? ms : first_sent;
    second_sent = second_sent < 0 && robot->count("SendJointPosition") > 0 ? ms : second_sent;
  }
  EXPECT_EQ(550, first_sent);
  EXPECT_EQ(550, second_sent);
  first_commands.clear();
  first.reset();
  plugin.reset();
  std::system(("rm -rf '" + second_dir + "'").c_str());
}

// The cycle hands over claims while the worker steps: a claim that lands in the middle of a step is either the
// step's (its mode is switched to) or the next step's (still switching), never marked done with the mode of the claim
// before it. Each round the worker steps while another thread posts the next claim after a random pause, so that
// the claim lands at every point of the step; a claim marked done with the wrong mode shows as a robot in another
// mode than the wanted one while nothing counts as switching.
TEST(Worker, AClaimIsNeverMarkedDoneWithTheModeOfTheOneBefore)
{
  auto state = seven_joint_arm();
  FakeRobot robot(state);
  zelvar_hardware::VendorMoveL movel([] {return int64_t{0};});
  zelvar_hardware::RobotWorker worker([] {return int64_t{0};}, movel);
  worker.configure(&robot, Mode::NRT_JOINT_POSITION, rclcpp::get_logger("worker_test"));
  {
    auto paused = worker.pause();
    worker.set_active(true);
  }
  std::atomic<int> round{0};
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::thread claims([&] {
      std::mt19937 random(7);
      for (int r = 1; !done.load(); ++r) {
        while (round.load() < r && !done.load()) {
          std::this_thread::yield();
        }
        for (volatile unsigned spin = random() % 400; spin > 0; spin = spin - 1) {
        }
        worker.want_mode(r % 2 != 0 ? Mode::NRT_JOINT_POSITION : Mode::IDLE);
        posted.store(r);
      }
    });
  int wrong = 0;
  int rounds = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int r = 1; std::chrono::steady_clock::now() < end && wrong == 0; ++r) {
    round.store(r);
    worker.run_once();
    while (posted.load() < r) {
      std::this_thread::yield();
    }
    if (!worker.switching() && robot.mode() != worker.wanted_mode()) {
      ++wrong;
    }
    rounds = r;
  }
  done.store(true);
  claims.join();
  EXPECT_EQ(0, wrong) << "after " << rounds << " rounds";
}

}  // namespace
