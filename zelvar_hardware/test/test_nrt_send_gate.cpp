// The position send gate on a clock of the test's own: first send, rate gate, velocity estimate with its look-ahead
// and limits, settling, re-arming and a failed send.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zelvar_hardware/nrt_send_gate.hpp"

namespace
{

using zelvar_hardware::NrtSendGate;
using zelvar_hardware::NrtTarget;
using Outcome = NrtSendGate::Outcome;

constexpr int64_t kMs = 1'000'000;

std::vector<double> joints(double first, double rest = 0.0)
{
  std::vector<double> v(7, rest);
  v[0] = first;
  return v;
}

// A gate that has sent cmd at t = 0 while the arm was at cmd.
NrtSendGate primed_at(const std::vector<double> & cmd)
{
  NrtSendGate gate;
  NrtTarget target;
  EXPECT_EQ(Outcome::kSend, gate.step(cmd, cmd, false, 0, target));
  gate.sent(cmd, 0);
  return gate;
}

TEST(NrtSendGate, FirstSendAfterActivation)
{
  NrtSendGate gate;
  NrtTarget target;
  const auto measured = joints(0.0);
  const auto cmd = joints(0.018);
  ASSERT_EQ(Outcome::kSend, gate.step(cmd, measured, false, 5 * kMs, target));
  EXPECT_EQ(cmd, target.positions);
  EXPECT_EQ(std::vector<double>(7, 0.0), target.velocities);
  EXPECT_DOUBLE_EQ(0.0, target.vmax);
  EXPECT_NEAR(0.018, target.d_send, 1e-12);
  // d_send / 0.18 = 0.1 rad/s; 0.1 / 0.22 is below the 0.6 rad/s² floor.
  for (std::size_t r = 0; r < 7; ++r) {
    EXPECT_NEAR(0.1, target.max_vel[r], 1e-12);
    EXPECT_NEAR(0.6, target.max_acc[r], 1e-12);
  }
  EXPECT_FALSE(gate.primed());
  gate.sent(cmd, 5 * kMs);
  EXPECT_TRUE(gate.primed());
}

TEST(NrtSendGate, AtMostOneSendPer70Milliseconds)
{
  auto gate = primed_at(joints(0.0));
  NrtTarget target;
  struct Step { int64_t t_ms; Outcome expected; };
  const Step steps[] = {{1, Outcome::kRateGated}, {35, Outcome::kRateGated}, {69, Outcome::kRateGated},
    {70, Outcome::kSend}};
  double q = 0.0;
  for (const auto & s : steps) {
    q += 0.001;  // a moving command, so the gate neither settles nor stays quiet
    EXPECT_EQ(s.expected, gate.step(joints(q), joints(0.0), false, s.t_ms * kMs, target)) << s.t_ms;
  }
}

TEST(NrtSendGate, VelocityEstimateUsesTheClampedTimeBetweenSends)
{
  struct Case { int64_t gap_ms; double dt; };
  // Sends 1 s apart count as 0.2 s, 70 ms apart as 0.07 s.
  for (const Case c : {Case{1000, 0.2}, Case{70, 0.07}, Case{150, 0.15}}) {
    auto gate = primed_at(joints(0.0));
    NrtTarget target;
    const double delta = 0.05;
    ASSERT_EQ(Outcome::kSend, gate.step(joints(delta), joints(0.0), false, c.gap_ms * kMs, target));
    EXPECT_NEAR(0.42 * delta / c.dt, gate.velocity_estimate()[0], 1e-9) << c.gap_ms;
  }
}

TEST(NrtSendGate, LookAheadAndLimits)
{
  struct Case
  {
    const char * name;
    double velocity;      // estimate on joint 0 after the step
    double measured_off;  // measured = command - this
    double target_off;    // expected target - command
    double max_vel;
    double max_acc;
  };
  const Case cases[] = {
    // 0.14 s of 1 rad/s is cut to 0.07 rad; the limits reach their ceilings.
    {"fast", 1.0, 0.0, 0.07, 0.9, 2.8},
    // vmax 0.5 and d_send 0.05: vlim = max(0.725, 0.278); max(3.33, 3.30) is cut to 2.8.
    {"vmax 0.5, d_send 0.05", 0.5, -0.02, 0.07, 0.725, 2.8},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = primed_at(joints(0.0));
    NrtTarget target;
    // One send 100 ms later: v = 0.42 * delta / 0.1.
    const double delta = c.velocity * 0.1 / 0.42;
    const auto cmd = joints(delta);
    ASSERT_EQ(Outcome::kSend, gate.step(cmd, joints(delta - c.measured_off), false, 100 * kMs, target));
    EXPECT_NEAR(c.velocity, target.vmax, 1e-9);
    EXPECT_NEAR(delta + c.target_off, target.positions[0], 1e-9);
    EXPECT_NEAR(c.velocity, target.velocities[0], 1e-9);
    EXPECT_NEAR(c.max_vel, target.max_vel[0], 1e-9);
    EXPECT_NEAR(c.max_acc, target.max_acc[0], 1e-9);
    EXPECT_DOUBLE_EQ(target.max_vel[0], target.max_vel[6]);
  }
}

TEST(NrtSendGate, QuietCommandSendsTheBareCommandAndResetsTheEstimate)
{
  auto gate = primed_at(joints(0.0));
  NrtTarget target;
  // 0.001 rad in 200 ms: v = 0.0021 rad/s, the arm 0.005 rad away.
  const auto cmd = joints(0.001);
  ASSERT_EQ(Outcome::kSend, gate.step(cmd, joints(-0.004), false, 200 * kMs, target));
  EXPECT_EQ(cmd, target.positions);
  EXPECT_EQ(std::vector<double>(7, 0.0), target.velocities);
  EXPECT_EQ(std::vector<double>(7, 0.0), gate.velocity_estimate());
}

TEST(NrtSendGate, SettlesOnAnUnchangedCommandAndWakesOnAMove)
{
  auto gate = primed_at(joints(0.3));
  NrtTarget target;
  const auto cmd = joints(0.3);
  const auto near = joints(0.302);  // within 0.0045 rad
  int64_t t = 0;
  int sends = 0;
  // 500 unchanged steps at 1 ms: the gate opens every 70 ms and sends until the count passes 499.
  for (int i = 0; i < 500; ++i) {
    t += kMs;
    if (gate.step(cmd, near, false, t, target) == Outcome::kSend) {
      gate.sent(cmd, t);
      ++sends;
    }
  }
  EXPECT_GT(sends, 0);
  // The next opening settles instead of sending.
  Outcome o = Outcome::kRateGated;
  while (o == Outcome::kRateGated) {
    t += kMs;
    o = gate.step(cmd, near, false, t, target);
  }
  EXPECT_EQ(Outcome::kSettling, o);
  EXPECT_TRUE(gate.settled());
  // Nothing while the command stays within 4e-4 rad of the settled one.
  for (int i = 0; i < 300; ++i) {
    t += kMs;
    ASSERT_EQ(Outcome::kSettled, gate.step(joints(0.3 + 3.9e-4), near, false, t, target));
  }
  // A move out of the band sends at once (more than 70 ms since the last send).
  t += kMs;
  EXPECT_EQ(Outcome::kSend, gate.step(joints(0.3 + 4.1e-4), near, false, t, target));
  EXPECT_FALSE(gate.settled());
}

TEST(NrtSendGate, ArmTooFarNeverSettles)
{
  auto gate = primed_at(joints(0.3));
  NrtTarget target;
  int64_t t = 0;
  int sends = 0;
  for (int i = 0; i < 2000; ++i) {
    t += kMs;
    // 0.005 rad away: beyond the settle distance.
    if (gate.step(joints(0.3), joints(0.295), false, t, target) == Outcome::kSend) {
      gate.sent(joints(0.3), t);
      ++sends;
    }
  }
  EXPECT_FALSE(gate.settled());
  EXPECT_EQ(2000 / 70, sends);
}

TEST(NrtSendGate, RearmSettlesOnTheCurrentCommand)
{
  for (const bool by_hold : {true, false}) {
    SCOPED_TRACE(by_hold ? "hold" : "request");
    auto gate = primed_at(joints(0.0));
    NrtTarget target;
    // A velocity history that the re-arm must forget.
    ASSERT_EQ(Outcome::kSend, gate.step(joints(0.1), joints(0.0), false, 100 * kMs, target));
    gate.sent(joints(0.1), 100 * kMs);
    if (!by_hold) {
      gate.request_rearm();
    }
    EXPECT_EQ(Outcome::kSettled, gate.step(joints(0.5), joints(0.5), by_hold, 1000 * kMs, target));
    EXPECT_EQ(std::vector<double>(7, 0.0), gate.velocity_estimate());
    EXPECT_EQ(Outcome::kSettled, gate.step(joints(0.5), joints(0.5), false, 1001 * kMs, target));
    // The first send after it starts from the pinned pose with a zero estimate.
    ASSERT_EQ(Outcome::kSend, gate.step(joints(0.51), joints(0.49), false, 1100 * kMs, target));
    EXPECT_NEAR(0.42 * 0.01 / 0.2, gate.velocity_estimate()[0], 1e-9);
  }
}

TEST(NrtSendGate, FailedSendDoesNotMoveTheGate)
{
  NrtSendGate gate;
  NrtTarget target;
  ASSERT_EQ(Outcome::kSend, gate.step(joints(0.1), joints(0.0), false, 0, target));
  // Not reported as sent: the next cycle tries again at once.
  EXPECT_EQ(Outcome::kSend, gate.step(joints(0.1), joints(0.0), false, kMs, target));
  EXPECT_FALSE(gate.primed());
}

TEST(NrtSendGate, RefusedSendLeavesTheGateAsBeforeTheStep)
{
  // Two gates on the same moving command; one of them is also given a value the robot refuses.
  NrtSendGate gate;
  NrtSendGate twin;
  NrtTarget target;
  NrtTarget twin_target;
  int64_t t = 0;
  for (int i = 0; i < 5; ++i, t += 70 * kMs) {
    for (auto * g : {&gate, &twin}) {
      ASSERT_EQ(Outcome::kSend, g->step(joints(0.07 + 0.005 * i), joints(0.07), false, t, target));
      g->sent(joints(0.07 + 0.005 * i), t);
    }
  }
  const auto estimate = gate.velocity_estimate();
  ASSERT_EQ(Outcome::kSend, gate.step(joints(1e39), joints(0.07), false, t, target));
  gate.refused();
  EXPECT_EQ(estimate, gate.velocity_estimate());
  // The next commands get the targets of a gate that never saw the refused value.
  for (const double cmd : {0.05, 0.05, 0.051}) {
    t += 70 * kMs;
    ASSERT_EQ(Outcome::kSend, gate.step(joints(cmd), joints(0.07), false, t, target));
    ASSERT_EQ(Outcome::kSend, twin.step(joints(cmd), joints(0.07), false, t, twin_target));
    EXPECT_EQ(twin_target.positions, target.positions);
    EXPECT_EQ(twin_target.velocities, target.velocities);
    EXPECT_EQ(twin_target.max_vel, target.max_vel);
    EXPECT_LE(target.positions[0], 0.07);  // never beyond where the arm stands, away from the command
    gate.sent(joints(cmd), t);
    twin.sent(joints(cmd), t);
  }
  // Refused while settled on an unchanged command: still settled, with the same count towards settling.
  NrtSendGate resting;
  for (int i = 0; i <= 500; ++i) {
    const auto outcome = resting.step(joints(0.2), joints(0.2), false, i * 70 * kMs, target);
    if (outcome == Outcome::kSend) {
      resting.sent(joints(0.2), i * 70 * kMs);
    }
  }
  ASSERT_TRUE(resting.settled());
  ASSERT_EQ(Outcome::kSend, resting.step(joints(0.3), joints(0.2), false, 600 * 70 * kMs, target));
  resting.refused();
  EXPECT_TRUE(resting.settled());
  EXPECT_EQ(Outcome::kSettled, resting.step(joints(0.2), joints(0.2), false, 601 * 70 * kMs, target));
}

}  // namespace
