// The arm after it stopped by itself, on a scripted robot and the test's clock: whatever stopped it (emergency
// stop, fault, disable from outside, another program), the cycle does not fail, nothing is sent while the robot is
// not operational or not in its mode, and sending resumes only once the commands ask for no jump. Also: a mode
// switch the robot refuses, re-activation (after deactivation and after a failed cycle), the bounded wait of
// activation, two instances' messages, and a cycle that never waits on a robot that does not answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "plugin_fixture.hpp"

namespace
{

using namespace zelvar_hardware_test;
using zelvar::jmk::Mode;

class Stops : public PluginTest
{
protected:
  // The component goes and is activated again: deactivated by the controller manager, or failed on a lost robot
  // (the controller manager calls on_error) and activated by the operator once the robot is back.
  void leave_and_come_back(bool lost)
  {
    if (lost) {
      robot->connected = false;
      ASSERT_EQ(return_type::ERROR, read());
      ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
      step_worker();
      robot->connected = true;
    } else {
      ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    }
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  }
  void set_outputs(const std::function<double(int)> & level)
  {
    for (int p = 0; p < 18; ++p) {
      command("Tavin4-000123_gpio/digital_output_" + std::to_string(p)).set_value(level(p));
    }
  }
};

struct Situation
{
  const char * name;
  std::function<void(FakeRobotState &)> stop;   // what happens to the robot
  std::function<void(FakeRobotState &)> reset;  // a person's action (the plug-in's retries do the rest)
  const char * logged;                          // what the log says meanwhile
};

const Situation kSituations[] = {
  {"emergency stop",
    [](FakeRobotState & s) {
      s.operational = false;
      s.operational_status = 3;
      s.fail = [](const std::string & call) {
          if (call == "Enable" || call == "SwitchMode" || call == "Stop") {
            throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
          }
        };
    },
    [](FakeRobotState & s) {s.operational_status = 4; s.fail = nullptr;},
    "Robot not operational (status=E-Stop not released). Commands not sent."},
  {"fault",
    [](FakeRobotState & s) {s.fault = true; s.operational = false; s.operational_status = 6;},
    [](FakeRobotState &) {},
    "Robot not operational (status=Minor fault occurred). Commands not sent."},
  {"disabled from outside",
    [](FakeRobotState & s) {s.operational = false; s.operational_status = 4;},
    [](FakeRobotState &) {},
    "Robot not operational (status=Not enabled). Commands not sent."},
  {"switched by another program",
    [](FakeRobotState & s) {s.mode = Mode::NRT_PLAN_EXECUTION;},
    [](FakeRobotState &) {},
    "Robot was switched to NRT_PLAN_EXECUTION by someone else"},
};

TEST_F(Stops, NothingMovesAfterAStopUntilTheCommandsAskForNoJump)
{
  for (const std::string kind : {"position", "velocity", "effort"}) {
    for (const auto & situation : kSituations) {
      SCOPED_TRACE(kind + ", " + situation.name);
      log_lines().clear();
      robot = seven_joint_arm();
      ready(kind);
      const char * call = send_call(kind);
      // Running: a ramp from the measured pose, a slow turn, a steady torque.
      auto running = [&](int i) {
          set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.0002 * i : 0.0));
        };
      run(300, running);
      if (kind != "position") {
        set_joint_commands(kind, std::vector<double>(7, kind == "velocity" ? 0.2 : 1.5));
        run(10);
      }
      ASSERT_GT(robot->count(call), 0);

      // Stopped, the controller still commands what it did: nothing goes out, the cycle does not fail.
      situation.stop(*robot);
      set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.5 : kind == "velocity" ? 0.2 : 1.5));
      const int sent = robot->count(call);
      run(3000);
      EXPECT_EQ(sent, robot->count(call));
      EXPECT_GE(logged(situation.logged), 1);

      // Reset: the retries every 2 s enable the robot and switch its mode back; still nothing goes out.
      situation.reset(*robot);
      run(5000);
      EXPECT_TRUE(robot->operational);
      EXPECT_EQ(kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION, robot->mode);
      EXPECT_EQ(sent, robot->count(call));
      EXPECT_GE(logged("nothing is sent until"), 1);

      // Commands that ask for no jump (for effort: the controller started again) move the arm again; position
      // commands first rest on where the arm stands.
      if (kind == "effort") {
        start("effort");
        set_joint_commands(kind, std::vector<double>(7, 1.5));
        run(10);
      } else {
        if (kind == "position") {
          set_joint_commands(kind, std::vector<double>(7, 0.0));
          run(600);
          EXPECT_EQ(sent, robot->count(call));
        }
        run(300, [&](int i) {
            set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.0002 * i : 0.0));
          });
      }
      EXPECT_GT(robot->count(call), sent);
      EXPECT_EQ(kind == "effort" ? 0 : 1, logged("ask for no jump: sending again"));
    }
  }
}

TEST_F(Stops, AfterAStopPositionCommandsResumeOnlyOnTheMeasuredPoseOrANewClaim)
{
  for (const bool claim : {false, true}) {
    for (const auto & situation : kSituations) {
      SCOPED_TRACE(std::string(situation.name) + (claim ? ", new claim" : ", commands on the pose"));
      log_lines().clear();
      robot = seven_joint_arm();  // the arm rests at 0
      ready("position");
      run(300, [&](int) {set_joint_commands("position", std::vector<double>(7, 0.0));});
      ASSERT_GT(robot->count("SendJointPosition"), 0);

      // The controller holds a target from before the stop, close to the arm; after it a client streams the
      // measured pose plus a little.
      situation.stop(*robot);
      set_joint_commands("position", std::vector<double>(7, 0.036));
      const int sent = robot->count("SendJointPosition");
      run(1000);
      situation.reset(*robot);
      run(5000);
      EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
      EXPECT_TRUE(robot->operational);
      run(1000, [&](int) {set_joint_commands("position", std::vector<double>(7, robot->states.q[0] + 0.03));});
      EXPECT_EQ(sent, robot->count("SendJointPosition"));
      EXPECT_GE(logged("nothing is sent until position commands that stay unchanged within 0.0045 rad of the "
        "measured joint positions for 0.5 s, or the position controller started again"), 1);

      // The deliberate act: commands that rest on where the arm stands and then move on, or the controller started
      // again (which may then begin one gate step away).
      if (claim) {
        start("position");
        run(100, [&](int) {set_joint_commands("position", std::vector<double>(7, 0.05));});
      } else {
        run(600, [&](int) {set_joint_commands("position", std::vector<double>(7, 0.001));});
        EXPECT_EQ(sent, robot->count("SendJointPosition"));
        run(100, [&](int i) {set_joint_commands("position", std::vector<double>(7, 0.001 + 0.0002 * i));});
      }
      EXPECT_GT(robot->count("SendJointPosition"), sent);
      EXPECT_EQ(claim ? 0 : 1, logged("ask for no jump: sending again"));
    }
  }
}

