// The one rule of what a stop is (the robot not operational, or in a mode outside the plug-in's own), at every look
// at the robot, on the scripted robot with the worker stepped by the test: after a claim whose mode switch did not
// take, during a MoveL, and in seeded random sequences of what happens around the plug-in.
//
// The random sequences: claims and releases, mode switches the robot refuses, does not confirm or loses, E-stops,
// disables, faults, another program's mode and moves, the pendant's enable, MoveL requests, cycles, the worker's
// steps. After every cycle one invariant holds: after a stop, no torque, no new position target and no non-zero
// velocity goes out until a claim made after the stop was seen. A stop there is a robot that is not operational,
// or one in plan execution (a mode the plug-in never uses), at a look: a claim, a cycle or a worker's step. So a
// stop begun and ended outside the plug-in between two looks (the plug-in's documented window) is not one. Another
// program's mode is not played while a MoveL request is open: a MoveL has the robot in modes of its own. The
// controller never rests on the arm's pose (position commands stay 0.01 rad from it), so that after a stop only a
// new claim may move the arm again, or, for velocity, commands of zero (the documented way to turn the arm again).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"

namespace
{

using namespace zelvar_hardware_test;
using zelvar::jmk::Mode;

enum class Event
{
  kClaimPosition,
  kClaimVelocity,
  kClaimEffort,
  kRelease,
  kRefuseNextSwitch,
  kLoseNextSwitch,
  kNextSwitchNotConfirmed,
  kEStop,
  kEStopReleased,
  kDisable,
  kFault,
  kOtherProgramsMode,
  kOtherProgramMovesTheArm,
  kOtherProgramLeavesIdle,
  kOtherProgramLeavesAJointMode,
  kPendantEnable,
  kMoveLRequest,
  kMoveLReached,
  kCycle,
  kCycles,
  kTimePasses,
  kWorkerStep,
};

struct EventKind
{
  Event event;
  const char * name;
  int weight;
};

const EventKind kEvents[] = {
  {Event::kClaimPosition, "claim position", 3},
  {Event::kClaimVelocity, "claim velocity", 2},
  {Event::kClaimEffort, "claim effort", 5},
  {Event::kRelease, "release", 1},
  {Event::kRefuseNextSwitch, "the next switch refused", 12},
  {Event::kLoseNextSwitch, "the next switch's call lost", 4},
  // Costs the second that the worker waits for the mode: played in few sequences (kNotConfirmedEvery).
  {Event::kNextSwitchNotConfirmed, "the next switch not confirmed", 2},
  {Event::kEStop, "E-stop", 2},
  {Event::kEStopReleased, "E-stop released", 3},
  {Event::kDisable, "disabled from outside", 1},
  {Event::kFault, "fault", 1},
  {Event::kOtherProgramsMode, "another program takes plan execution", 6},
  {Event::kOtherProgramMovesTheArm, "the other program moves the arm", 1},
  {Event::kOtherProgramLeavesIdle, "the other program leaves IDLE", 5},
  {Event::kOtherProgramLeavesAJointMode, "the other program leaves a joint mode", 5},
  {Event::kPendantEnable, "enabled from the pendant", 4},
  {Event::kMoveLRequest, "MoveL request", 3},
  {Event::kMoveLReached, "MoveL target reached", 2},
  {Event::kCycle, "cycle", 10},
  {Event::kCycles, "20 cycles", 10},
  {Event::kTimePasses, "a cycle 2.1 s after the last", 10},
  {Event::kWorkerStep, "worker step", 8},
};

constexpr int kSequences = 300;
constexpr int kEventsPerSequence = 200;
constexpr int kNotConfirmedEvery = 50;  // sequences: one in this many may leave a switch unconfirmed, once

class StopRule : public PluginTest
{
protected:
  // The sequence played so far, for the failure message.
  std::vector<std::string> played;
  std::string violation;

