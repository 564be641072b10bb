// MoveL requests through the files, on a scripted robot and the test's clock: the accepted request with its
// primitive call, each way it fails, the return to the mode in force, the hold afterwards, and requests that must
// not run (already there at activation, repeated ids, unsafe files).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugin_fixture.hpp"
#include "refused_flock.hpp"
#include "zelvar_hardware/movel_request.hpp"

namespace
{

using namespace zelvar_hardware_test;
using zelvar::jmk::Mode;

class MoveL : public PluginTest
{
protected:
  // Writes the request and runs cycles (each dt_ms long, hook first) until its result is written, and one more; the
  // result line.
  std::string submit(
    const std::string & request, int64_t dt_ms = 1, const std::function<void(int)> & hook = nullptr,
    int max_cycles = 200)
  {
    const std::string id = request.substr(0, request.find(' '));
    write_file("zelvar_movel_req", request);
    for (int i = 0; i < max_cycles; ++i) {
      if (hook) {
        hook(i);
      }
      EXPECT_EQ(return_type::OK, cycle(dt_ms));
      const std::string done = read_file("zelvar_movel_done");
      if (done.rfind(id + " ", 0) == 0) {
        // The worker wrote the result after this cycle's write: the next cycle is the first after the MoveL.
        EXPECT_EQ(return_type::OK, cycle(dt_ms));
        return done;
      }
    }
    return "(no result)";
  }
  void reached() {robot->primitive_states["reachedTarget"] = 1;}

