// The robot-free steps of the write cycle: digital outputs only on change, the post-MoveL hold, which commands
// count as given, which controller switches are taken, when motion may resume after a stop, and the hand-over of
// output levels and the per-instance throttle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"
#include "zelvar_hardware/command_mode_switch.hpp"
#include "zelvar_hardware/log_throttle.hpp"
#include "zelvar_hardware/motion_guard.hpp"
#include "zelvar_hardware/write_steps.hpp"

namespace
{

using namespace zelvar_hardware;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMs = 1'000'000;
// Robot modes for the guard's looks: the claimed kind's, and another.
constexpr int kNeeded = zelvar::jmk::RT_JOINT_TORQUE;
constexpr int kOther = zelvar::jmk::NRT_JOINT_POSITION;

// One write cycle of the digital outputs: what the controller commands, and what goes to the robot.
struct OutputCycle
{
  const char * name;
  std::map<std::size_t, double> commands;  // the others NaN
  std::map<unsigned int, bool> sent;       // empty: nothing sent
};

// The cycles in order from the memory `last`.
void run_output_cycles(PortStates last, const std::vector<OutputCycle> & cycles)
{
  PortStates outputs = kNoPorts;
  for (const auto & c : cycles) {
    std::vector<double> commands(18, kNaN);
    for (const auto & [port, value] : c.commands) {
      commands[port] = value;
    }
    EXPECT_EQ(!c.sent.empty(), digital_outputs_step(commands, last, outputs)) << c.name;
    if (!c.sent.empty()) {
      EXPECT_EQ(c.sent, to_output_map(outputs)) << c.name;
    }
  }
}

TEST(DigitalOutputs, SentOnlyWhenTheyChange)
{
  std::map<std::size_t, double> all_low;
  for (std::size_t p = 0; p < 18; ++p) {
    all_low[p] = 0.0;
  }
  auto port3_high = all_low;
  port3_high[3] = 1.0;
  std::map<unsigned int, bool> expected_port3;
  for (unsigned p = 0; p < 18; ++p) {
    expected_port3[p] = p == 3;
  }
  auto without3 = all_low;
  without3.erase(3);
  auto port3_minus2 = all_low;
  port3_minus2[3] = -2.0;
  auto port3_inf = all_low;
  port3_inf[3] = kInf;
  std::map<unsigned int, bool> expected_all_low;
  for (unsigned p = 0; p < 18; ++p) {
    expected_all_low[p] = false;
  }
  auto expected_without3 = expected_all_low;
  expected_without3.erase(3);
  run_output_cycles(kNoPorts, {
    {"all NaN", {}, {}},
    {"port 3 high, others low", port3_high, expected_port3},
    {"the same again", port3_high, {}},
    {"port 3 back to NaN: nothing to send", without3, {}},
    {"port 3 low after its gap: the robot still has it high", all_low, expected_all_low},
    {"port 3 at -2.0 is high", port3_minus2, expected_port3},
    {"port 3 infinite: no command", port3_inf, {}},
    {"all NaN: nothing to send", {}, {}},
    {"port 3 high after the gap: the robot has it high", port3_high, {}},
    {"all NaN again", {}, {}},
    {"port 3 low after a gap on every port", all_low, expected_all_low},
    {"a port never given a level counts as low", {{3, 0.0}}, {}},
    {"port 3 without a command, another port high", [&] {auto m = without3; m[5] = 1.0; return m;}(),
      [&] {auto m = expected_without3; m[5] = true; return m;}()},
  });
}

TEST(DigitalOutputs, AGapInACommandLosesNothing)
{
  // Pin 4 sent high, then no command for 100 cycles (on every pin or on pin 4 alone), then low: the robot still
  // has it high, so the low level is sent.
  for (const bool all_pins : {true, false}) {
    SCOPED_TRACE(all_pins ? "gap on every pin" : "gap on pin 4");
    std::vector<OutputCycle> cycles = {{"pin 4 high", {{4, 1.0}, {5, 0.0}}, {{4u, true}, {5u, false}}}};
    for (int i = 0; i < 100; ++i) {
      cycles.push_back({"the gap", all_pins ? std::map<std::size_t, double>{} : std::map<std::size_t, double>{{5, 0.0}},
        {}});
    }
    cycles.push_back({"pin 4 low", {{4, 0.0}, {5, 0.0}}, {{4u, false}, {5u, false}}});
    cycles.push_back({"the same again", {{4, 0.0}, {5, 0.0}}, {}});
    run_output_cycles(kUnknownPorts, cycles);
  }
}

TEST(DigitalOutputs, LevelsNotYetSentStayOwedBesideNewerOnes)
{
  // The worker takes the levels handed over since its last step in one: a port without a command in the newer
  // hand-over keeps the level of the older one; a port in both takes the newer.
  PortStates older = kNoPorts;
  older[4] = 0;
  older[6] = 1;
  PortStates newer = kNoPorts;
  newer[5] = 1;
  newer[6] = 0;
  PortStates both = kNoPorts;
  both[4] = 0;
  both[5] = 1;
  both[6] = 0;
  EXPECT_EQ(both, unpack_ports(merge_packed_ports(pack_ports(older), pack_ports(newer))));
  EXPECT_EQ(older, unpack_ports(merge_packed_ports(pack_ports(older), 0)));
  EXPECT_EQ(newer, unpack_ports(merge_packed_ports(0, pack_ports(newer))));
  PortStates all_high = kNoPorts;
  all_high.fill(1);
  PortStates all_low = kNoPorts;
  all_low.fill(0);
  EXPECT_EQ(all_low, unpack_ports(merge_packed_ports(pack_ports(all_high), pack_ports(all_low))));
  EXPECT_EQ(all_high, unpack_ports(merge_packed_ports(pack_ports(all_low), pack_ports(all_high))));
}

TEST(DigitalOutputs, AfterActivationEveryCommandedPinIsSentOnce)
{
  // After an activation the robot's levels are unknown: each pin is sent at its first command, a low one too.
  std::map<std::size_t, double> low_but_17;
  std::map<unsigned int, bool> sent_low_but_17;
  for (std::size_t p = 0; p < 17; ++p) {
    low_but_17[p] = 0.0;
    sent_low_but_17[static_cast<unsigned int>(p)] = false;
  }
  run_output_cycles(kUnknownPorts, {
    {"no command yet", {}, {}},
    {"every pin but 17 low", low_but_17, sent_low_but_17},
    {"the same again", low_but_17, {}},
    {"no command: pin 17 is still unknown", {}, {}},
    {"pin 17 low", {{17, 0.0}}, {{17u, false}}},
    {"pin 3 low again after its gap: the robot has it low", {{3, 0.0}}, {}},
    {"pin 3 high", {{3, 1.0}}, {{3u, true}}},
  });
}

TEST(PostMoveLHold, ReleasesOnlyWhenTheControllerCaughtUp)
{
  struct Case
  {
    const char * name;
    int64_t held_ms;
    std::vector<double> commands;
    bool released;
    bool warn;
  };
  const std::vector<double> target{0.1, 0.2};
  const Case cases[] = {
    {"at the target, too early", 499, {0.1, 0.2}, false, false},
    {"at the target after 0.5 s", 500, {0.1, 0.2}, true, false},
    {"within 0.02 rad", 600, {0.1 + 0.0199, 0.2}, true, false},
    {"0.02 rad away", 600, {0.1, 0.22 + 1e-9}, false, false},
    {"one NaN", 600, {kNaN, 0.2}, false, false},
    {"one infinite", 600, {kInf, 0.2}, false, false},
    {"far, held 3 s", 3001, {0.5, 0.2}, false, true},
    {"size differs", 600, {0.1}, false, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    HoldState hold{true, 1000 * kMs, target};
    auto commands = c.commands;
    const auto r = hold_step(hold, commands, (1000 + c.held_ms) * kMs);
    EXPECT_EQ(c.released, r.released);
    EXPECT_EQ(!c.released, hold.active);
    EXPECT_EQ(c.warn, r.warn);
    if (c.released) {
      EXPECT_EQ(c.commands, commands);  // left as the controller wrote them
    } else {
      for (std::size_t i = 0; i < std::min(commands.size(), target.size()); ++i) {
        EXPECT_EQ(target[i], commands[i]);
      }
    }
  }
  HoldState empty{true, 0, {}};
  std::vector<double> none;
  EXPECT_TRUE(hold_step(empty, none, 500 * kMs).released);
}

TEST(Commands, NotFiniteIsNoCommand)
{
  EXPECT_TRUE(all_finite({}));
  EXPECT_TRUE(all_finite({0.0, -1.5, 1e300}));
  EXPECT_FALSE(all_finite({0.0, kNaN}));
  EXPECT_FALSE(all_finite({-kInf, 0.0}));
}

TEST(CommandModeSwitch, WholeJointSetOfOneKindOnly)
{
  const std::vector<std::string> nine{"j1", "j2", "j3", "j4", "j5", "j6", "j7", "rail", "lift"};
  auto keys = [&](const std::string & type, std::size_t count) {
    std::vector<std::string> k;
    for (std::size_t i = 0; i < count; ++i) {
      k.push_back(nine[i] + "/" + type);
    }
    return k;
  };
  auto mixed = keys("position", 9);
  mixed[8] = "lift/velocity";
  auto with_gpio = keys("effort", 9);
  with_gpio.push_back("p_gpio/digital_output_3");
  with_gpio.push_back("Tavin4-000123/zelvar_robot_states");
  struct Case { const char * name; std::vector<std::string> keys; JointCommandKind kind; bool valid; };
  const Case cases[] = {
    {"nothing", {}, JointCommandKind::kNone, true},
    {"all position", keys("position", 9), JointCommandKind::kPosition, true},
    {"all velocity", keys("velocity", 9), JointCommandKind::kVelocity, true},
    {"effort and other interfaces", with_gpio, JointCommandKind::kEffort, true},
    {"only the seven arm joints", keys("position", 7), JointCommandKind::kPosition, false},
    {"mixed kinds", mixed, JointCommandKind::kVelocity, false},
    {"digital outputs only", {"p_gpio/digital_output_0"}, JointCommandKind::kNone, true},
    {"near names", {"j1/positio", "j1x/position", "j/position"}, JointCommandKind::kNone, true},
  };
  for (const auto & c : cases) {
    const auto side = classify_switch_keys(c.keys, nine);
    EXPECT_EQ(c.valid, side.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(c.kind, side.kind) << c.name;
    }
  }
}

TEST(CommandModeSwitch, NoSecondKindBesideAClaimedOne)
{
  using K = JointCommandKind;
  auto side = [](K kind) {return SwitchSide{kind, true};};
  struct Case { const char * name; K claimed, start, stop, beside; };
  const Case cases[] = {
    {"first claim", K::kNone, K::kPosition, K::kNone, K::kNone},
    {"velocity beside position", K::kPosition, K::kVelocity, K::kNone, K::kPosition},
    {"effort beside velocity", K::kVelocity, K::kEffort, K::kNone, K::kVelocity},
    {"velocity replacing position", K::kPosition, K::kVelocity, K::kPosition, K::kNone},
    {"position released only", K::kPosition, K::kNone, K::kPosition, K::kNone},
    {"digital outputs beside position", K::kPosition, K::kNone, K::kNone, K::kNone},
    {"the same kind again", K::kPosition, K::kPosition, K::kNone, K::kNone},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.beside, kind_left_beside(c.claimed, side(c.start), side(c.stop))) << c.name;
  }
}

TEST(MotionGuard, ResumesOnlyOnCommandsThatAskForNoJump)
{
  using K = JointCommandKind;
  const std::vector<double> measured{0.1, -0.2, 0.3};
  struct Case
  {
    const char * name;
    K kind;
    std::vector<double> commands;
    bool opens;
  };
  // After a stop, velocity commands must be zero (effort: only a new claim); position commands are in the table
  // below. A controller just started may begin one gate step away.
  const Case cases[] = {
    {"velocity zero", K::kVelocity, {0.0, -0.0, 0.0}, true},
    {"velocity still turning", K::kVelocity, {0.0, 0.01, 0.0}, false},
    {"velocity with a NaN", K::kVelocity, {0.0, kNaN, 0.0}, false},
    {"effort zero", K::kEffort, {0.0, 0.0, 0.0}, false},  // only a new claim
  };
  const Case after_claim[] = {
    {"position within one gate step", K::kPosition, {0.169, -0.2, 0.3}, true},
    {"position 0.036 away", K::kPosition, {0.136, -0.2, 0.3}, true},
    {"position further on one joint", K::kPosition, {0.1, -0.2, 0.371}, false},
    {"velocity still turning", K::kVelocity, {0.0, 0.01, 0.0}, false},
  };
  for (const auto & c : after_claim) {
    SCOPED_TRACE(std::string("after a claim: ") + c.name);
    MotionGuard guard;
    guard.require_no_jump();
    EXPECT_EQ(c.opens, guard.try_open(c.kind, c.commands, measured, 0));
  }
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    MotionGuard guard;
    guard.close();
    EXPECT_TRUE(guard.stopped());
    EXPECT_EQ(c.opens, guard.try_open(c.kind, c.commands, measured, 0));
    EXPECT_EQ(!c.opens, guard.closed());
    // Once open it stays open, whatever comes next, until the next stop.
    if (c.opens) {
      EXPECT_TRUE(guard.try_open(c.kind, {9.0, 9.0, 9.0}, measured, kMs));
      guard.close();
      EXPECT_FALSE(guard.try_open(c.kind, {9.0, 9.0, 9.0}, measured, 2 * kMs));
    }
  }
  MotionGuard claimed;
  claimed.require_no_jump();
  EXPECT_TRUE(claimed.closed());
  EXPECT_FALSE(claimed.stopped());
  claimed.open();
  EXPECT_TRUE(claimed.try_open(K::kEffort, {5.0}, {0.0}, 0));
}