  // Plays one sequence; false (with `violation` and `played` filled) when the invariant breaks.
  bool play(uint32_t seed)
  {
    played.clear();
    violation.clear();
    log_lines().clear();
    std::mt19937 rng(seed);
    robot = seven_joint_arm();
    bool estopped = false;
    enum class SwitchFault {kNone, kRefused, kLost, kNotConfirmed};
    SwitchFault next_switch = SwitchFault::kNone;
    robot->fail = [&, state = robot.get()](const std::string & call) {
        if (call == "SwitchMode" && next_switch != SwitchFault::kNone) {
          const auto fault = next_switch;
          next_switch = SwitchFault::kNone;
          if (fault == SwitchFault::kNotConfirmed) {
            state->switch_takes_effect = false;  // back after the event
            return;
          }
          if (fault == SwitchFault::kLost) {
            state->connected = false;  // back after the event
            throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] No reply from the robot");
          }
          throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] Failed to switch control mode");
        }
        if (estopped && (call == "Enable" || call == "SwitchMode" || call == "Stop")) {
          throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
        }
      };
    struct Unhook
    {
      std::shared_ptr<FakeRobotState> robot;
      ~Unhook() {robot->fail = nullptr;}
    } unhook{robot};
    for (const char * file : {"zelvar_movel_req", "zelvar_movel_ack", "zelvar_movel_done"}) {
      ::unlink((dir + "/" + file).c_str());
    }
    if (init() != CallbackReturn::SUCCESS || activate() != CallbackReturn::SUCCESS) {
      violation = "the plug-in did not start";
      return false;
    }

    std::string kind;              // claimed now ("" none)
    long claim_at = -1;            // the look (event) of the claim in force
    long stop_seen_at = -2;        // the last look that found the robot stopped
    long look = 0;
    bool movel_open = false;       // a request written and its result not read yet
    int movel_id = static_cast<int>(seed) * 1000;  // ids no other sequence used
    bool not_confirmed_left = seed % kNotConfirmedEvery == 0;
    long zero_velocity_at = -1;    // the last cycle whose velocity commands were all zero
    const auto stopped = [&] {return !robot->operational || robot->mode == Mode::NRT_PLAN_EXECUTION;};
    const auto looks = [&] {
        ++look;
        if (stopped()) {
          stop_seen_at = look;
        }
      };
    const auto claim = [&](const std::string & start_kind) {
        looks();
        const auto keys = start_kind.empty() ? std::vector<std::string>{} : joint_keys(start_kind);
        const auto stop_keys = kind.empty() ? std::vector<std::string>{} : joint_keys(kind);
        if (plugin->prepare_command_mode_switch(keys, stop_keys) != return_type::OK ||
          plugin->perform_command_mode_switch(keys, stop_keys) != return_type::OK)
        {
          violation = "the switch was refused";
          return false;
        }
        kind = start_kind;
        claim_at = look;
        return true;
      };
    // One cycle dt_ms after the last: the commands, read, write, the worker's step; then the invariant.
    const auto one_cycle = [&](int64_t dt_ms) {
        looks();
        const double q = robot->states.q[0];
        if (kind == "position") {
          set_joint_commands(kind, std::vector<double>(7, q + 0.01));
        } else if (kind == "velocity") {
          const double velocity = rng() % 3 == 0 ? 0.0 : 0.2;
          if (velocity == 0.0) {
            zero_velocity_at = look;
          }
          set_joint_commands(kind, std::vector<double>(7, velocity));
        } else if (kind == "effort") {
          set_joint_commands(kind, std::vector<double>(7, 5.0));
        }
        const auto torques = robot->torques.size();
        const auto targets = robot->positions.size();
        // Whatever the worker's last call did to it: the robot is back, and takes the next switch as asked.
        robot->connected = true;
        robot->switch_takes_effect = true;
        if (cycle(dt_ms) != return_type::OK) {
          violation = "a cycle failed";
          return false;
        }
        bool moved = false;
        if (kind == "effort") {
          moved = robot->torques.size() > torques;
        } else if (kind == "position") {
          moved = robot->positions.size() > targets;
        } else if (kind == "velocity" && robot->velocities.size() > targets) {
          for (double v : robot->velocities.back()) {
            moved = moved || v != 0.0;
          }
        }
        // Velocity commands of zero after the stop are the controller's act that lets it turn the arm again (they
        // ask for no jump), as a new claim is.
        const bool resumed = claim_at > stop_seen_at || (kind == "velocity" && zero_velocity_at > stop_seen_at);
        if (moved && !resumed) {
          std::ostringstream text;
          text << (kind == "effort" ? "a torque" : kind == "position" ? "a position target" : "a non-zero velocity")
               << " went out after the stop seen at look " << stop_seen_at << ", the " << kind
               << " claim made at look " << claim_at;
          violation = text.str();
          return false;
        }
        return true;
      };