// What a position controller that nobody touches commands through a stop, and what reaches the robot: an arm that
// followed a trajectory 0 -> 0.3 -> 0 rad at 0.1 rad/s stops at 0.1 rad on the way out (t = 1 s); the stop is
// reset at t = 1.3 s (the plug-in's retries do the rest). A command held or still running from before never moves
// the arm, though it passes or ends where the arm stands; once it rested there, it moves the arm only when it moves
// on (at t = 6 s, on to 0.2 rad).
TEST_F(Stops, ACommandFromBeforeTheStopNeverMovesTheArm)
{
  const auto triangle = [](double t) {return t < 3.0 ? 0.1 * t : std::max(0.0, 0.6 - 0.1 * t);};
  struct Controller
  {
    const char * name;
    std::function<double(double t)> command;  // after the stop
    bool moves_on;                             // from t = 6 s
  };
  const Controller controllers[] = {
    {"its trajectory runs on (passes the pose at t = 5 s)", triangle, false},
    {"it holds a pose beside the arm's", [](double) {return 0.102;}, true},
    {"its trajectory comes back to the pose and stays", [&](double t) {return t < 5.0 ? triangle(t) : 0.1;}, true},
  };
  for (const auto & situation : kSituations) {
    for (const auto & controller : controllers) {
      SCOPED_TRACE(std::string(situation.name) + ", " + controller.name);
      robot = seven_joint_arm();  // the arm rests at 0
      ready("position");
      double hold = 0.0;  // what the controller commanded when it came to rest, for the move from t = 6 s
      std::size_t sent_at_stop = 0;
      double first_send_s = -1.0;
      double last_target = 0.1;
      for (int ms = 0; ms <= 7000; ++ms) {
        const double t = ms / 1000.0;
        if (ms == 1000) {
          situation.stop(*robot);
          sent_at_stop = robot->positions.size();
        }
        if (ms == 1300) {
          situation.reset(*robot);
        }
        double q = t < 1.0 ? triangle(t) : 0.1;
        double cmd = t < 1.0 ? triangle(t) : controller.command(t);
        if (ms == 6000) {
          hold = cmd;
        }
        if (controller.moves_on && ms >= 6000) {
          cmd = std::min(0.2, hold + 0.1 * (t - 6.0));
        }
        // The arm follows what reaches it after the stop.
        if (robot->positions.size() > sent_at_stop && ms > 1000) {
          q = last_target = robot->positions.back()[0];
          if (first_send_s < 0) {
            first_send_s = t;
          }
        }
        robot->states.q.assign(7, q);
        set_joint_commands("position", std::vector<double>(7, cmd));
        ASSERT_EQ(return_type::OK, cycle());
        if (ms == 5999) {
          // Nothing before the controller moves on: no target, however close.
          EXPECT_EQ(sent_at_stop, robot->positions.size())
            << robot->positions.size() - sent_at_stop << " targets sent from t = " << first_send_s
            << " s on, the arm at " << last_target << " rad";
        }
      }
      EXPECT_TRUE(robot->operational);
      EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
      if (controller.moves_on) {
        EXPECT_GT(robot->positions.size(), sent_at_stop);
        EXPECT_GT(first_send_s, 6.0);
        EXPECT_NEAR(0.2, last_target, 0.02);
      } else {
        EXPECT_EQ(sent_at_stop, robot->positions.size());
      }
    }
  }
}

// A stop that the cycle never saw: the plug-in's worker finds the robot stopped and enables it, clears its fault
// or switches it back, and no cycle looked at the robot between the stop and that call (a control thread held up
// on a loaded machine), or every cycle that ran meanwhile had NaN commands (a controller that has not written
// yet). Either way the commands of before (and the first ones written after) must not move the arm: the guard is
// closed before the worker's call, and only a deliberate act opens it again.
TEST_F(Stops, AStopThatOnlyTheWorkerSawClosesTheGuardBeforeItsRetry)
{
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Missed
  {
    const char * name;
    bool nan_at_the_stop;  // else: no cycle between the stop and the worker's call
  };
  const Missed missed[] = {{"no cycle before the worker's retry", false}, {"commands NaN at the stop", true}};
  for (const auto & m : missed) {
    for (const std::string kind : {"position", "velocity", "effort"}) {
      for (const auto & situation : kSituations) {
        SCOPED_TRACE(std::string(m.name) + ", " + kind + ", " + situation.name);
        robot = seven_joint_arm();  // the arm rests at 0
        ready(kind);
        const char * call = send_call(kind);
        // Running for longer than the worker's retry period (a last cycle 2 s long): its first look at a stop may
        // call at once. Position: on the pose (the guard opens after a claim); velocity: standing still.
        run(100, [&](int) {set_joint_commands(kind, std::vector<double>(7, 0.0));});
        ASSERT_EQ(return_type::OK, cycle(2000));
        ASSERT_GT(robot->count(call), 0);
        if (m.nan_at_the_stop) {
          set_joint_commands(kind, std::vector<double>(7, kNaN));
          run(10);
        } else {
          // Position: the pose held; a turn; a torque.
          set_joint_commands(kind, std::vector<double>(7, kind == "velocity" ? 0.2 : kind == "effort" ? 1.5 : 0.0));
          run(10);
        }
        situation.stop(*robot);
        situation.reset(*robot);  // E-stop: released at once, before the plug-in looks
        if (m.nan_at_the_stop) {
          run(100);
        } else {
          // The worker's steps, 50 ms apart, and no cycle.
          for (int step = 0; step < 5; ++step) {
            now += 50 * kMs;
            step_worker();
          }
        }
        // The controller writes (again): a trajectory that leaves the pose at 0.1 rad/s and never rests on it, a
        // turn, a torque of 5 Nm.
        const int sent = robot->count(call);
        for (int i = 0; i < 1000; ++i) {
          set_joint_commands(
            kind, std::vector<double>(7, kind == "position" ? 0.0001 * i : kind == "velocity" ? 0.2 : 5.0));
          ASSERT_EQ(return_type::OK, cycle());
        }
        EXPECT_EQ(0, robot->count(call) - sent);
        // The retries have done their part all the same: the robot runs in its mode, and a deliberate act moves
        // the arm again (position: a command that rests on the pose, then moves on).
        EXPECT_TRUE(robot->operational);
        EXPECT_EQ(kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION, robot->mode);
        if (kind == "effort") {
          start("effort");
        }
        run(700, [&](int i) {
            set_joint_commands(kind, std::vector<double>(7, kind == "position" && i >= 600 ? 0.0002 * (i - 599) : 0.0));
          });
        EXPECT_GT(robot->count(call) - sent, 0);
      }
    }
  }
}