  // MoveL steps with a further call after one of theirs (a call the robot holds, or during which it restarts); each
  // brings the request to its step on a fresh robot, before that call.
  struct StepWithAFurtherCall
  {
    const char * name;
    std::function<void()> before;
    const char * call;
    const char * result;  // what the step found, or that the request ended before it ran
  };
  std::vector<StepWithAFurtherCall> steps_with_a_further_call()
  {
    return {
      // Take-up of a request while a fault is present: ClearFault, then the switch to primitive execution.
      {"take-up", [this] {robot->fault = true;}, "ClearFault", "60 fail 硬件接口已停用，MoveL 中止"},
      // Running, then a fault: ClearFault, then the switch back.
      {"fault while it runs", [this] {
          EXPECT_EQ("(no result)", submit("60 0.4 0 0.3 0 0.05", 100, nullptr, 5));
          robot->fault = true;
        }, "ClearFault", "60 fail MoveL 中机器人报故障，目标到不了"},
      // Running, then the target is reached: the primitive's state, then the switch back.
      {"target reached", [this] {
          EXPECT_EQ("(no result)", submit("60 0.4 0 0.3 0 0.05", 100, nullptr, 5));
          reached();
        }, "primitive_states", "60 ok"},
    };
  }
};

TEST_F(MoveL, AcceptedRequestRunsTheMoveLPrimitive)
{
  ready("position");
  robot->states.q = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  robot->calls.clear();
  robot->switched_modes.clear();
  const auto result = submit("5 0.45 -0.10 0.30 0 0.05 ZFine 1\n", 1, [&](int i) {
        if (i == 4) {
          reached();
        }
      });
  EXPECT_EQ("5 ok", result);
  EXPECT_EQ("5", read_file("zelvar_movel_ack"));
  EXPECT_EQ((std::vector<int>{8, 6}), robot->switched_modes);  // there and back to the configured mode
  EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
  ASSERT_EQ(1u, robot->primitives.size());
  const auto & p = robot->primitives[0];
  const auto & target = std::get<zelvar::jmk::Coord>(p.at("target"));
  EXPECT_EQ((std::array<double, 3>{0.45, -0.10, 0.30}), target.position);
  EXPECT_NEAR(180.0, std::fabs(target.orientation[0]), 1e-9);  // the TCP keeps pointing down
  EXPECT_NEAR(0.0, target.orientation[1], 1e-9);
  EXPECT_NEAR(0.0, target.orientation[2], 1e-9);
  EXPECT_EQ((std::array<std::string, 2>{"WORLD", "WORLD_ORIGIN"}), target.ref_frame);
  EXPECT_EQ((std::array<double, 7>{}), target.ref_q_m);
  EXPECT_EQ(0.05, std::get<double>(p.at("vel")));
  EXPECT_EQ("ZFine", std::get<std::string>(p.at("zoneRadius")));
  EXPECT_EQ(1, std::get<int>(p.at("targetTolerLevel")));
  // While it ran, nothing else was sent; afterwards the position commands hold the reached pose.
  EXPECT_EQ(0, robot->count("SendJointPosition"));
  EXPECT_NEAR(0.7, command(joints[6] + "/position").get_value(), 1e-12);
  EXPECT_EQ(1, logged("厂家 MoveL 已下发 xyz=(0.450, -0.100, 0.300) keep_z=0 vel=0.050 zone=ZFine toler=1"));
}

TEST_F(MoveL, WithoutZoneAndKeepingTheHeight)
{
  ready("position");
  EXPECT_EQ("6 ok", submit("6 0.45 -0.10 9.99 1 0.05", 1, [&](int i) {if (i == 3) {reached();}}));
  const auto & p = robot->primitives.at(0);
  EXPECT_EQ(0.5, std::get<zelvar::jmk::Coord>(p.at("target")).position[2]);  // the TCP's height
  EXPECT_EQ(0u, p.count("zoneRadius"));
  EXPECT_EQ(0u, p.count("targetTolerLevel"));
}

TEST_F(MoveL, FailureResults)
{
  struct Case
  {
    const char * name;
    const char * request;
    std::function<void(FakeRobotState &, int cycle)> hook;
    int64_t dt_ms;
    std::string result;
    bool refused;  // before any mode switch
  };
  const Case cases[] = {
    {"zone without level", "11 0.4 0 0.3 0 0.05 ZFine", nullptr, 1,
      std::string("11 fail ") + zelvar_hardware::kZoneRefusal, true},
    {"zone level 2", "12 0.4 0 0.3 0 0.05 ZFine 2", nullptr, 1,
      std::string("12 fail ") + zelvar_hardware::kZoneRefusal, true},
    {"velocity zero", "13 0.4 0 0.3 0 0", nullptr, 1, std::string("13 fail ") + zelvar_hardware::kVelocityRefusal, true},
    {"not finite", "14 nan 0 0.3 0 0.05", nullptr, 1, std::string("14 fail ") + zelvar_hardware::kNotFiniteRefusal, true},
    {"outside the box", "15 3.5 0 0.3 0 0.05", nullptr, 1,
      std::string("15 fail ") + zelvar_hardware::kOutsideLimitsRefusal, true},
    {"mode never reached", "16 0.4 0 0.3 0 0.05",
      [](FakeRobotState & t, int) {t.switch_takes_effect = false;}, 100,
      "16 fail 切到 NRT_PRIMITIVE_EXECUTION 超时，当前 mode=6", false},
    {"fault while moving", "17 0.4 0 0.3 0 0.05",
      [](FakeRobotState & t, int i) {t.fault = i >= 4;}, 1, "17 fail MoveL 中机器人报故障，目标到不了", false},
    {"zero quaternion", "18 0.4 0 0.3 0 0.05",
      [](FakeRobotState & t, int) {t.states.tcp_pose = {0.4, 0, 0.5, 0, 0, 0, 0};}, 1, "18 fail tcp 四元数是零", false},
    {"reachedTarget as a double is not reached", "19 0.4 0 0.3 0 0.05",
      [](FakeRobotState & t, int) {t.primitive_states["reachedTarget"] = 1.0;}, 1000, "19 fail timeout", false},
    {"primitive refused", "20 0.4 0 0.3 0 0.05",
      [](FakeRobotState & t, int) {
        t.fail = [](const std::string & call) {
            if (call == "ExecutePrimitive:MoveL") {
              throw std::runtime_error("[zelvar::jmk::Robot::ExecutePrimitive] Robot is not operational:\nNot enabled");
            }
          };
      }, 1, "20 fail [zelvar::jmk::Robot::ExecutePrimitive] Robot is not operational: Not enabled", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("position");
    robot->switched_modes.clear();
    EXPECT_EQ(c.result, submit(c.request, c.dt_ms, [&](int i) {if (c.hook) {c.hook(*robot, i);}}));
    const std::string id = std::string(c.request).substr(0, 2);
    EXPECT_EQ(id, read_file("zelvar_movel_ack"));
    // Refusals leave the mode alone; every other end switches back to the configured mode.
    if (c.refused) {
      EXPECT_TRUE(robot->switched_modes.empty());
    } else {
      ASSERT_FALSE(robot->switched_modes.empty());
      EXPECT_EQ(6, robot->switched_modes.back());
    }
    robot->fail = nullptr;
  }
}

TEST_F(MoveL, EffortControlGetsItsModeBackButNotItsOldTorque)
{
  ready("effort");
  // A torque is live when the MoveL is asked for.
  set_joint_commands("effort", std::vector<double>(7, 2.0));
  ASSERT_EQ(return_type::OK, cycle());
  ASSERT_EQ(1, robot->count("StreamJointTorque"));
  EXPECT_EQ("21 ok", submit("21 0.4 0 0.3 0 0.05", 50, [&](int i) {if (i == 3) {reached();}}));
  EXPECT_EQ((std::vector<int>{2, 8, 2}), robot->switched_modes);
  EXPECT_EQ(Mode::RT_JOINT_TORQUE, robot->mode);
  // The controller still commands that torque: it was meant for the pose before the MoveL, nothing is sent.
  const int before = robot->count("StreamJointTorque");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(before, robot->count("StreamJointTorque"));
  EXPECT_EQ(1, logged("nothing is sent until the effort controller to be started again"));
  // The effort controller started again: its commands go out.
  start("effort");
  set_joint_commands("effort", std::vector<double>(7, 0.5));
  ASSERT_EQ(return_type::OK, cycle());
  EXPECT_EQ(before + 1, robot->count("StreamJointTorque"));
  EXPECT_EQ(std::vector<double>(7, 0.5), robot->torques.back());

  // A refused request never touched the arm: no hold, the torque stays live.
  EXPECT_EQ("22 fail MoveL 微升降只接受过渡区 ZFine 和到位等级 1", submit("22 0.4 0 0.3 0 0.05 ZFine 2"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_GE(robot->count("StreamJointTorque"), before + 11);
}

TEST_F(MoveL, RequestsThatDoNotRun)
{
  // In the file before activation (the controller manager writes while inactive): taken as handled.
  ASSERT_EQ(CallbackReturn::SUCCESS, init());
  write_file("zelvar_movel_req", "30 0.4 0 0.3 0 0.05");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  start("position");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ("", read_file("zelvar_movel_ack"));
  EXPECT_EQ(0, robot->count("ExecutePrimitive:MoveL"));

  // A repeated id is ignored even when the rest differs.
  EXPECT_EQ("31 ok", submit("31 0.4 0 0.3 0 0.05", 1, [&](int i) {if (i == 3) {reached();}}));
  write_file("zelvar_movel_req", "31 0.1 0.1 0.3 0 0.05");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(1, robot->count("ExecutePrimitive:MoveL"));

  // A planted link and a file of another user: never read.
  ::unlink((dir + "/zelvar_movel_req").c_str());
  write_file("elsewhere", "32 0.4 0 0.3 0 0.05");
  ASSERT_EQ(0, ::symlink((dir + "/elsewhere").c_str(), (dir + "/zelvar_movel_req").c_str()));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ(1, logged("MoveL request ignored: the request file is a symbolic link"));
  ::unlink((dir + "/zelvar_movel_req").c_str());
  if (::geteuid() == 0) {
    write_file("zelvar_movel_req", "33 0.4 0 0.3 0 0.05");
    ASSERT_EQ(0, ::chown((dir + "/zelvar_movel_req").c_str(), 65534, 65534));
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(return_type::OK, cycle());
    }
  }
  // A half-written request is not taken.
  write_file("zelvar_movel_req", "34 0.4 0");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_EQ("31", read_file("zelvar_movel_ack"));
  EXPECT_EQ(1, robot->count("ExecutePrimitive:MoveL"));
}

TEST_F(MoveL, DeactivationEndsARequestInProgress)
{
  ready("position");
  // Never reached: still executing when the controller manager deactivates the hardware.
  EXPECT_EQ("(no result)", submit("50 0.4 0 0.3 0 0.05", 1, nullptr, 10));
  EXPECT_EQ("50", read_file("zelvar_movel_ack"));
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  EXPECT_EQ("50 fail 硬件接口已停用，MoveL 中止", read_file("zelvar_movel_done"));
  EXPECT_EQ(Mode::IDLE, robot->mode);
}

TEST_F(MoveL, ActivationEndsARequestLeftOpenBeforeTheWorkerStepped)
{
  // Ways the component goes inactive that leave the end of a running request to the worker's next step; the
  // component is activated again before that step.
  const auto unanswered_poll = [&] {
      // The worker's poll of the running MoveL is a call the robot does not answer, so deactivation does not wait
      // for it.
      const auto held = hold_call("primitive_states");
      now += 1000 * kMs;
      auto step = std::async(std::launch::async, [&] {plugin->run_worker_once();});
      held->wait_until_asked();
      EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
      EXPECT_EQ(1, logged("The robot could not be stopped"));
      held->release();
      step.get();
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->fail = nullptr;
    };
  const auto failed_cycle = [&] {
      EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
    };
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
    {"deactivation behind an unanswered call", unanswered_poll}, {"a failed cycle", failed_cycle}};
  int id = 51;
  for (const auto & [name, leave] : cases) {
    SCOPED_TRACE(name);
    robot = seven_joint_arm();
    ready("position");
    log_lines().clear();
    const std::string request = std::to_string(id++);
    EXPECT_EQ("(no result)", submit(request + " 0.4 0 0.3 0 0.05", 1, nullptr, 10));
    leave();
    // The request gets its failure result all the same, and is not taken up again.
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    EXPECT_EQ(request + " fail 硬件接口已停用，MoveL 中止", read_file("zelvar_movel_done"));
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(return_type::OK, cycle(100));
    }
    EXPECT_EQ(1, robot->count("ExecutePrimitive:MoveL"));
  }
}

TEST_F(MoveL, AStopThatDeactivationLeftToTheWorkerIsItsVeryNextCall)
{
  // A MoveL step whose call the robot does not answer, so that deactivation gives up waiting for it; the step had a
  // further call to make after it.
  for (const auto & c : steps_with_a_further_call()) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("position");
    log_lines().clear();
    c.before();
    const auto held = hold_call(c.call);
    write_file("zelvar_movel_req", "60 0.4 0 0.3 0 0.05");
    // Cycles until the worker's step is in the held call.
    std::future<void> step;
    for (int i = 0; i < 50; ++i) {
      now += 100 * kMs;
      robot->states.timestamp.second += static_cast<uint32_t>(100 * kMs);
      ASSERT_EQ(return_type::OK, read());
      ASSERT_EQ(return_type::OK, write());
      step = std::async(std::launch::async, [&] {plugin->run_worker_once();});
      while (step.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
        held->asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      {
      }
      if (held->asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        break;
      }
    }
    ASSERT_EQ(std::future_status::ready, held->asked.wait_for(std::chrono::seconds(0)));
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->calls.clear();
    }
    EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    EXPECT_EQ(1, logged("The robot could not be stopped"));
    held->release();
    step.get();
    now += 100 * kMs;
    plugin->run_worker_once();
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->fail = nullptr;
    EXPECT_EQ((std::vector<std::string>{c.call, "Stop"}), robot->calls);
    EXPECT_EQ(Mode::IDLE, robot->mode);
    EXPECT_EQ(c.result, read_file("zelvar_movel_done"));
    ::unlink((dir + "/zelvar_movel_done").c_str());
    ::unlink((dir + "/zelvar_movel_req").c_str());
  }
}