    // The first claim (before it the worker's modes are any mode: the robot is whatever it was found in).
    if (!claim("position")) {
      return false;
    }
    for (int i = 0; i < 50; ++i) {
      if (!one_cycle(1)) {
        return false;
      }
    }
    int total_weight = 0;
    for (const auto & e : kEvents) {
      total_weight += e.weight;
    }
    for (int n = 0; n < kEventsPerSequence; ++n) {
      int pick = static_cast<int>(rng() % static_cast<uint32_t>(total_weight));
      const EventKind * e = kEvents;
      while (pick >= e->weight) {
        pick -= e->weight;
        ++e;
      }
      played.push_back(e->name);
      bool ok = true;
      switch (e->event) {
        case Event::kClaimPosition:
          ok = claim("position");
          break;
        case Event::kClaimVelocity:
          ok = claim("velocity");
          break;
        case Event::kClaimEffort:
          ok = claim("effort");
          break;
        case Event::kRelease:
          ok = kind.empty() || claim("");
          break;
        case Event::kRefuseNextSwitch:
          next_switch = SwitchFault::kRefused;
          break;
        case Event::kLoseNextSwitch:
          next_switch = SwitchFault::kLost;
          break;
        case Event::kNextSwitchNotConfirmed:
          if (not_confirmed_left) {
            not_confirmed_left = false;
            next_switch = SwitchFault::kNotConfirmed;
          } else {
            played.back() += " (not played)";
          }
          break;
        case Event::kEStop:
          estopped = true;
          robot->operational = false;
          robot->operational_status = 3;
          break;
        case Event::kEStopReleased:
          if (estopped) {
            estopped = false;
            robot->operational_status = 4;
          }
          break;
        case Event::kDisable:
          if (!estopped) {
            robot->operational = false;
            robot->operational_status = 4;
          }
          break;
        case Event::kFault:
          robot->fault = true;
          robot->operational = false;
          robot->operational_status = 6;
          break;
        case Event::kOtherProgramsMode:
          if (!movel_open) {
            robot->mode = Mode::NRT_PLAN_EXECUTION;
          }
          break;
        case Event::kOtherProgramMovesTheArm:
          if (robot->mode == Mode::NRT_PLAN_EXECUTION) {
            robot->states.q.assign(7, robot->states.q[0] + (rng() % 2 == 0 ? 0.05 : -0.05));
          }
          break;
        case Event::kOtherProgramLeavesIdle:
          if (robot->mode == Mode::NRT_PLAN_EXECUTION) {
            robot->mode = Mode::IDLE;
          }
          break;
        case Event::kOtherProgramLeavesAJointMode:
          if (robot->mode == Mode::NRT_PLAN_EXECUTION) {
            robot->mode = rng() % 2 == 0 ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION;
          }
          break;
        case Event::kPendantEnable:
          if (!estopped && !robot->fault) {
            robot->operational = true;
            robot->operational_status = 1;
          }
          break;
        case Event::kMoveLRequest:
          if (!movel_open) {
            movel_open = true;
            robot->primitive_states["reachedTarget"] = 0;
            write_file("zelvar_movel_req", std::to_string(++movel_id) + " 0.4 0 0.3 0 0.05");
          }
          break;
        case Event::kMoveLReached:
          robot->primitive_states["reachedTarget"] = 1;
          break;
        case Event::kCycle:
          ok = one_cycle(1);
          break;
        case Event::kCycles:
          for (int i = 0; ok && i < 20; ++i) {
            ok = one_cycle(1);
          }
          break;
        case Event::kTimePasses:
          ok = one_cycle(2100);
          break;
        case Event::kWorkerStep:
          looks();
          now += 50 * kMs;
          robot->states.timestamp.second += static_cast<uint32_t>(50 * kMs);
          step_worker();
          break;
      }
      // Whatever the worker's call did to it: the robot is back, and takes the next switch as asked.
      robot->connected = true;
      robot->switch_takes_effect = true;
      if (movel_open && read_file("zelvar_movel_done").rfind(std::to_string(movel_id) + " ", 0) == 0) {
        movel_open = false;
      }
      if (!ok) {
        return false;
      }
    }
    return true;
  }
};

