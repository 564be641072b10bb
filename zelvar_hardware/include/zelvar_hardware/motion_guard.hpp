// When joint commands may reach the robot again after it stopped by itself or was taken over.
//
// An arm that stopped (emergency stop, fault, disable from outside, a lost robot, a deactivation, a MoveL in
// between) never moves again by itself: while the guard is closed nothing is sent, and it opens only on a
// deliberate act, commands that rest on where the arm stands or a new claim:
//   - position: after a stop, commands that stay within kPositionRestBand of the measured position and unchanged
//     for kPositionRestNs, check after check (a trajectory still running from before passes the arm's pose and
//     never rests on it; one that ends there rests, and the send path then starts settled on it, so that it never
//     moves the arm by itself); after a new claim, every command within kPositionResumeBand (one step of the send
//     gate: a controller just started, or a trajectory from the current pose);
//   - velocity: every commanded velocity zero;
//   - effort: never from the commands; only a new claim of the effort interfaces opens it (a torque cannot be
//     checked against the arm's pose).
//
// Position after a stop, by what the controller does (band: kPositionRestBand around the measured pose):
//   | command                                        | guard                                           |
//   |------------------------------------------------|-------------------------------------------------|
//   | held still in the band                         | opens kPositionRestNs after its first check     |
//   | held still outside the band                    | stays closed                                    |
//   | moving through the band (a running trajectory) | stays closed: every change starts the rest anew |
//   | moving, then still in the band                 | opens kPositionRestNs after it stopped changing |
//   | still in the band, then moving before the end  | stays closed                                    |
//   | the robot stops again (close)                  | the rest starts anew                            |
//
// What a stop is: one rule, stop_seen below, applied at every look at the robot: the claim's (when a controller
// claims joint command interfaces), the worker's take-up of that claim, every step of the worker while a claim is
// open (holding its mode, switching, retrying a switch that was refused or not taken in time, a MoveL's steps) and
// the cycle's. A stop is a robot that is not operational, or one that is operational in a mode outside the worker's
// own modes: the modes the robot may be in by the worker's doing.
//   | the worker                                                 | its own modes                                   |
//   |------------------------------------------------------------|-------------------------------------------------|
//   | holds the robot in the claimed kind's mode (seen in it     | that mode alone (the cycle narrows to it as     |
//   |   since it switched it there), or brings it back to it     |   soon as it has seen the robot in it since the |
//   |   after a stop                                             |   claim, an activation or a MoveL)              |
//   | holds none: in its switch for a claim, after a switch that | the mode it last brought the robot to, the one  |
//   |   was refused, not taken within a second or lost, after a  |   it switches to, and IDLE (the way through a   |
//   |   release, in a call of another kind meanwhile             |   switch, and where a release ends)             |
//   | runs a MoveL; before its first claim                       | every mode: only a robot that is not            |
//   |                                                            |   operational is stopped                        |
//
// Who sees a stop: the cycle in every cycle of a claimed kind (look), before it looks at the commands; the worker
// at every step (20 Hz), a MoveL's steps included, and it is the one that enables the robot, clears its fault or
// switches it back. Every stop that either of them sees closes the guard before any of those calls:
//   | the stop                                                  | the guard                                        |
//   |-----------------------------------------------------------|--------------------------------------------------|
//   | seen by the cycle (or a send the robot refused)           | closed by that cycle                             |
//   | seen only by the worker, which would enable, clear or     | closed by the cycle's next look: the worker      |
//   | switch back before a cycle looks (a cycle held up)        | reports it and waits for that before its call    |
//   | commands NaN at the stop (a controller that has not       | closed all the same: the robot is looked at      |
//   | written yet, a claim just made)                           | first, and the worker's report needs no command  |
//   | a mode change that the worker switches back before a      | a stop: closed as above                          |
//   | cycle looks (another program, the teach pendant), also    |                                                  |
//   | while the worker holds no mode (a switch refused, not     |                                                  |
//   | taken in time or lost, and retried every 2 s)             |                                                  |
//   | during a MoveL, the robot enabled again before it ends    | seen by the MoveL's steps and reported: closed   |
//   |   (an E-stop pressed and released, the pendant's enable)  |   by the cycle's first look after the MoveL,     |
//   |                                                           |   before any command (position: the rule after a |
//   |                                                           |   stop, not the post-MoveL hold); the MoveL's    |
//   |                                                           |   own switch back at its end moves nothing       |
//   | begun and ended outside the plug-in between two looks     | not seen: stays as it was                        |
//   |   (stopped and enabled again from the pendant)            |                                                  |
//
// A new claim is a person's act after what came before it. Which stops take a claim back (k: the claim):
//   | the stop                                                   | the claim                                       |
//   |------------------------------------------------------------|-------------------------------------------------|
//   | reported by the worker before k, ended at k (the robot     | stays: the report is passed, the guard is not   |
//   |   operational and in its mode when k looked, after it took |   closed for it (the worker reports again if it |
//   |   the reports)                                             |   finds the robot stopped once more)            |
//   | under way at k (a stop by the rule when k looked), whoever | taken back by k itself, whatever the worker     |
//   |   restores the robot afterwards, however soon              |   holds or is doing                             |
//   | after k, seen at any later look                            | taken back, before the worker restores          |
//   | a mode change by another program at k (before or after k   | taken back: the worker looks before it switches |
//   |   looked) or before the worker took k's switch (while it   |   for k as k does, reports it and leaves the    |
//   |   was in an earlier call)                                  |   robot in that mode until a cycle closed the   |
//   |                                                            |   guard for it                                  |
//   | none (no stop by the rule at k, at the worker's take-up or | stays, whatever the worker holds or is doing    |
//   |   at any later look)                                       |                                                 |
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelvar_hardware/command_mode_switch.hpp"