// A restart of the robot during a call of a MoveL step ends the step before its next call, as a stop does: nothing
// further reaches the restarted robot (no switch to primitive execution, no switch back), and the request gets the
// result the step found, or its failure result.
TEST_F(MoveL, ARestartEndsTheStepBeforeItsNextCall)
{
  for (const auto & c : steps_with_a_further_call()) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("position");
    c.before();
    {
      std::lock_guard<std::recursive_mutex> lock(robot->mutex);
      robot->fail = [s = robot.get(), call = std::string(c.call)](const std::string & name) {
          if (name == call && s->restarts == 0) {
            s->restart();
          }
        };
    }
    write_file("zelvar_movel_req", "60 0.4 0 0.3 0 0.05");
    for (int i = 0; i < 20; ++i) {
      now += 100 * kMs;
      robot->states.timestamp.second += static_cast<uint32_t>(100 * kMs);
      read();
      write();
      step_worker();
    }
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->fail = nullptr;
    ASSERT_EQ(1u, robot->restarts);
    EXPECT_EQ(std::vector<std::string>{c.call}, robot->calls_since_restart());
    EXPECT_EQ(c.result, read_file("zelvar_movel_done"));
    ::unlink((dir + "/zelvar_movel_done").c_str());
    ::unlink((dir + "/zelvar_movel_req").c_str());
  }
}