TEST(MotionGuard, AfterAStopPositionCommandsMustRestOnThePose)
{
  // Position commands after a stop, checked every 1 ms (joint 1 of three; the arm stands at 0.1): when the guard
  // opens, in ms after the first check (-1: not within 3 s). A command held from before is taken up only once it
  // stayed unchanged on where the arm stands for the send gate's settle time: a trajectory still running from
  // before passes the pose without resting on it.
  const std::vector<double> measured{0.1, -0.2, 0.3};
  struct Case
  {
    const char * name;
    std::function<double(int ms)> joint1;  // the others on the pose
    int opens_at_ms;
  };
  const Case cases[] = {
    {"still on the pose", [](int) {return 0.1;}, 500},
    {"still within the settle distance", [](int) {return 0.1044;}, 500},
    {"still 0.036 away (a held target)", [](int) {return 0.136;}, -1},
    {"still just outside the settle distance", [](int) {return 0.1046;}, -1},
    {"moving through the pose at 0.1 rad/s", [](int ms) {return 0.05 + 0.0001 * ms;}, -1},
    {"moving through the pose at 0.001 rad/s", [](int ms) {return 0.099 + 1e-6 * ms;}, -1},
    {"moving, then still on the pose", [](int ms) {return ms < 500 ? 0.05 + 0.0001 * ms : 0.1;}, 1000},
    {"moving, then still beside it", [](int ms) {return ms < 500 ? 0.05 + 0.0001 * ms : 0.103;}, 1000},
    {"moving, then still 0.036 away", [](int ms) {return ms < 500 ? 0.05 + 0.0001 * ms : 0.136;}, -1},
    {"still on the pose, moving off before the end", [](int ms) {return ms < 300 ? 0.1 : 0.1 + 0.0001 * ms;}, -1},
    {"still on the pose, one step aside and back", [](int ms) {return ms == 300 ? 0.1001 : 0.1;}, 801},
    {"still on the pose, one NaN", [](int ms) {return ms == 300 ? kNaN : 0.1;}, 801},
    {"NaN", [](int) {return kNaN;}, -1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    MotionGuard guard;
    guard.close();
    int opened = -1;
    for (int ms = 0; ms <= 3000 && opened < 0; ++ms) {
      if (guard.try_open(JointCommandKind::kPosition, {c.joint1(ms), -0.2, 0.3}, measured, ms * kMs)) {
        opened = ms;
      }
    }
    EXPECT_EQ(c.opens_at_ms, opened);
  }
  // A stop during the rest starts it anew; commands of another size never rest.
  MotionGuard guard;
  guard.close();
  for (int ms = 0; ms < 400; ++ms) {
    ASSERT_FALSE(guard.try_open(JointCommandKind::kPosition, measured, measured, ms * kMs));
  }
  guard.close();
  EXPECT_FALSE(guard.try_open(JointCommandKind::kPosition, measured, measured, 600 * kMs));
  EXPECT_FALSE(guard.try_open(JointCommandKind::kPosition, measured, measured, 1099 * kMs));
  EXPECT_TRUE(guard.try_open(JointCommandKind::kPosition, measured, measured, 1100 * kMs));
  MotionGuard short_commands;
  short_commands.close();
  for (int ms = 0; ms <= 1000; ++ms) {
    ASSERT_FALSE(short_commands.try_open(JointCommandKind::kPosition, {0.1, -0.2}, measured, ms * kMs));
  }
}

TEST(MotionGuard, EveryStopClosesItBeforeTheWorkerRestoresTheRobot)
{
  // One guard and the worker's hand-off, step by step. The cycle's looks: c a running robot whose velocity
  // commands are zero (they open a closed guard), s a stopped robot, n a running robot while the commands are NaN;
  // k a new claim. The worker's looks: w a stopped robot, r a running one. Each w answers whether the worker may
  // enable the robot, clear its fault or switch it back now; when it may, the guard is closed as after a stop.
  using K = JointCommandKind;
  const std::vector<double> measured{0.1, -0.2, 0.3};
  struct Case
  {
    const char * name;
    const char * steps;
    const char * answers;
  };
  const Case cases[] = {
    {"seen by the cycle first", "cswsw", "01"},
    {"seen only by the worker, no cycle looks", "cwwww", "0000"},
    {"seen only by the worker, then a cycle looks", "cwwsw", "001"},
    {"seen only by the worker, the commands NaN when the cycle looks", "cwnw", "01"},
    {"opened between the report and the call (the robot back by another's act)", "cwscwsw", "001"},
    {"a claim between the report and the call", "cwskwsw", "001"},
    {"ran again: the next stop is reported anew", "cwswrswsw", "0101"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    StopHandOff stops;
    MotionGuard guard;
    guard.follow(&stops);
    std::string answers;
    int64_t now = 0;
    for (const char * step = c.steps; *step != '\0'; ++step) {
      now += kMs;
      switch (*step) {
        case 'c':
          if (guard.look(true, kNeeded, kNeeded)) {
            guard.try_open(K::kVelocity, {0.0, 0.0, 0.0}, measured, now);
          }
          break;
        case 'n':
          if (guard.look(true, kNeeded, kNeeded)) {
            guard.try_open(K::kVelocity, {0.0, kNaN, 0.0}, measured, now);
          }
          break;
        case 's':
          EXPECT_FALSE(guard.look(false, kNeeded, kNeeded));
          break;
        case 'k':
          guard.require_no_jump();
          break;
        case 'r':
          stops.running();
          break;
        case 'w':
          answers += stops.stopped() ? '1' : '0';
          if (answers.back() == '1') {
            EXPECT_TRUE(guard.closed() && guard.stopped());
          }
          break;
      }
    }
    EXPECT_EQ(c.answers, answers);
  }
  // The cycle's own look: out of the mode closes it only once the robot was in it (not while a switch is under
  // way); a guard that follows no worker needs none.
  MotionGuard guard;
  guard.open();
  EXPECT_FALSE(guard.look(true, kOther, kNeeded));
  EXPECT_FALSE(guard.closed());
  EXPECT_TRUE(guard.look(true, kNeeded, kNeeded));
  EXPECT_FALSE(guard.look(true, kOther, kNeeded));
  EXPECT_TRUE(guard.closed());
  guard.open();
  guard.expect_mode_switch();
  EXPECT_FALSE(guard.look(true, kOther, kNeeded));
  EXPECT_FALSE(guard.closed());
  // Before the robot was in the needed mode, the worker's own modes say what a stop is (here: after a switch it
  // refused, the mode it left the robot in, the one it retries and IDLE): any other mode is one.
  const uint32_t own = mode_bit(zelvar::jmk::IDLE) | mode_bit(kNeeded) | mode_bit(kOther);
  EXPECT_FALSE(guard.look(true, zelvar::jmk::IDLE, kNeeded, own));
  EXPECT_FALSE(guard.closed());
  EXPECT_FALSE(guard.look(true, zelvar::jmk::NRT_PLAN_EXECUTION, kNeeded, own));
  EXPECT_TRUE(guard.closed());
  EXPECT_TRUE(guard.stopped());
}

TEST(MotionGuard, AClaimIsTakenBackOnlyByAStopUnderWayAtItOrAfterIt)
{
  // One guard of effort commands (only a claim opens it) and the worker's hand-off, step by step. A claim takes the
  // worker's reports, then looks at the robot: K finds it operational and in its mode, k finds it still stopped (or
  // its Enable not taken yet). The cycle's looks: c a running robot, s a stopped one. The worker's looks: w a
  // stopped robot (the answer: may it enable, clear or switch back now), r a running one (as after the switch of a
  // claim). Then: is the guard open after the last step?
  struct Case
  {
    const char * name;
    const char * steps;
    const char * answers;
    bool open;
  };
  const Case cases[] = {
    // A stop that had ended at the claim: its reports do not take the claim back.
    {"the worker reported, the cycle closed, the worker reported again and enabled; then the claim", "KcwswKc",
      "01", true},
    {"the same, the worker's switch of the claim before the cycle's look", "KcwswKrc", "01", true},
    {"the robot enabled again by another's act after the worker's report; then the claim", "KcwKc", "0", true},
    {"the control thread held up over two reports; the robot back at the claim", "KcwwKc", "00", true},
    // A stop under way at the claim, or after it: taken back, and the worker restores only after the guard closed.
    {"the claim while the robot is still stopped", "Kcwswkc", "01", false},
    {"the claim while the robot is still stopped, no cycle between the report and the claim", "Kcwkc", "0", false},
    {"a stop after the claim, seen only by the worker", "KcwswKrcwcw", "0101", false},
    {"a stop after the claim, seen only by the worker before the cycle's first look", "KcwswKrwcw", "0101", false},
    {"a stop after the claim, seen by the cycle first", "KcwswKrcswcw", "0101", false},
    {"a stop right after a claim that found nothing reported", "KcKrwcw", "01", false},
    {"a claim after one that was taken back, the robot back", "Kcwswkcw" "Kc", "011", true},
  };
  const std::vector<double> measured{0.1, -0.2, 0.3};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    StopHandOff stops;
    MotionGuard guard;
    guard.follow(&stops);
    std::string answers;
    for (const char * step = c.steps; *step != '\0'; ++step) {
      switch (*step) {
        case 'K':
        case 'k':
          guard.expect_mode_switch();
          guard.open(MotionGuard::claim_ended(guard.reports(), *step == 'K'));
          break;
        case 'c':
          if (guard.look(true, kNeeded, kNeeded)) {
            guard.try_open(JointCommandKind::kEffort, {5.0, 5.0, 5.0}, measured, 0);
          }
          break;
        case 's':
          EXPECT_FALSE(guard.look(false, kNeeded, kNeeded));
          break;
        case 'r':
          stops.running();
          break;
        case 'w':
          answers += stops.stopped() ? '1' : '0';
          if (answers.back() == '1') {
            EXPECT_TRUE(guard.closed() && guard.stopped());
          }
          break;
      }
    }
    EXPECT_EQ(c.answers, answers);
    EXPECT_EQ(c.open, !guard.closed());
  }
}

TEST(DigitalOutputs, LevelsSurviveTheHandOver)
{
  PortStates ports = kNoPorts;
  EXPECT_EQ(0u, pack_ports(ports));
  EXPECT_EQ(kNoPorts, unpack_ports(0));
  ports[0] = 1;
  ports[5] = 0;
  ports[17] = 1;
  EXPECT_EQ(ports, unpack_ports(pack_ports(ports)));
  for (auto & p : ports) {
    p = 1;
  }
  EXPECT_EQ(ports, unpack_ports(pack_ports(ports)));
}

TEST(LogThrottle, EachMessageKeepsItsOwnTime)
{
  LogThrottle<2> a;
  LogThrottle<2> b;
  EXPECT_TRUE(a.due(0, 0, 2000 * kMs));   // the first time always
  EXPECT_FALSE(a.due(0, 1999 * kMs, 2000 * kMs));
  EXPECT_TRUE(a.due(1, 1999 * kMs, 2000 * kMs));  // another message
  EXPECT_TRUE(b.due(0, 1999 * kMs, 2000 * kMs));  // another instance
  EXPECT_TRUE(a.due(0, 2000 * kMs, 2000 * kMs));
  EXPECT_FALSE(a.due(0, 3000 * kMs, 2000 * kMs));
}

}  // namespace