namespace zelvar_hardware
{

// A set of robot modes, one bit each (the values of zelvar::jmk::Mode).
constexpr uint32_t mode_bit(int mode)
{
  return mode >= 0 && mode < 32 ? uint32_t{1} << mode : 0;
}
constexpr uint32_t kAnyMode = ~uint32_t{0};

// The one rule of what a stop is (see the table above): the robot not operational, or operational in a mode
// outside `own`, the worker's own modes at this look.
constexpr bool stop_seen(bool operational, int mode, uint32_t own)
{
  return !operational || (own & mode_bit(mode)) == 0;
}

class MotionGuard;

// A stop that the worker saw, handed to the control cycle without a lock: the worker reports each look at which it
// finds the robot stopped, and the cycle's next look closes the guard for it. The cycle never waits; the worker
// enables, clears or switches back only once the cycle has closed the guard for a report of an earlier look and
// kept it closed since (a guard opened meanwhile asks for a report anew).
class StopHandOff
{
public:
  // Worker: the robot is stopped now. True when the guard was closed for this stop's report of an earlier look and
  // has stayed closed: only then may the robot be enabled, cleared or switched back.
  bool stopped()
  {
    const bool held = last_report_ != 0 && held_for_.load(std::memory_order_acquire) >= last_report_;
    last_report_ = reported_.fetch_add(1, std::memory_order_acq_rel) + 1;
    return held;
  }
  // Worker: the robot runs in its mode, or a claim or an activation begins anew: the next stop is reported anew.
  void running() {last_report_ = 0;}

private:
  friend class MotionGuard;
  std::atomic<uint64_t> reported_{0};  // the worker's reports, counted
  std::atomic<uint64_t> held_for_{0};  // the last report the guard was closed for; 0 once it opened since
  uint64_t last_report_ = 0;           // the worker's own: its report at its last look at this stop
  uint64_t honoured_ = 0;              // the cycle's own: the last report it closed the guard for, or that a claim
                                       // made once the robot ran again passed
};

class MotionGuard
{
public:
  // The position send gate's largest look-ahead: a target this close to the arm is one step of the gate.
  static constexpr double kPositionResumeBand = 0.07;
  // The send gate's settle distance: a command this close to the arm asks it to stay where it stands.
  static constexpr double kPositionRestBand = 0.0045;
  // How long a position command must rest in that band after a stop: the send gate's settle time (500 steps of
  // 1 ms).
  static constexpr int64_t kPositionRestNs = 500'000'000;
  // A command that moved less than this since the rest began is unchanged (the send gate's own measure).
  static constexpr double kUnchangedBand = 1e-9;
  static constexpr double kVelocityResumeBand = 1e-6;

  // The worker's reports this guard follows (none: a guard without a worker).
  void follow(StopHandOff * stops) {stops_ = stops;}