TEST_F(MoveL, HoldAfterTheResult)
{
  ready("position");
  robot->states.q = std::vector<double>(7, 0.3);
  set_joint_commands("position", std::vector<double>(7, 0.0));
  EXPECT_EQ("40 ok", submit("40 0.4 0 0.3 0 0.05", 1, [&](int i) {if (i == 3) {reached();}}));
  robot->calls.clear();
  // The controller still commands its old pose: pinned to the reached one, and nothing is sent.
  for (int i = 0; i < 4000; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.0));
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(0.3, command(joints[0] + "/position").get_value());
  }
  EXPECT_EQ(0, robot->count("SendJointPosition"));
  EXPECT_EQ(1, logged("MoveL 后关节指令离到位角还差 0.300 rad，继续钉住到位角"));
  // The controller catches up: released, and it moves the arm again.
  for (int i = 0; i < 100; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.3 + 0.001 * i));
    ASSERT_EQ(return_type::OK, cycle());
  }
  EXPECT_NEAR(0.399, command(joints[0] + "/position").get_value(), 1e-12);
  EXPECT_GT(robot->count("SendJointPosition"), 0);
}

// The cycle after a MoveL does not wait for the lock of the robot states either: while another thread holds it, the
// commands are not pinned yet and nothing is sent; the first cycle that gets the states pins them to the pose.
TEST_F(MoveL, TheHoldTakesTheStatesWithoutWaitingForTheirLock)
{
  ready("position");
  robot->states.q = std::vector<double>(7, 0.3);
  set_joint_commands("position", std::vector<double>(7, 0.0));
  EXPECT_EQ("41 ok", submit("41 0.4 0 0.3 0 0.05", 1, [&](int i) {
      if (i == 3) {
        reached();
        robot->states_taken = true;
      }
    }));
  robot->calls.clear();
  for (int i = 0; i < 50; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.0));
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(0.0, command(joints[0] + "/position").get_value());
  }
  robot->states_taken = false;
  for (int i = 0; i < 100; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.0));
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(0.3, command(joints[0] + "/position").get_value());
  }
  EXPECT_EQ(0, robot->count("SendJointPosition"));
}