// A controller restarted once the robot is back (the operator's act after the stop) sends again, however soon it
// comes after the worker reported the stop or enabled the robot: a stop that had ended when the controller claimed
// its interfaces does not take the claim back. A stop still under way at the claim (the robot not operational yet)
// or one after it does, whichever thread sees it first, and the worker enables the robot only after a cycle closed
// the guard for it. Position: the new controller commands 0.01 rad beside the arm, held (one gate step: a claim
// takes it up; after a stop it never rests on the pose); effort: a torque.
TEST_F(Stops, AClaimIsTakenBackOnlyByAStopUnderWayAtItOrAfterIt)
{
  const auto disable = [this] {robot->operational = false; robot->operational_status = 4;};
  const auto enable_from_the_pendant = [this] {robot->operational = true; robot->operational_status = 1;};
  // The worker's steps without a cycle (the control thread held up).
  const auto worker_steps = [this](int n) {
      for (int i = 0; i < n; ++i) {
        now += 50 * kMs;
        step_worker();
      }
    };
  // The cycle closes the guard and the worker reports; the next cycle takes the report and the worker enables.
  const auto worker_enables = [this] {
      const int enables = robot->enables;
      ASSERT_EQ(return_type::OK, cycle());
      ASSERT_EQ(return_type::OK, cycle());
      ASSERT_EQ(enables + 1, robot->enables);
    };
  struct Case
  {
    const char * name;
    std::function<void()> before_claim;  // from the robot disabled from outside
    std::function<void()> after_claim;   // before the controller writes
    bool kept;
  };
  const Case cases[] = {
    {"the worker enabled the robot in the step before the claim", worker_enables, [] {}, true},
    {"the worker went on stepping after it enabled the robot, no cycle", [&] {worker_enables(); worker_steps(3);},
      [] {}, true},
    {"the robot enabled from the pendant after the worker reported, before a cycle looked",
      [&] {worker_steps(2); enable_from_the_pendant();}, [] {}, true},
    {"the claim while the robot is still stopped (the worker's Enable not taken yet)",
      [&] {
        robot->operational_after_enables = robot->enables + 1;
        ASSERT_EQ(return_type::OK, cycle());
        ASSERT_EQ(return_type::OK, cycle());
        ASSERT_FALSE(robot->operational);
      }, [] {}, false},
    {"the claim while the robot is still stopped, reported by the worker only", [&] {worker_steps(2);}, [] {},
      false},
    {"a stop right after the claim, seen only by the worker",
      worker_enables,
      [&] {
        disable();
        const int enables = robot->enables;
        worker_steps(5);
        EXPECT_EQ(enables, robot->enables);  // not before a cycle closed the guard for it
      }, false},
    {"a stop right after the claim, seen by the cycle first", worker_enables,
      [&] {disable(); ASSERT_EQ(return_type::OK, cycle());}, false},
  };
  for (const std::string kind : {"position", "effort"}) {
    for (const auto & c : cases) {
      SCOPED_TRACE(kind + ": " + c.name);
      log_lines().clear();
      robot = seven_joint_arm();  // the arm rests at 0
      ready(kind);
      const char * call = send_call(kind);
      run(100, [&](int) {set_joint_commands(kind, std::vector<double>(7, 0.0));});
      ASSERT_EQ(return_type::OK, cycle(2000));
      ASSERT_GT(robot->count(call), 0);
      disable();
      c.before_claim();
      // The controller restarted: in the controller manager's next iteration (read, the switch, write).
      ASSERT_EQ(return_type::OK, read());
      start(kind, kind);
      c.after_claim();
      const int sent = robot->count(call);
      run(3000, [&](int) {set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.01 : 5.0));});
      EXPECT_TRUE(robot->operational);
      if (c.kept) {
        EXPECT_GT(robot->count(call) - sent, 0);
        EXPECT_EQ(0, logged("nothing is sent until"));
      } else {
        EXPECT_EQ(0, robot->count(call) - sent);
        EXPECT_GE(logged(kind == "position" ? "nothing is sent until position commands that stay unchanged" :
          "nothing is sent until the effort controller to be started again"), 1);
        // Claimed again once the robot is back: it sends.
        start(kind, kind);
        run(100, [&](int) {set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.01 : 5.0));});
        EXPECT_GT(robot->count(call) - sent, 0);
      }
    }
  }
}

