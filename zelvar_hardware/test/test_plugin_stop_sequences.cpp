// Seeded random sequences of what happens around the plug-in (claims and releases, mode switches the robot refuses,
// does not confirm or loses, E-stops, disables, faults, another program's mode and moves, the pendant's enable,
// MoveL requests, cycles, the worker's steps), played on the scripted robot with the worker stepped by the test.
// After every cycle one invariant holds: after a stop, no torque, no new position target and no non-zero velocity
// goes out until a claim made after the stop was seen.
//
// A stop here is a robot that is not operational, or one in plan execution (a mode the plug-in never uses), at a
// look: a claim, a cycle or a worker's step. So a stop begun and ended outside the plug-in between two looks (the
// plug-in's documented window) is not one. Another program's mode is not played while a MoveL request is open: a
// MoveL has the robot in modes of its own. The controller never rests on the arm's pose (position commands stay
// 0.01 rad from it), so that after a stop only a new claim may move the arm again, or, for velocity, commands of
// zero (the documented way to turn the arm again).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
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

class StopSequences : public PluginTest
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

TEST_F(StopSequences, NothingMovesAfterAStopUntilAClaimMadeAfterIt)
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