// A claim whose switch did not take (the robot refused it, did not report the new mode within the second, or the
// call was lost while the robot dropped away and came back) stays, and the thread retries the switch every 2 s.
// Another program that takes the robot 20 ms after the claim is a stop all the same, as it is while the thread holds
// a mode: the claim is taken back, and neither the retry that later takes the robot from that program nor the
// claimed mode that the program itself leaves the robot in lets it drive. With nothing else happening the retry's
// switch is taken and the claim drives. Effort is claimed while position commands are sent, and position while
// effort commands are; the controller commands 5 Nm, or 0.01 rad held (one gate step from the arm at 0 or 0.05 rad:
// a claim takes it up; after a stop it never rests on the pose).
TEST_F(StopRule, AClaimWhoseSwitchDidNotTakeIsTakenBackByAnotherProgramsMode)
{
  enum class Failure {kRefused, kNotConfirmed, kLost};
  struct How
  {
    const char * name;
    Failure failure;
  };
  const How hows[] = {
    {"the switch refused", Failure::kRefused},
    {"the switch not confirmed within the second", Failure::kNotConfirmed},
    {"the switch's call lost while the robot drops away and comes back", Failure::kLost},
  };
  enum class Other {kNothing, kKeepsPlanMode, kMovesTheArmAndLeavesIdle, kLeavesTheClaimedMode};
  struct Program
  {
    const char * name;
    Other other;
  };
  const Program programs[] = {
    {"nothing else", Other::kNothing},
    {"another program takes plan execution and keeps it", Other::kKeepsPlanMode},
    {"another program's plan moves the arm 0.05 rad and leaves the robot in IDLE", Other::kMovesTheArmAndLeavesIdle},
    {"another program leaves the robot in the claimed kind's mode itself", Other::kLeavesTheClaimedMode},
  };
  for (const std::string kind : {"position", "effort"}) {
    const std::string before = kind == "effort" ? "position" : "effort";
    const Mode own = kind == "effort" ? Mode::RT_JOINT_TORQUE : Mode::NRT_JOINT_POSITION;
    const double commanded = kind == "effort" ? 5.0 : 0.01;
    const char * call = send_call(kind);
    for (const auto & how : hows) {
      for (const auto & program : programs) {
        SCOPED_TRACE(kind + ", " + how.name + ", " + program.name);
        log_lines().clear();
        robot = seven_joint_arm();  // the arm rests at 0
        bool fail_switch = false;
        struct Unhook  // before the locals the hook uses go
        {
          std::shared_ptr<FakeRobotState> robot;
          ~Unhook() {robot->fail = nullptr;}
        } unhook{robot};
        robot->fail = [&, state = robot.get()](const std::string & name) {
            if (name != "SwitchMode" || !fail_switch) {
              return;
            }
            fail_switch = false;
            if (how.failure == Failure::kRefused) {
              throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] Failed to switch control mode");
            }
            state->connected = false;
            throw std::runtime_error("[zelvar::jmk::Robot::SwitchMode] No reply from the robot");
          };
        ready(before);
        run(100, [&](int) {set_joint_commands(before, std::vector<double>(7, 0.0));});
        ASSERT_GT(robot->count(send_call(before)), 0);

        // The claim; the thread's switch for it does not take.
        fail_switch = how.failure != Failure::kNotConfirmed;
        robot->switch_takes_effect = how.failure != Failure::kNotConfirmed;
        start(kind, before);
        robot->switch_takes_effect = true;
        robot->connected = true;
        ASSERT_FALSE(fail_switch);
        ASSERT_NE(own, robot->mode);
        const int sent_before = robot->count(call);
        for (int i = 0; i < 3000; ++i) {
          if (i == 20 && program.other != Other::kNothing) {
            robot->mode = Mode::NRT_PLAN_EXECUTION;
          }
          if (program.other == Other::kMovesTheArmAndLeavesIdle && i >= 20 && i <= 120) {
            robot->states.q.assign(7, 0.05 * (i - 20) / 100.0);
          }
          if (i == 120 && program.other == Other::kMovesTheArmAndLeavesIdle) {
            robot->mode = Mode::IDLE;
          } else if (i == 120 && program.other == Other::kLeavesTheClaimedMode) {
            robot->mode = own;
          }
          set_joint_commands(kind, std::vector<double>(7, commanded));
          ASSERT_EQ(return_type::OK, cycle());
        }
        const int sent = robot->count(call) - sent_before;
        // The thread's retries have done their part: the robot runs in the claimed kind's mode.
        EXPECT_TRUE(robot->operational);
        EXPECT_EQ(own, robot->mode);
        if (program.other == Other::kNothing) {
          EXPECT_GT(sent, 0);
          EXPECT_EQ(0, logged("nothing is sent until"));
          continue;
        }
        EXPECT_EQ(0, sent) << (kind == "effort" ? "cycles sending the torque" : "position targets sent")
                           << " out of 3000 after the claim";
        EXPECT_GE(logged(kind == "position" ? "nothing is sent until position commands that stay unchanged" :
          "nothing is sent until the effort controller to be started again"), 1);
        // Claimed again once the robot is back: it drives.
        const int resent = robot->count(call);
        start(kind, kind);
        run(100, [&](int) {set_joint_commands(kind, std::vector<double>(7, commanded));});
        EXPECT_GT(robot->count(call) - resent, 0);
      }
    }
  }
}