TEST_F(MoveL, ActivationDropsTheHoldOfAnEarlierMoveL)
{
  ready("position");
  robot->states.q = std::vector<double>(7, 0.3);
  set_joint_commands("position", std::vector<double>(7, 0.3));
  EXPECT_EQ("42 ok", submit("42 0.4 0 0.3 0 0.05", 1, [&](int i) {if (i == 3) {reached();}}));
  // Deactivated while the hold is in force; the arm is moved while the component is inactive.
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  robot->states.q = std::vector<double>(7, 0.1);
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  robot->calls.clear();
  // The controller commands where the arm stands now: not pinned to the pose of that MoveL; once it rested there
  // and moves on, sent from there.
  for (int i = 0; i < 600; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.1));
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(0.1, command(joints[0] + "/position").get_value());
  }
  EXPECT_EQ(0, robot->count("SendJointPosition"));
  for (int i = 0; i < 100; ++i) {
    set_joint_commands("position", std::vector<double>(7, 0.1 + 0.00005 * i));
    ASSERT_EQ(return_type::OK, cycle());
    ASSERT_EQ(0.1 + 0.00005 * i, command(joints[0] + "/position").get_value());
  }
  EXPECT_GT(robot->count("SendJointPosition"), 0);
  EXPECT_NEAR(0.105, robot->positions.back()[0], 0.01);
}

