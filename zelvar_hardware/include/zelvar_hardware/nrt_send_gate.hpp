// The position send gate: how often, and with which look-ahead and limits, a joint position command stream becomes
// non-real-time joint targets for the robot.
//
// At most one target per 70 ms; the commanded velocity is estimated from successive sends and a bounded look-ahead
// is added; sending stops while the arm rests on a command that no longer changes. The gate never reads a clock:
// every step is given the time, so tests drive it on a clock of their own.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvar_hardware
{

// One joint target as the robot receives it; vectors in robot joint order.
struct NrtTarget
{
  std::vector<double> positions;
  std::vector<double> velocities;
  std::vector<double> max_vel;
  std::vector<double> max_acc;
  double d_state = 0.0;  // largest |command - measured|
  double d_send = 0.0;   // largest |target - measured|
  double vmax = 0.0;     // largest |velocity estimate|
};

class NrtSendGate
{
public:
  enum class Outcome
  {
    kSettled,    // the arm rests on the settled command: nothing to send
    kRateGated,  // less than 70 ms since the last send
    kSettling,   // the command stopped changing near the arm: the gate settles instead of sending
    kSend,       // send `target`; call sent() once the robot has taken it
  };

  static constexpr int64_t kGatePeriodNs = 70'000'000;

  // The next step starts from the current command with a zero velocity estimate (after a MoveL).
  void request_rearm() {rearm_requested_ = true;}
  // Forgets every earlier send, as at start-up: the next step sends the bare command with zero velocities (after
  // the robot stopped, the history before the stop means nothing).
  void reset() {*this = NrtSendGate();}

  // One position send step. cmd and measured are in robot joint order and of one size. On kSend, target holds the
  // target with its velocities and limits; its vectors are resized to the joint count (capacity is reused).
  Outcome step(
    const std::vector<double> & cmd, const std::vector<double> & measured, bool hold_active, int64_t now_ns,
    NrtTarget & target);

  // The target computed from cmd at now_ns was handed to the robot.
  void sent(const std::vector<double> & cmd, int64_t now_ns);
  // The robot refused the target of the last step: the gate goes back to where it was before that step, so that a
  // refused value (one the robot cannot take) leaves no trace in the velocity estimate of later targets.
  void refused();

  // Largest |command - measured| of the last step.
  double d_state() const {return d_state_;}

  bool primed() const {return primed_;}
  bool settled() const {return settled_;}
  const std::vector<double> & velocity_estimate() const {return velocity_estimate_;}

private:
  std::vector<double> last_command_;
  std::vector<double> velocity_estimate_;
  std::vector<double> previous_command_;
  std::vector<double> settled_target_;
  int64_t last_send_time_ = 0;
  int32_t unchanged_count_ = 0;
  bool primed_ = false;
  bool settled_ = false;
  bool rearm_requested_ = false;
  double d_state_ = 0.0;

  // What a step that ends in a send changes, as it was before that step (a re-arm never ends in a send).
  struct BeforeStep
  {
    std::vector<double> velocity_estimate;
    std::vector<double> previous_command;
    int32_t unchanged_count = 0;
    bool settled = false;
  };
  BeforeStep before_;
};

}  // namespace zelvar_hardware