// Another program switches the robot to a mode of its own (plan execution) around a controller restarted in the
// controller manager's iteration (read, the switch, write, then the worker's step): a stop like any other, wherever
// it falls. The claim is taken back, and the worker leaves the robot in the other program's mode until a cycle has
// closed the guard for it (then it switches it back, as after any stop). A claim made while the robot runs in its
// mode, and nothing changes it then, stays. A stop that only the claim's look saw (the robot back before the
// worker's step) takes it back too, a disable as a mode change. The controller commands 0.01 rad beside the arm,
// held (one gate step: a claim takes it up; after a stop it never rests on the pose), zero velocities, a torque.
TEST_F(Stops, AModeChangeByAnotherProgramAtAClaimTakesItBack)
{
  enum class When
  {
    kNever,            // nothing changes the robot's mode
    kBeforeTheLook,    // in the iteration, between read and the claim's look at the robot
    kAfterTheLook,     // in the iteration, between the claim and write
    kBeforeTheWorker,  // after the iteration, while the worker is still in an earlier call (20 cycles)
    kOnlyAtTheLook,    // in the iteration, just before the claim's look; back in the plug-in's mode right after it
    kDisabledAtTheLook,  // not a mode change: disabled just before the claim's look, enabled right after it
    kStillAway,        // before the iteration, seen by a cycle; the worker has not switched the robot back yet
    kBackBefore,       // before the iteration; the worker switched the robot back once a cycle closed the guard
  };
  struct Case
  {
    const char * name;
    When when;
    bool kept;
  };
  const Case cases[] = {
    {"nothing changes the robot's mode", When::kNever, true},
    {"the robot back in its mode before the claim", When::kBackBefore, true},
    {"changed just before the claim looks at the robot", When::kBeforeTheLook, false},
    {"changed just after the claim looked at the robot", When::kAfterTheLook, false},
    {"changed while the worker is still in an earlier call", When::kBeforeTheWorker, false},
    {"still in the other program's mode at the claim", When::kStillAway, false},
    {"changed just before the claim looks at the robot, back right after it", When::kOnlyAtTheLook, false},
    {"disabled just before the claim looks at the robot, enabled from the pendant right after it",
      When::kDisabledAtTheLook, false},
  };
  const auto away = [this] {robot->mode = Mode::NRT_PLAN_EXECUTION;};
  for (const std::string kind : {"position", "velocity", "effort"}) {
    const Mode own = kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION;
    const std::vector<double> commanded(7, kind == "position" ? 0.01 : kind == "velocity" ? 0.0 : 5.0);
    for (const auto & c : cases) {
      SCOPED_TRACE(kind + ": " + c.name);
      robot = seven_joint_arm();  // the arm rests at 0
      ready(kind);
      const char * call = send_call(kind);
      run(100, [&](int) {set_joint_commands(kind, std::vector<double>(7, 0.0));});
      ASSERT_EQ(return_type::OK, cycle(2000));
      ASSERT_GT(robot->count(call), 0);
      if (c.when == When::kStillAway) {
        away();
        ASSERT_EQ(return_type::OK, cycle());
        ASSERT_EQ(Mode::NRT_PLAN_EXECUTION, robot->mode);
      } else if (c.when == When::kBackBefore) {
        away();
        run(3000, [&](int) {set_joint_commands(kind, std::vector<double>(7, 0.0));});
        ASSERT_EQ(own, robot->mode);
      }
      log_lines().clear();
      const int switches = robot->count("SwitchMode");
      const int sent_before = robot->count(call);

      // The iteration: read, the controller restarted, write, then the worker's step.
      now += kMs;
      robot->states.timestamp.second += static_cast<uint32_t>(kMs);
      ASSERT_EQ(return_type::OK, read());
      if (c.when == When::kBeforeTheLook || c.when == When::kOnlyAtTheLook) {
        away();
      } else if (c.when == When::kDisabledAtTheLook) {
        robot->operational = false;
        robot->operational_status = 4;
      }
      const auto keys = joint_keys(kind);
      ASSERT_EQ(return_type::OK, plugin->prepare_command_mode_switch(keys, keys));
      ASSERT_EQ(return_type::OK, plugin->perform_command_mode_switch(keys, keys));
      if (c.when == When::kAfterTheLook) {
        away();
      } else if (c.when == When::kOnlyAtTheLook) {
        robot->mode = own;
      } else if (c.when == When::kDisabledAtTheLook) {
        robot->operational = true;
        robot->operational_status = 1;
      }
      ASSERT_EQ(return_type::OK, write());
      if (c.when == When::kBeforeTheWorker) {
        away();
        for (int i = 0; i < 20; ++i) {
          now += kMs;
          robot->states.timestamp.second += static_cast<uint32_t>(kMs);
          set_joint_commands(kind, commanded);
          ASSERT_EQ(return_type::OK, read());
          ASSERT_EQ(return_type::OK, write());
        }
      }
      step_worker();
      if (!c.kept && c.when != When::kOnlyAtTheLook && c.when != When::kDisabledAtTheLook) {
        // Not switched away from the other program's mode in the claim's step: no cycle has closed the guard yet.
        EXPECT_EQ(switches, robot->count("SwitchMode"));
        EXPECT_EQ(Mode::NRT_PLAN_EXECUTION, robot->mode);
      }
      run(3000, [&](int) {set_joint_commands(kind, commanded);});
      // The worker's retries have done their part: the robot runs in its mode again.
      EXPECT_TRUE(robot->operational);
      EXPECT_EQ(own, robot->mode);
      const int sent = robot->count(call) - sent_before;
      if (c.kept) {
        EXPECT_GT(sent, 0);
        EXPECT_EQ(0, logged("nothing is sent until"));
        EXPECT_EQ(0, logged("ask for no jump: sending again"));
        continue;
      }
      if (kind == "velocity") {
        // Zero velocities ask for no jump after a stop too: sent once the robot is back, as after a stop.
        EXPECT_EQ(1, logged("velocity commands ask for no jump: sending again"));
      } else {
        EXPECT_EQ(0, sent) << (kind == "effort" ? "cycles sending the torque" : "position targets sent");
        EXPECT_GE(logged(kind == "position" ? "nothing is sent until position commands that stay unchanged" :
          "nothing is sent until the effort controller to be started again"), 1);
      }
      // Claimed again once the robot is back: it sends.
      const int resent = robot->count(call);
      start(kind, kind);
      run(100, [&](int) {set_joint_commands(kind, commanded);});
      EXPECT_GT(robot->count(call) - resent, 0);
    }
  }
}

