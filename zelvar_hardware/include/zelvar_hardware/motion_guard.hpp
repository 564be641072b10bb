// When joint commands may reach the robot again after it stopped by itself or was taken over.
//
// An arm that stopped (emergency stop, fault, disable from outside, a lost robot, a deactivation, a MoveL in
// between) never moves again by itself: while the guard is closed nothing is sent, and it opens only on a
// deliberate act, commands that sit on where the arm stands or a new claim:
//   - position: after a stop, every command within kPositionRestBand of the measured position (a command held
//     from before the stop, even a close one, is not taken up); after a new claim, every command within
//     kPositionResumeBand (one step of the send gate: a controller just started, or a trajectory from the current
//     pose);
//   - velocity: every commanded velocity zero;
//   - effort: never from the commands; only a new claim of the effort interfaces opens it (a torque cannot be
//     checked against the arm's pose).
#pragma once

#include <cstddef>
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
  static constexpr double kVelocityResumeBand = 1e-6;

  bool closed() const {return closed_;}
  // The robot stopped or left its mode, or the component is activated again: hold every command back.
  void close() {closed_ = stopped_ = true;}
  // A new claim: the commands must ask for no jump from where the arm stands (one gate step), though it did not
  // stop.
  void require_no_jump() {closed_ = true; stopped_ = false;}
  // A new claim of the effort interfaces: motion may start from the commands as they are.
  void open() {closed_ = stopped_ = false;}
  // Closed by a stop or an activation (not by a claim).
  bool stopped() const {return stopped_;}

  // Opens the guard when the commands (robot joint order, like measured) ask for no jump; true when open.
  bool try_open(JointCommandKind kind, const std::vector<double> & commands, const std::vector<double> & measured);

  // Largest |command - measured| (position) or |command| (velocity) of the last try_open; NaN for a value that is
  // not finite.
  double last_gap() const {return last_gap_;}

private:
  bool closed_ = true;
  bool stopped_ = false;
  double last_gap_ = 0.0;
};

// The text of what a closed guard waits for, per kind, after a stop or after a claim.
const char * resume_condition(JointCommandKind kind, bool stopped);

}  // namespace zelvar_hardware