  bool closed() const {return closed_;}
  // The robot stopped or left its mode, or the component is activated again: hold every command back.
  void close() {closed_ = stopped_ = true; resting_ = false;}
  // The worker's reports so far: a claim takes them before it looks at the robot (claim_ended).
  uint64_t reports() const {return stops_ != nullptr ? stops_->reported_.load(std::memory_order_acquire) : 0;}
  // What a claim passes on: the worker's reports up to `reports` were of a stop that had ended when the claim was
  // made, if the claim, looking after it took them, found the robot operational and in its mode. Those reports no
  // longer close the guard; a stop still under way at the claim (the robot found stopped or out of its mode) or
  // one after it does.
  static uint64_t claim_ended(uint64_t reports, bool robot_running) {return robot_running ? reports : 0;}
  // A new claim: the commands must ask for no jump from where the arm stands (one gate step), though it did not
  // stop. `ended`: what claim_ended found.
  void require_no_jump(uint64_t ended = 0)
  {
    closed_ = true; stopped_ = false; resting_ = false; unheld(); passed(ended);
  }
  // A new claim of the effort interfaces: motion may start from the commands as they are.
  void open(uint64_t ended = 0) {closed_ = stopped_ = resting_ = false; unheld(); passed(ended);}
  // Closed by a stop or an activation (not by a claim).
  bool stopped() const {return stopped_;}
  // A claim, an activation or a MoveL: the robot is not in the claimed kind's mode yet; until it was, the worker's
  // own modes say what a stop is.
  void expect_mode_switch() {mode_reached_ = false;}

  // The cycle's look at the robot, first in every cycle of a claimed kind and before the commands: a stop that the
  // worker reported, or one by the rule (stop_seen) closes the guard. `worker_modes`: the worker's own modes now;
  // once the robot was seen in `needed` since the claim, activation or MoveL, that mode alone is its own. True when
  // the robot can take commands now (the guard itself may still be closed).
  bool look(bool operational, int mode, int needed, uint32_t worker_modes = kAnyMode)
  {
    if (stops_ != nullptr) {
      const uint64_t reported = stops_->reported_.load(std::memory_order_acquire);
      if (reported != stops_->honoured_) {
        close();
        stops_->honoured_ = reported;
        stops_->held_for_.store(reported, std::memory_order_release);
      }
    }
    if (stop_seen(operational, mode, mode_reached_ ? mode_bit(needed) : worker_modes)) {
      close();
      return false;
    }
    mode_reached_ = mode_reached_ || mode == needed;
    return mode == needed;
  }

  // Opens the guard when the commands (robot joint order, like measured) ask for no jump; true when open. now_ns
  // (steady time) times the rest of position commands after a stop. Allocates only when the joint count grows.
  bool try_open(
    JointCommandKind kind, const std::vector<double> & commands, const std::vector<double> & measured,
    int64_t now_ns);

  // Largest |command - measured| (position) or |command| (velocity) of the last try_open; NaN for a value that is
  // not finite.
  double last_gap() const {return last_gap_;}

private:
  bool rested(const std::vector<double> & commands, double gap, int64_t now_ns);
  // The guard no longer holds as after a stop: a stop the worker sees from now on is reported anew.
  void unheld()
  {
    if (stops_ != nullptr) {
      stops_->held_for_.store(0, std::memory_order_release);
    }
  }
  // A claim made once the robot ran again: the reports of the stop before it are done with, without closing the
  // guard (nor telling the worker it was closed for them).
  void passed(uint64_t ended)
  {
    if (stops_ != nullptr && ended > stops_->honoured_) {
      stops_->honoured_ = ended;
    }
  }

  StopHandOff * stops_ = nullptr;
  bool mode_reached_ = false;  // the robot was in the claimed kind's mode since the claim, activation or MoveL
  bool closed_ = true;
  bool stopped_ = false;
  double last_gap_ = 0.0;
  // Position after a stop: the command the rest began with, and when.
  bool resting_ = false;
  int64_t rest_since_ = 0;
  std::vector<double> rest_command_;
};

// The text of what a closed guard waits for, per kind, after a stop or after a claim.
const char * resume_condition(JointCommandKind kind, bool stopped);

}  // namespace zelvar_hardware