TEST_F(MoveL, OneComponentPerFolder)
{
  ready("position");
  // A second arm's block names the same folder: its start-up fails before it connects, and it never sees a request.
  auto second_robot = seven_joint_arm();
  auto second_parameters = parameters;
  second_parameters["prefix"] = "Tavin4-000124_";
  second_parameters["robot_sn"] = "Tavin4-000124";
  auto info = make_info(second_parameters, arm_joints("Tavin4-000124_"));
  info.name = "SecondArm";
  bool connected = false;
  bool unreachable = false;
  const auto make_second = [&] {
      return std::make_unique<zelvar_hardware::ZelvarHardwareInterface>(
        [&](const std::string &, const std::vector<std::string> &) -> std::unique_ptr<zelvar_hardware::RobotHandle> {
          if (unreachable) {
            throw std::runtime_error("[zelvar::jmk::Robot] Failed to connect");
          }
          connected = true;
          return std::make_unique<FakeRobot>(second_robot);
        },
        [this] {return now.load();}, false);
    };
  auto second = make_second();
  EXPECT_EQ(CallbackReturn::ERROR, second->on_init(info));
  EXPECT_FALSE(connected);
  EXPECT_EQ(
    1, logged(
      "[ZelvarHardwareInterface.SecondArm] MoveL folder '" + dir + "' (movel_dir) is not this component's alone: "
      "another hardware component on this machine holds its lock. Give each arm a movel_dir of its own"));
  // The request moves the arm it was meant for, once.
  EXPECT_EQ("7 ok", submit("7 0.4 0 0.3 0 0.05", 1, [&](int i) {if (i == 3) {reached();}}));
  EXPECT_EQ(1, robot->count("ExecutePrimitive:MoveL"));
  EXPECT_TRUE(second_robot->calls.empty());
  second.reset();
  // A cleaner of the folder removes the MoveL files (rm <movel_dir>/zelvar_movel_*): the folder stays the first's.
  ASSERT_EQ(0, std::system(("rm -f '" + dir + "'/zelvar_movel_*").c_str()));
  second = make_second();
  EXPECT_EQ(CallbackReturn::ERROR, second->on_init(info));
  EXPECT_FALSE(connected);
  second.reset();

  // Deactivation keeps the folder: another component cannot take it meanwhile.
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
  second = make_second();
  EXPECT_EQ(CallbackReturn::ERROR, second->on_init(info));
  second.reset();
  // Once the first component is gone, the folder is free; a start-up that fails later on leaves it free.
  states.clear();
  commands.clear();
  plugin.reset();
  unreachable = true;
  auto unconnected = make_second();
  EXPECT_EQ(CallbackReturn::ERROR, unconnected->on_init(info));
  EXPECT_EQ(1, logged("Could not connect to robot"));
  unreachable = false;
  second = make_second();
  EXPECT_EQ(CallbackReturn::SUCCESS, second->on_init(info));
  EXPECT_TRUE(connected);
}

// On a file system that refuses locks the folder cannot be kept to one component: start-up fails with a line that
// says so, with the error and what to do, before it connects (not that another component holds the folder).
TEST_F(MoveL, AFolderThatCannotBeLockedIsNamedSo)
{
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    log_lines().clear();
    connected_serial.clear();
    refuse_flock(error);
    const auto result = init();
    refuse_flock(0);
    EXPECT_EQ(CallbackReturn::ERROR, result);
    EXPECT_TRUE(connected_serial.empty());
    EXPECT_EQ(
      1, logged(
        "[ZelvarHardwareInterface.ZelvarArm] MoveL folder '" + dir + "' (movel_dir) cannot be locked: " +
        std::strerror(error) + " (its file system refuses flock)"));
    EXPECT_EQ(1, logged("Give movel_dir a folder on a local file system"));
    EXPECT_EQ(0, logged("Give each arm a movel_dir of its own"));
  }
  // Locks work again: the same folder starts.
  EXPECT_EQ(CallbackReturn::SUCCESS, init());
}

}  // namespace