// A controller (re)started while the robot is E-stopped, disabled from outside or in another program's mode (plan
// execution), at a moment the plug-in's thread holds no mode: it is in its switch for an earlier claim (which the
// robot refuses or takes in the end), retries a switch the robot refused or did not take in time, has released the
// robot, or is in a call of another kind (a digital-output send that the robot is slow to answer). The pendant releases
// the E-stop and enables the robot before the thread takes up the claim; another program keeps its mode. Every such
// claim is taken back, as it is while the thread holds a mode, and the thread leaves another program's mode until a
// cycle has closed the hold for it; a claim that finds nothing changed drives in every state. The controller
// commands 0.03 rad beside the arm (one gate step: a claim takes it up; after a stop it never rests on the pose),
// zero velocities (which ask for no jump either way: a stop only says so in the log) and a torque of 5 Nm.
TEST_F(Stops, AClaimDuringAStopIsTakenBackWhateverTheThreadIsDoing)
{
  enum class Thread
  {
    kHolding,              // in the mode of the kind claimed before, sending
    kInASwitch,            // in its switch for an earlier claim, which the robot refuses in the end
    kInASwitchTaken,       // the same, a switch the robot takes in the end
    kAfterARefusedSwitch,  // the switch for an earlier claim refused: retried every 2 s
    kAfterATimedOutSwitch,  // the switch for an earlier claim not seen taken within its second
    kReleased,             // the joints released: the robot in IDLE
    kInAnOutputSend,       // released, and in a digital-output send when the claim comes
  };
  struct State
  {
    const char * name;
    Thread thread;
  };
  const State thread_states[] = {
    {"holding a mode", Thread::kHolding},
    {"in a switch for an earlier claim", Thread::kInASwitch},
    {"in a switch for an earlier claim that the robot takes", Thread::kInASwitchTaken},
    {"after a refused switch", Thread::kAfterARefusedSwitch},
    {"after a timed-out switch", Thread::kAfterATimedOutSwitch},
    {"after a release", Thread::kReleased},
    {"in a digital-output send after a release", Thread::kInAnOutputSend},
  };
  bool estopped = false;  // the robot refuses Enable, SwitchMode and Stop
  struct Finding
  {
    const char * name;
    std::function<void()> stop;  // just before the claim looks at the robot
    std::function<void()> back;  // right after it, before the thread takes up the claim
    bool taken_back;
    bool foreign;                // another program's mode: the thread must not switch it away at once
  };
  const Finding findings[] = {
    {"nothing changed", [] {}, [] {}, false, false},
    {"an E-stop, released and enabled from the pendant",
      [&] {
        estopped = true;
        robot->operational = false;
        robot->operational_status = 3;
        robot->mode = Mode::IDLE;
      },
      [&] {estopped = false; robot->operational = true; robot->operational_status = 1;}, true, false},
    {"disabled, enabled from the pendant",
      [&] {robot->operational = false; robot->operational_status = 4;},
      [&] {robot->operational = true; robot->operational_status = 1;}, true, false},
    {"another program's mode", [&] {robot->mode = Mode::NRT_PLAN_EXECUTION;}, [] {}, true, true},
  };
  for (const std::string kind : {"position", "velocity", "effort"}) {
    // Claimed before: a kind in another robot mode, so that the earlier claim's switch changes the mode.
    const std::string before = kind == "effort" ? "position" : "effort";
    const Mode own = kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION;
    const std::vector<double> commanded(7, kind == "position" ? 0.03 : kind == "velocity" ? 0.0 : 5.0);
    for (const auto & state : thread_states) {
      for (const auto & finding : findings) {
        SCOPED_TRACE(kind + ", the thread " + state.name + ", the claim finds " + finding.name);
        log_lines().clear();
        robot = seven_joint_arm();  // the arm rests at 0
        estopped = false;
        // The thread's call during which the claim comes (run inside it), refused at its end or not.
        std::string slow_call;
        std::function<void()> during;
        bool refuse = false;
        struct Unhook  // before the locals the hook uses go
        {
          std::shared_ptr<FakeRobotState> robot;
          ~Unhook() {robot->fail = nullptr;}
        } unhook{robot};
        robot->fail = [&](const std::string & call) {
            if (call == slow_call) {
              slow_call.clear();
              if (during) {
                during();
              }
              if (refuse) {
                throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] Failed to switch control mode");
              }
            }
            if (estopped && (call == "Enable" || call == "SwitchMode" || call == "Stop")) {
              throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
            }
          };
        ready(before);
        run(100, [&](int) {set_joint_commands(before, std::vector<double>(7, 0.0));});
        ASSERT_EQ(return_type::OK, cycle(2000));
        ASSERT_GT(robot->count(send_call(before)), 0);
        std::string claimed = before;
        const auto switch_claims = [&](const std::string & start_kind, const std::string & stop_kind) {
            const auto start_keys = start_kind.empty() ? std::vector<std::string>{} : joint_keys(start_kind);
            const auto stop_keys = stop_kind.empty() ? std::vector<std::string>{} : joint_keys(stop_kind);
            ASSERT_EQ(return_type::OK, plugin->prepare_command_mode_switch(start_keys, stop_keys));
            ASSERT_EQ(return_type::OK, plugin->perform_command_mode_switch(start_keys, stop_keys));
            claimed = start_kind;
          };
        // The controller manager's iteration with the claim: read, the controller (re)started, write.
        const auto iteration = [&] {
            now += kMs;
            robot->states.timestamp.second += static_cast<uint32_t>(kMs);
            ASSERT_EQ(return_type::OK, read());
            finding.stop();
            switch_claims(kind, claimed);
            finding.back();
            ASSERT_EQ(return_type::OK, write());
          };
        const auto cycles = [&](int n) {run(n, [&](int) {set_joint_commands(kind, commanded);});};
        switch (state.thread) {
          case Thread::kHolding:
            iteration();
            break;
          case Thread::kInASwitch:
          case Thread::kInASwitchTaken:
            switch_claims(kind, before);
            slow_call = "SwitchMode";
            during = iteration;
            refuse = state.thread == Thread::kInASwitch;
            step_worker();
            break;
          case Thread::kAfterARefusedSwitch:
          case Thread::kAfterATimedOutSwitch:
            switch_claims(kind, before);
            if (state.thread == Thread::kAfterARefusedSwitch) {
              slow_call = "SwitchMode";
              refuse = true;
            } else {
              robot->switch_takes_effect = false;
            }
            step_worker();
            robot->switch_takes_effect = true;
            ASSERT_EQ(1, logged(state.thread == Thread::kAfterARefusedSwitch ? "Command mode switch to" :
              "Robot does not report mode"));
            cycles(20);
            iteration();
            break;
          case Thread::kReleased:
          case Thread::kInAnOutputSend:
            switch_claims("", before);
            step_worker();
            ASSERT_EQ(Mode::IDLE, robot->mode);
            cycles(20);
            if (state.thread == Thread::kReleased) {
              iteration();
            } else {
              slow_call = "SetDigitalOutputs";
              during = iteration;
              command("Tavin4-000123_gpio/digital_output_1").set_value(1.0);
              ASSERT_EQ(return_type::OK, cycle());
              ASSERT_EQ(1, robot->count("SetDigitalOutputs"));
            }
            break;
        }
        ASSERT_TRUE(slow_call.empty());  // the claim came during the thread's call
        ASSERT_EQ(kind, claimed);
        log_lines().clear();
        // The thread takes up the claim.
        const int switches = robot->count("SwitchMode");
        step_worker();
        if (finding.foreign && state.thread != Thread::kInASwitchTaken) {
          // Not switched away from the other program's mode before a cycle has closed the hold for it (a switch
          // that the robot took after the other program's has already put the robot back in the plug-in's mode).
          EXPECT_EQ(switches, robot->count("SwitchMode"));
          EXPECT_EQ(Mode::NRT_PLAN_EXECUTION, robot->mode);
        }
        const char * call = send_call(kind);
        const int sent_before = robot->count(call);
        cycles(3000);
        // The thread's retries have done their part: the robot runs in the claimed kind's mode.
        EXPECT_TRUE(robot->operational);
        EXPECT_EQ(own, robot->mode);
        const int sent = robot->count(call) - sent_before;
        if (!finding.taken_back) {
          EXPECT_GT(sent, 0);
          EXPECT_EQ(0, logged("nothing is sent until"));
          continue;
        }
        if (kind == "velocity") {
          EXPECT_EQ(1, logged("velocity commands ask for no jump: sending again"));
        } else {
          EXPECT_EQ(0, sent) << (kind == "effort" ? "cycles sending the torque" : "position targets sent");
          EXPECT_GE(logged(kind == "position" ? "nothing is sent until position commands that stay unchanged" :
            "nothing is sent until the effort controller to be started again"), 1);
        }
        // Claimed again once the robot is back: it drives.
        const int resent = robot->count(call);
        start(kind, kind);
        cycles(100);
        EXPECT_GT(robot->count(call) - resent, 0);
      }
    }
  }
}

