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
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelvar_hardware/command_mode_switch.hpp"

namespace zelvar_hardware
{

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

  bool closed() const {return closed_;}
  // The robot stopped or left its mode, or the component is activated again: hold every command back.
  void close() {closed_ = stopped_ = true; resting_ = false;}
  // A new claim: the commands must ask for no jump from where the arm stands (one gate step), though it did not
  // stop.
  void require_no_jump() {closed_ = true; stopped_ = false; resting_ = false;}
  // A new claim of the effort interfaces: motion may start from the commands as they are.
  void open() {closed_ = stopped_ = resting_ = false;}
  // Closed by a stop or an activation (not by a claim).
  bool stopped() const {return stopped_;}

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