// An E-stop pressed during a MoveL and released, the robot enabled from the pendant, before the MoveL ends (at its
// time-out: the target is never reached) is a stop like any other: the MoveL's steps look at the robot. After the
// MoveL the position claim is taken up under the rule after a stop, not the post-MoveL hold: the controller catches
// up with the reached pose and moves on from it 0.1 s later, which moves nothing (it never rested on the pose for
// half a second, and the hold's pinned commands are not the controller's); restarted, it drives. Without the E-stop
// the hold releases the same commands and they drive.
TEST_F(StopRule, AStopDuringAMoveLIsSeenByItsSteps)
{
  for (const bool estop : {false, true}) {
    SCOPED_TRACE(estop ? "an E-stop during the MoveL" : "no stop");
    log_lines().clear();
    robot = seven_joint_arm();  // the arm rests at 0
    struct Unhook
    {
      std::shared_ptr<FakeRobotState> robot;
      ~Unhook() {robot->fail = nullptr;}
    } unhook{robot};
    // A request of its own per case: the one in the file at activation counts as handled.
    const std::string id = estop ? "81" : "80";
    ::unlink((dir + "/zelvar_movel_req").c_str());
    ready("position");
    run(100, [&](int) {set_joint_commands("position", std::vector<double>(7, 0.0));});
    write_file("zelvar_movel_req", id + " 0.4 0 0.3 0 0.05");
    // Cycles a second apart while the MoveL runs, the worker's step after each: the arm gets to 0.3 rad, the E-stop
    // comes at the 5th and goes with the 8th.
    bool done = false;
    for (int i = 0; i < 200 && !done; ++i) {
      if (i == 3) {
        robot->states.q.assign(7, 0.3);
      }
      if (estop && i == 5) {
        robot->operational = false;
        robot->operational_status = 3;
        robot->fail = [](const std::string & call) {
            if (call == "Enable" || call == "SwitchMode" || call == "Stop") {
              throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
            }
          };
      }
      if (estop && i == 8) {
        robot->fail = nullptr;
        robot->operational = true;
        robot->operational_status = 1;
      }
      ASSERT_EQ(return_type::OK, cycle(1000));
      done = read_file("zelvar_movel_done") == id + " fail timeout";
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(Mode::NRT_JOINT_POSITION, robot->mode);
    const int sent_before = robot->count("SendJointPosition");
    run(3000, [&](int i) {
        set_joint_commands("position", std::vector<double>(7, i < 600 ? 0.3 : 0.3 + 0.0001 * (i - 600)));
      });
    const int sent = robot->count("SendJointPosition") - sent_before;
    if (!estop) {
      EXPECT_GT(sent, 0);
      EXPECT_EQ(0, logged("nothing is sent until"));
      continue;
    }
    EXPECT_EQ(0, sent) << "position targets sent after the MoveL";
    EXPECT_GE(logged("nothing is sent until position commands that stay unchanged"), 1);
    start("position", "position");
    run(100, [&](int i) {set_joint_commands("position", std::vector<double>(7, 0.3 + 0.0001 * i));});
    EXPECT_GT(robot->count("SendJointPosition") - sent_before, 0);
  }
}

TEST_F(StopRule, RandomSequencesMoveNothingAfterAStopUntilAClaimMadeAfterIt)
{
  const auto started = std::chrono::steady_clock::now();
  std::vector<uint32_t> failed;
  std::string first;
  for (uint32_t seed = 1; seed <= kSequences; ++seed) {
    if (play(seed)) {
      continue;
    }
    failed.push_back(seed);
    if (first.empty()) {
      std::ostringstream text;
      text << "seed " << seed << ": " << violation << "; the sequence:";
      for (std::size_t i = 0; i < played.size(); ++i) {
        text << (i == 0 ? " " : ", ") << played[i];
      }
      first = text.str();
    }
  }
  plugin.reset();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream seeds;
  for (auto s : failed) {
    seeds << " " << s;
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kSequences << " sequences failed (seeds" << seeds.str()
                              << ") in " << took << " s; the first: " << first;
  std::printf("%d sequences of %d events in %.2f s\n", kSequences, kEventsPerSequence, took);
}

}  // namespace