TEST_F(Stops, ReactivationTakesUpNoCommandHeldFromBefore)
{
  for (const std::string kind : {"position", "velocity", "effort"}) {
    for (const bool lost : {false, true}) {
      SCOPED_TRACE(kind + (lost ? ", lost robot" : ", deactivation"));
      log_lines().clear();
      robot = seven_joint_arm();  // the arm rests at 0
      ready(kind);
      const char * call = send_call(kind);
      set_joint_commands(kind, std::vector<double>(7, 0.0));
      run(300);
      // What the controller still holds when the component goes: a target close to the arm, a turn, a torque.
      set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.036 : kind == "velocity" ? 0.2 : 1.5));
      run(1);
      leave_and_come_back(lost);
      const int sent = robot->count(call);
      run(3000);
      EXPECT_EQ(kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION, robot->mode);
      EXPECT_EQ(sent, robot->count(call));
      EXPECT_GE(logged("nothing is sent until"), 1);
      // Effort: only the effort controller started again sends torques again.
      if (kind == "effort") {
        EXPECT_GE(logged("nothing is sent until the effort controller to be started again"), 1);
        start("effort");
        set_joint_commands(kind, std::vector<double>(7, 1.5));
      } else {
        set_joint_commands(kind, std::vector<double>(7, kind == "position" ? 0.001 : 0.0));
      }
      run(100);
      if (kind == "position") {
        // At rest on the arm's pose it is taken up, and moves the arm once it moves on.
        run(500);
        EXPECT_EQ(sent, robot->count(call));
        run(100, [&](int i) {set_joint_commands(kind, std::vector<double>(7, 0.001 + 0.0002 * i));});
      }
      EXPECT_GT(robot->count(call), sent);
    }
  }
}

TEST_F(Stops, ReactivationSendsTheOutputsCommandedNow)
{
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost robot" : "deactivation");
    robot = seven_joint_arm();
    ready("");
    set_outputs([](int p) {return p == 4 ? 1.0 : 0.0;});
    run(5);
    ASSERT_FALSE(robot->outputs.empty());
    ASSERT_TRUE(robot->outputs.back().at(4));
    leave_and_come_back(lost);
    // The GPIO controller commands output 4 off now; it writes nothing for a while first. Nothing of before is
    // sent meanwhile.
    robot->outputs.clear();
    set_outputs([](int) {return std::numeric_limits<double>::quiet_NaN();});
    run(100);
    EXPECT_TRUE(robot->outputs.empty());
    // Every pin at the level commanded now, the low ones too, in one call; then only changes.
    set_outputs([](int) {return 0.0;});
    run(100);
    ASSERT_EQ(1u, robot->outputs.size());
    std::map<unsigned int, bool> all_low;
    for (unsigned int p = 0; p < 18; ++p) {
      all_low[p] = false;
    }
    EXPECT_EQ(all_low, robot->outputs[0]);
    // Activated again while the controller commands them all the time: sent at once.
    leave_and_come_back(lost);
    robot->outputs.clear();
    run(1);
    ASSERT_EQ(1u, robot->outputs.size());
    EXPECT_EQ(all_low, robot->outputs[0]);
  }
}

TEST_F(Stops, EmergencyStopAfterAFailedCycleAsksForIdleOnceTheRobotCanTakeIt)
{
  ready("position");
  robot->operational = false;
  robot->operational_status = 3;
  robot->calls.clear();
  // The controller manager answers a failed cycle with on_error and calls read and write no more.
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
  run(3000);
  EXPECT_EQ(0, robot->count("Stop"));  // refused under the stop anyway
  EXPECT_EQ(1, logged("it is held by its own stop; IDLE is asked for once it is operational again"));
  // Someone enables it again (the plug-in does not): IDLE at the next try, once.
  robot->operational = true;
  robot->operational_status = 1;
  run(3000);
  EXPECT_EQ((std::vector<std::string>{"Stop"}), robot->calls);
  EXPECT_EQ(Mode::IDLE, robot->mode);
}

