/*
 * NrtSendGate::step decides for each cycle whether a joint position command is sent and with what
 * target. It reports a settled or settling arm, holds back sends closer together than
 * kGatePeriodNs, or fills target with a look-ahead position, an estimated velocity and limits.
 * After a send the caller reports sent, which sets the base for the next velocity estimate;
 * refused puts back the estimate and counters that step saved first.
 */
#include "zelvar_hardware/nrt_send_gate.hpp"

#include <algorithm>
#include <cmath>

namespace zelvar_hardware
{

namespace
{

// Largest |a[i] - b[i]| over the common entries; 0 without any.
double max_abs_diff(const std::vector<double> & a, const std::vector<double> & b)
{
  double m = 0.0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    m = std::max(m, std::fabs(a[i] - b[i]));
  }
  return m;
}

double clamp(double x, double lo, double hi) {return std::min(hi, std::max(lo, x));}

constexpr double kUnchangedBand = 1e-9;
constexpr double kSettledBand = 4e-4;
constexpr double kSettleDistance = 0.0045;
constexpr int32_t kSettleSteps = 500;
constexpr double kMinDt = 0.03;
constexpr double kMaxDt = 0.2;
constexpr double kNewWeight = 0.42;
constexpr double kOldWeight = 0.58;
constexpr double kQuietVelocity = 0.025;
constexpr double kQuietDistance = 0.01;
constexpr double kLookAheadTime = 0.14;
constexpr double kMaxLookAhead = 0.07;

}  // namespace

NrtSendGate::Outcome NrtSendGate::step(
  const std::vector<double> & cmd, const std::vector<double> & measured, bool hold_active, int64_t now_ns,
  NrtTarget & target)
{
  const std::size_t n = cmd.size();
  d_state_ = max_abs_diff(cmd, measured);
  // Copied into buffers of the same size from the second step on: no allocation.
  before_.velocity_estimate = velocity_estimate_;
  before_.previous_command = previous_command_;
  before_.unchanged_count = unchanged_count_;
  before_.settled = settled_;

  // A hold or rearm makes cmd the settled target, so this same step returns kSettled.
  if (hold_active || rearm_requested_) {
    last_command_ = cmd;
    previous_command_ = cmd;
    settled_target_ = cmd;
    velocity_estimate_.assign(n, 0.0);
    rearm_requested_ = false;
    primed_ = true;
    settled_ = true;
    unchanged_count_ = 0;
  }

  if (previous_command_.size() == n) {
    if (n == 0 || max_abs_diff(cmd, previous_command_) < kUnchangedBand) {
      ++unchanged_count_;
    } else {
      unchanged_count_ = 0;
    }
  } else {
    unchanged_count_ = 0;
  }
  previous_command_ = cmd;

  if (settled_) {
    // Settled lasts while cmd stays within 4e-4 of the target on every joint.
    if (settled_target_.size() == n && (n == 0 || max_abs_diff(cmd, settled_target_) < kSettledBand)) {
      return Outcome::kSettled;
    }
    settled_ = false;
  }

  if (primed_ && now_ns - last_send_time_ < kGatePeriodNs) {
    return Outcome::kRateGated;
  }

  // Settling needs cmd within 0.0045 of measured and 500 unchanged steps in a row.
  if (d_state_ < kSettleDistance && unchanged_count_ > kSettleSteps - 1) {
    settled_ = true;
    settled_target_ = cmd;
    std::fill(velocity_estimate_.begin(), velocity_estimate_.end(), 0.0);
    return Outcome::kSettling;
  }

  double dt = 0.0;
  if (primed_) {
    // e.g. 10 ms since the last send counts as 0.03 s, and 1 s as 0.2 s.
    dt = clamp(static_cast<double>(now_ns - last_send_time_) / 1e9, kMinDt, kMaxDt);
  }
  if (velocity_estimate_.size() != n) {
    velocity_estimate_.assign(n, 0.0);
  }
  double vmax = 0.0;
  if (primed_ && last_command_.size() == n) {
    for (std::size_t r = 0; r < n; ++r) {
      double & v = velocity_estimate_[r];
      // Smoothed estimate: a 0.003 rad step over 0.03 s from zero gives 0.42*0.1 = 0.042 rad/s.
      v = kNewWeight * (cmd[r] - last_command_[r]) / dt + kOldWeight * v;
      vmax = std::max(vmax, std::fabs(v));
    }
  }

  target.positions.resize(n);
  target.velocities.resize(n);
  if (vmax < kQuietVelocity && d_state_ < kQuietDistance) {
    std::copy(cmd.begin(), cmd.end(), target.positions.begin());
    std::fill(target.velocities.begin(), target.velocities.end(), 0.0);
    std::fill(velocity_estimate_.begin(), velocity_estimate_.end(), 0.0);
  } else if (primed_) {
    for (std::size_t r = 0; r < n; ++r) {
      const double v = velocity_estimate_[r];
      // Look ahead 0.14 s, at most 0.07 rad: v 0.3 adds 0.042, and v 1.0 is capped at 0.07.
      target.positions[r] = cmd[r] + clamp(kLookAheadTime * v, -kMaxLookAhead, kMaxLookAhead);
      target.velocities[r] = v;
    }
  } else {
    std::copy(cmd.begin(), cmd.end(), target.positions.begin());
    std::fill(target.velocities.begin(), target.velocities.end(), 0.0);
  }

  const double d_send = max_abs_diff(target.positions, measured);
  // e.g. vmax 0.1 and d_send 0.036 give vlim max(0.145, 0.2) = 0.2 and alim max(0.667, 0.909) =
  // 0.909, both within their clamps.
  const double vlim = clamp(std::max(1.45 * vmax, d_send / 0.18), 0.05, 0.9);
  const double alim = clamp(std::max(vmax / 0.15, vlim / 0.22), 0.6, 2.8);
  target.max_vel.assign(n, vlim);
  target.max_acc.assign(n, alim);
  target.d_state = d_state_;
  target.d_send = d_send;
  target.vmax = vmax;
  return Outcome::kSend;
}

void NrtSendGate::sent(const std::vector<double> & cmd, int64_t now_ns)
{
  last_command_ = cmd;
  primed_ = true;
  last_send_time_ = now_ns;
}

// last_command_, primed_, settled_target_ and the send time are not restored, and swap keeps the
// snapshot buffers allocated.
void NrtSendGate::refused()
{
  velocity_estimate_.swap(before_.velocity_estimate);
  previous_command_.swap(before_.previous_command);
  unchanged_count_ = before_.unchanged_count;
  settled_ = before_.settled;
}

}  // namespace zelvar_hardware