TEST_F(Stops, RefusedModeSwitchKeepsTheClaimAndIsRetried)
{
  struct Case
  {
    const char * name;
    bool active;  // Humble performs switches of inactive components too
  };
  for (const Case c : {Case{"active", true}, Case{"inactive", false}}) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    robot = seven_joint_arm();
    ASSERT_EQ(CallbackReturn::SUCCESS, init());
    if (c.active) {
      ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    }
    int attempts = 0;
    robot->fail = [&attempts](const std::string & call) {
        if (call == "SwitchMode") {
          ++attempts;
          throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] Failed to switch control mode to [RT_JOINT_TORQUE]");
        }
      };
    start("velocity");
    if (!c.active) {
      EXPECT_TRUE(robot->calls.empty());  // nothing reaches the robot before activation
      ASSERT_EQ(CallbackReturn::SUCCESS, activate());
      step_worker();
    }
    EXPECT_EQ(1, logged("Command mode switch to NRT_JOINT_POSITION failed: [zelvar::jmk::Robot::SwitchMode] Failed"));
    run(4100, [&](int) {set_joint_commands("velocity", std::vector<double>(7, 0.0));});
    EXPECT_EQ(0, robot->count("SendJointPosition"));
    EXPECT_EQ(3, attempts);  // the claim's own, then every 2 s
    EXPECT_EQ(1, logged("Command mode switch to"));
    // The robot takes it at the next retry: the claimed velocity commands go out.
    robot->fail = nullptr;
    run(2000, [&](int) {set_joint_commands("velocity", std::vector<double>(7, 0.0));});
    EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
    EXPECT_GT(robot->count("SendJointPosition"), 0);
  }
}

TEST_F(Stops, ReactivationRestoresTheClaimedMode)
{
  for (const std::string kind : {"velocity", "effort"}) {
    SCOPED_TRACE(kind);
    robot = seven_joint_arm();
    ready(kind);
    set_joint_commands(kind, std::vector<double>(7, 0.0));
    run(5);
    ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    EXPECT_EQ(Mode::IDLE, robot->mode);
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    robot->calls.clear();
    robot->switched_modes.clear();
    run(5);
    EXPECT_EQ((std::vector<int>{kind == "effort" ? 2 : 6}), robot->switched_modes);
    // Velocity: zero velocities go out from the cycle after the switch. Effort: a torque held from before is not
    // taken up; the effort controller started again sends.
    EXPECT_EQ(kind == "effort" ? 0 : 4, robot->count(send_call(kind)));
    if (kind == "effort") {
      start("effort");
      set_joint_commands(kind, std::vector<double>(7, 0.0));
      run(4);
      EXPECT_EQ(4, robot->count(send_call(kind)));
    }
  }
}

TEST_F(Stops, ReactivationAfterAFailedCycleStartsClean)
{
  struct Case
  {
    const char * name;
    bool during_movel;
    std::function<return_type()> fail;  // the read that fails
    std::function<void(FakeRobotState &)> back;
  };
  const Case cases[] = {
    {"connection lost", false,
      [this] {robot->connected = false; return read();},
      [](FakeRobotState & s) {s.connected = true;}},
    {"robot paused during a MoveL", true,
      [this] {now += 600 * kMs; return read();},  // its states stop for 0.6 s
      [](FakeRobotState &) {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    robot = seven_joint_arm();
    ready("velocity");
    command("Tavin4-000123_gpio/digital_output_4").set_value(1.0);
    set_joint_commands("velocity", std::vector<double>(7, 0.0));
    run(5);
    set_joint_commands("velocity", std::vector<double>(7, 0.3));
    run(5);
    if (c.during_movel) {
      write_file("zelvar_movel_req", "76 0.4 0 0.3 0 0.05");  // never reaches its target
      run(200);
      ASSERT_EQ("76", read_file("zelvar_movel_ack"));
    }
    // The controller manager gives up on the component after the failed read.
    EXPECT_EQ(return_type::ERROR, c.fail());
    EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
    run(100);
    if (c.during_movel) {
      EXPECT_EQ("76 fail 硬件接口已停用，MoveL 中止", read_file("zelvar_movel_done"));
    }
    // IDLE asked for by the worker where the robot can be reached.
    EXPECT_EQ(c.during_movel ? Mode::IDLE : Mode::NRT_JOINT_POSITION, robot->mode);
    // It comes back (a restarted robot: IDLE, outputs low); one service call activates the component again.
    c.back(*robot);
    robot->mode = Mode::IDLE;
    robot->calls.clear();
    ASSERT_EQ(CallbackReturn::SUCCESS, activate());
    run(100);
    EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
    EXPECT_EQ(1, robot->count("SetDigitalOutputs"));  // the outputs again, though unchanged since
    EXPECT_EQ(0, robot->count("SendJointPosition"));  // the controller still turns: no jump
    run(5, [&](int) {set_joint_commands("velocity", std::vector<double>(7, 0.0));});
    EXPECT_EQ(5, robot->count("SendJointPosition"));
    // MoveL requests are served again.
    write_file("zelvar_movel_req", "77 0.4 0 0.3 0 0.05");
    run(5);
    EXPECT_EQ("77", read_file("zelvar_movel_ack"));
    ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_deactivate(rclcpp_lifecycle::State()));
    ::unlink((dir + "/zelvar_movel_req").c_str());
  }
}

TEST_F(Stops, ActivationWaitsForAnOperationalRobotBoundedly)
{
  parameters["operational_timeout"] = "1";
  robot->operational = false;
  robot->operational_status = 10;  // manual mode: nothing to retry
  robot->operational_after_enables = 1000;
  ASSERT_EQ(CallbackReturn::SUCCESS, init());
  EXPECT_EQ(CallbackReturn::ERROR, activate());
  EXPECT_EQ(1, logged("Robot not operational after 1."));  // how long it waited, to a tenth of a second
  EXPECT_EQ(1, logged(" s (status: In Manual mode): activation failed."));
  // Not active: nothing is sent.
  start("position");
  set_joint_commands("position", std::vector<double>(7, 0.0));
  run(10);
  EXPECT_EQ(0, robot->count("SendJointPosition"));
}

TEST_F(Stops, TwoInstancesLogUnderTheirOwnNames)
{
  robot = seven_joint_arm();
  ready("position");
  auto first_robot = robot;
  auto first = std::move(plugin);
  auto first_commands = std::move(commands);
  states.clear();
  // The second arm's block in the robot description.
  robot = seven_joint_arm();
  parameters["prefix"] = "Tavin4-000124_";
  parameters["robot_sn"] = "Tavin4-000124";
  joints = arm_joints("Tavin4-000124_");
  // A folder of its own: one component per MoveL folder.
  char pattern[] = "/tmp/zelvar_hw_test_second_XXXXXX";
  const std::string second_dir = ::mkdtemp(pattern);
  parameters["movel_dir"] = second_dir;
  auto info = make_info(parameters, joints);
  info.name = "SecondArm";
  plugin = std::make_unique<zelvar_hardware::ZelvarHardwareInterface>(
    [this](const std::string &, const std::vector<std::string> &) -> std::unique_ptr<zelvar_hardware::RobotHandle> {
      return std::make_unique<FakeRobot>(robot);
    },
    [this] {return now.load();}, false);
  ASSERT_EQ(CallbackReturn::SUCCESS, plugin->on_init(info));
  commands = plugin->export_command_interfaces();
  ASSERT_EQ(CallbackReturn::SUCCESS, activate());
  start("position");
  for (auto * r : {first_robot.get(), robot.get()}) {
    r->operational = false;
    r->operational_status = 4;
  }
  for (auto & c : first_commands) {
    c.set_value(0.0);
  }
  set_joint_commands("position", std::vector<double>(7, 0.0));
  log_lines().clear();
  now += kMs;
  ASSERT_EQ(return_type::OK, first->write(rclcpp::Time(), rclcpp::Duration(0, 0)));
  ASSERT_EQ(return_type::OK, write());
  // One throttled message each, in the same cycle, told apart by the logger.
  EXPECT_EQ(1, logged("[ZelvarHardwareInterface.ZelvarArm] Robot not operational (status=Not enabled)"));
  EXPECT_EQ(1, logged("[ZelvarHardwareInterface.SecondArm] Robot not operational (status=Not enabled)"));
  first_commands.clear();
  first.reset();
  plugin.reset();
  std::system(("rm -rf '" + second_dir + "'").c_str());
}

TEST_F(Stops, TheCycleNeverWaitsOnTheRobot)
{
  threaded_worker = true;
  ready("");
  // Outputs that the robot does not acknowledge: the worker waits in the call, the cycles go on.
  const auto held = hold_call("SetDigitalOutputs");
  command("Tavin4-000123_gpio/digital_output_1").set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  held->wait_until_asked();
  // A thousand cycles while the call hangs: run on a thread of their own, so that a cycle that waits fails the
  // test instead of hanging it (the limit is far beyond what a loaded machine needs).
  auto cycles = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) {
          command("Tavin4-000123_gpio/digital_output_1").set_value(i % 2);
          if (cycle() != return_type::OK) {
            return false;
          }
        }
        return true;
      });
  const bool done = cycles.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held->release();
  ASSERT_TRUE(done);
  EXPECT_TRUE(cycles.get());
  plugin.reset();
  std::lock_guard<std::recursive_mutex> lock(robot->mutex);
  robot->fail = nullptr;
}

TEST_F(Stops, FailedReactivationKeepsTheStopAskedForEarlier)
{
  ready("position");
  ASSERT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
  // An emergency stop fails the cycle; the stop that on_error asks for waits for the robot.
  kSituations[0].stop(*robot);
  EXPECT_EQ(CallbackReturn::SUCCESS, plugin->on_error(rclcpp_lifecycle::State()));
  run(3000);
  // The operator tries to activate too early: the robot still refuses to be enabled.
  EXPECT_EQ(CallbackReturn::ERROR, activate());
  EXPECT_EQ(1, logged("Could not enable robot."));
  // Released and enabled from the pendant: the earlier stop is carried out now.
  {
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->fail = nullptr;
    robot->operational = true;
    robot->operational_status = 1;
    robot->calls.clear();
  }
  run(3000);
  EXPECT_EQ((std::vector<std::string>{"Stop"}), robot->calls);
  EXPECT_EQ(Mode::IDLE, robot->mode);
}

TEST_F(Stops, DeactivationBehindAnUnansweredOutputCallSendsTheStopFirst)
{
  threaded_worker = true;
  ready("position");
  const auto wait_until = [&](const std::function<bool()> & condition) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        {
          std::lock_guard<std::recursive_mutex> lock(robot->mutex);
          if (condition()) {
            return true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    };
  ASSERT_TRUE(wait_until([&] {return robot->mode == Mode::NRT_JOINT_POSITION;}));
  // An output call the robot does not answer.
  {
    std::lock_guard<std::recursive_mutex> lock(robot->mutex);
    robot->calls.clear();
  }
  const auto held = hold_call("SetDigitalOutputs");
  command("Tavin4-000123_gpio/digital_output_1").set_value(1.0);
  ASSERT_EQ(return_type::OK, cycle());
  held->wait_until_asked();
  // A switch queued behind it (the position controller replaced by a velocity one), then the controller manager
  // deactivates the hardware.
  start("velocity", "position");
  log_lines().clear();
  const auto asked_to_stop = std::chrono::steady_clock::now();
  auto deactivation = std::async(std::launch::async, [&] {
        return plugin->on_deactivate(rclcpp_lifecycle::State());
      });
  // It waits about its one second for the call under way, not for the robot's answer (the rest is room).
  const bool returned = deactivation.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_to_stop).count();
  held->release();
  ASSERT_TRUE(returned);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(CallbackReturn::SUCCESS, deactivation.get());
  EXPECT_EQ(0, logged("System successfully stopped!"));
  EXPECT_EQ(1, logged("The robot could not be stopped"));
  // The Stop is the worker's next call: nothing queued before it goes out, and nothing after it.
  ASSERT_TRUE(wait_until([&] {return robot->count("Stop") == 1;}));
  plugin.reset();
  std::lock_guard<std::recursive_mutex> lock(robot->mutex);
  robot->fail = nullptr;
  EXPECT_EQ((std::vector<std::string>{"SetDigitalOutputs", "Stop"}), robot->calls);
  EXPECT_EQ(Mode::IDLE, robot->mode);
}

}  // namespace
