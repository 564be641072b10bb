// Plans, primitives and global variables against the simulated robot: the exact texts sent, plans by index, the
// checks that refuse before anything is sent, MoveL's reachedTarget, the retry of corrupted primitive states,
// entries of every form read back (one that cannot be read kept as text) and the refusal of values that would
// change the unquoted call text.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peripherals_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Coord;
using zelvar::jmk::ParamValue;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

// Every expected error text starts with this prefix and the method name in brackets, so each check
// below appends the method name, then "] " and the reason.
const std::string R = "[zelvar::jmk::Robot::";

// Prints a double the way a default ostream does (0.5 gives "0.5", not "0.500000"). The expected
// MoveL text assumes the SDK prints the start position in this same form.
std::string ToText(double v)
{
  std::ostringstream out;
  out << v;
  return out.str();
}

// Copying through c_str() keeps only the characters before a first NUL. A comparison against it
// therefore also shows that no NUL reached the robot in the long text.
std::string LongText(const jmk_msgs::msg::RPCRequest& r) { return std::string(r.long_string_arg().c_str()); }

// Only the position varies. The orientation 180 0 180 and the WORLD/WORLD_ORIGIN frame are fixed
// and no joint references are set, so in a call text the target reads "x y z 180 0 180 WORLD
// WORLD_ORIGIN".
Coord Target(double x, double y, double z)
{
  Coord c;
  c.position = {x, y, z};
  c.orientation = {180, 0, 180};
  c.ref_frame = {"WORLD", "WORLD_ORIGIN"};
  return c;
}

using Plans = PeripheralRobotTest;

TEST_F(Plans, ListAndRunByNameAndByIndex)
{
  const std::vector<std::string> plans = robot->plan_list();
  ASSERT_EQ(plans, world->sim().Model().plans);
  // At least three plans are needed because index 2 is run below.
  ASSERT_GE(plans.size(), 3u);

  SetMode(7);
  // Clearing the log makes OpIds list only the requests of the next call.
  world->sim().log().Clear();
  const auto start = Clock::now();
  robot->ExecutePlan(2u, true, true);
  EXPECT_GE(Seconds(Clock::now() - start), 0.3);  // the start wait
  // Running by index first fetches the plan list (23) and then sends the run request (22) with the
  // name found at that index. The index is resolved against a list read at call time.
  EXPECT_EQ((std::vector<uint16_t>{23, 22}), world->OpIds());
  const auto run = world->Only(22);
  EXPECT_EQ(LongText(run), plans[2]);
  // The flags true, true give the integer argument 1 here; false, false below give 0.
  EXPECT_EQ(run.int_args(), std::vector<int32_t>{1});
  EXPECT_EQ(world->peripherals.RunningPlan(), plans[2]);
  EXPECT_TRUE(WaitUntil([] { return robot->busy(); }, 2s));

  // Once the plan runs, plan_info reports its name, the text "running" and a set flag.
  const auto info = robot->plan_info();
  EXPECT_EQ(info.text_1, plans[2]);
  EXPECT_EQ(info.text_2, "running");
  EXPECT_TRUE(info.flag);

  robot->PausePlan(true);
  EXPECT_TRUE(world->peripherals.PlanPaused());
  robot->PausePlan(false);
  EXPECT_FALSE(world->peripherals.PlanPaused());
  robot->SetBreakpointMode(true);
  robot->StepBreakpoint();
  robot->SetVelocityScale(100);
  robot->StopPlan();
  EXPECT_TRUE(WaitUntil([] { return !robot->busy(); }, 2s));
  // Each control call adds exactly one request, in call order: pause 24, resume 25, breakpoint
  // mode 27 (argument 1 for true), step 28, velocity scale 20 (argument 100), stop 26.
  EXPECT_EQ((std::vector<uint16_t>{23, 22, 24, 25, 27, 28, 20, 26}), world->OpIds());
  EXPECT_EQ(world->Only(27).int_args(), std::vector<int32_t>{1});
  EXPECT_EQ(world->Only(20).int_args(), std::vector<int32_t>{100});

  // By name, without the start wait: returns as soon as the reply is in. Timed from the robot's reply, so that
  // only the reply's way back counts besides a wait (0.3 s) that must not happen, not the whole call on a loaded
  // machine.
  world->sim().log().Clear();
  robot->ExecutePlan("PLAN-Home", false, false);
  EXPECT_LT(SecondsSinceReply(world->sim(), 22), 0.3);
  EXPECT_EQ(LongText(world->Only(22)), "PLAN-Home");
  EXPECT_EQ(world->Only(22).int_args(), std::vector<int32_t>{0});
  // Ends the plan started by name, so the robot is not left running it.
  robot->StopPlan();
}

TEST_F(Plans, IndexChecksComeAfterTheListRequest)
{
  const size_t n = robot->plan_list().size();
  world->sim().log().Clear();
  // Index n is one past the last plan. It is refused only after the list request, and no run
  // request (22) follows.
  ExpectThrowText<std::invalid_argument>([n] { robot->ExecutePlan(static_cast<unsigned>(n)); },
                                         R + "ExecutePlan] Input parameter [index] is outside the valid range");
  EXPECT_EQ((std::vector<uint16_t>{23}), world->OpIds());

  // With an empty list, even index 0 is out of range. The default list is put back right after.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.plans.clear(); });
  ExpectThrowText<std::invalid_argument>([] { robot->ExecutePlan(0u); },
                                         R + "ExecutePlan] Input parameter [index] is outside the valid range");
  world->sim().Modify([&](zelvar_sim::RobotModel& m) { m.plans = zelvar_sim::PeripheralsConfig().plans; });

  world->sim().SetOpFault(23, ReplyFault(ReplyMode::kFailure, 1));
  // A failed list request is reported under plan_list's name, so running by index fetches the list
  // through plan_list.
  ExpectThrowText<std::runtime_error>([] { robot->ExecutePlan(0u); }, R + "plan_list] No reply from the robot");
}

// Checks run in a fixed order. The operational status is checked before the control mode, and the
// mode before the arguments, so a call on a disabled robot names the status even when the mode is
// wrong too.
TEST_F(Plans, StatusThenModeThenArguments)
{
  // Not operational: reported before the mode.
  world->arm.SetStates(4, 72);
  ASSERT_TRUE(WaitUntil([] { return robot->operational_status() == zelvar::jmk::OP_NOT_ENABLED; }, 3s));
  ExpectThrowText<std::runtime_error>([] { robot->ExecutePlan("PLAN-Home"); },
                                      R + "ExecutePlan] Robot is not operational: Not enabled");
  ExpectThrowText<std::runtime_error>([] { robot->ExecutePrimitive("Home", {}); },
                                      R + "ExecutePrimitive] Robot is not operational: Not enabled");
  world->arm.SetStates(4, 12);
  ASSERT_TRUE(WaitUntil([] { return robot->operational(); }, 3s));

  // No mode has been set yet in this test, so every plan and primitive call is refused for its
  // mode.
  const std::string not_applicable = "] Robot is not in an applicable control mode";
  ExpectThrowText<std::logic_error>([] { robot->ExecutePlan("PLAN-Home"); }, R + "ExecutePlan" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->plan_info(); }, R + "plan_info" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->PausePlan(true); }, R + "PausePlan" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->StopPlan(); }, R + "StopPlan" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->SetBreakpointMode(false); }, R + "SetBreakpointMode" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->StepBreakpoint(); }, R + "StepBreakpoint" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->SetVelocityScale(101); }, R + "SetVelocityScale" + not_applicable);
  ExpectThrowText<std::logic_error>([] { robot->ExecutePrimitive("Home", {}); }, R + "ExecutePrimitive" + not_applicable);
  // Both modes 7 and 8 accept SetVelocityScale. 101 is refused as over 100 % and 0 is accepted.
  for (int mode : {7, 8}) {
    SetMode(mode);
    ExpectThrowText<std::invalid_argument>([] { robot->SetVelocityScale(101); },
                                           R + "SetVelocityScale] Input parameter [velocity_scale] cannot exceed 100%");
    EXPECT_NO_THROW(robot->SetVelocityScale(0));
  }
  // Only the two accepted SetVelocityScale(0) calls reached the robot, so every refusal above sent
  // nothing.
  EXPECT_EQ(world->Requests(20).size(), 2u);
  EXPECT_EQ(world->OpIds().size(), 2u);
}

TEST_F(Plans, APlanNameTheRequestCannotCarryWholeIsRefused)
{
  SetMode(7);
  // The explicit length 19 keeps the NUL at index 9 and the text after it, which a request
  // carrying C text would drop.
  const std::string cut_at_nul("PLAN-Home\0-and-more", 19);
  ExpectThrowText<std::invalid_argument>(
      [&] { robot->ExecutePlan(cut_at_nul); },
      R + "ExecutePlan] Input parameter [name] cannot be transmitted whole (at most 10000 characters, no NUL)");
  // 10001 characters are one more than the 10000 the message allows.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->ExecutePlan(std::string(10001, 'P')); },
      R + "ExecutePlan] Input parameter [name] cannot be transmitted whole (at most 10000 characters, no NUL)");
  // Running by name does no list request, so an empty log shows both names were refused before any
  // request.
  EXPECT_TRUE(world->OpIds().empty());
}

TEST_F(Plans, FailedPlanRequestsNameTheirOperation)
{
  SetMode(7);
  // A fault is set on one operation at a time, right before the call that meets it. Resume (25)
  // and pause (24) report distinct texts, although both go through PausePlan.
  world->sim().SetOpFault(25, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([] { robot->PausePlan(false); },
                                      R + "PausePlan] Failed to execute resume request");
  world->sim().SetOpFault(24, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([] { robot->PausePlan(true); }, R + "PausePlan] Failed to execute pause request");
  // plan_info reads through data request 3. Its failure reads as a missing reply, not as a failed
  // operation.
  world->sim().SetDataFault(3, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([] { robot->plan_info(); }, R + "plan_info] No reply from the robot");
  world->sim().SetOpFault(22, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([] { robot->ExecutePlan("PLAN-Home"); },
                                      R + "ExecutePlan] Failed to deliver the request");
}

using Primitives = PeripheralRobotTest;

TEST_F(Primitives, MoveLReachesItsTarget)
{
  SetMode(8);
  const auto start_pos = world->peripherals.TcpPosition();
  // The map orders keys by name, so target is printed before vel even though both are named in
  // that order anyway.
  const std::map<std::string, ParamValue> params{{"vel", 0.5}, {"target", Target(start_pos[0], 0.05, start_pos[2])}};
  robot->ExecutePrimitive("MoveL", params, true);
  const auto call = world->Only(21);
  // The whole call travels as one text: parameters in name order, each "name = value", separated
  // by ", ". A Coord is printed as position, orientation and both frame names separated by blanks.
  EXPECT_EQ(LongText(call), "MoveL(target = " + ToText(start_pos[0]) + " 0.05 " +
                                ToText(start_pos[2]) + " 180 0 180 WORLD WORLD_ORIGIN, vel = 0.5)");
  // Nothing is sent in the typed argument lists; the call text carries everything.
  EXPECT_TRUE(call.int_args().empty() && call.float_args().empty() && call.string_args().empty());

  // reachedTarget is an int: 0 while the TCP travels, 1 once it is there.
  bool seen_zero_or_one = false;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto states = robot->primitive_states();
        auto it = states.find("reachedTarget");
        seen_zero_or_one = it != states.end() && std::holds_alternative<int>(it->second);
        // The loop waits for the int value 1. A missing entry or a non-int value keeps it waiting
        // until the 5 s run out.
        return seen_zero_or_one && std::get<int>(it->second) == 1;
      },
      5s));
  // The TCP's y coordinate has reached the 0.05 asked for, within 1e-5.
  EXPECT_NEAR(robot->states().tcp_pose[1], 0.05, 1e-5);
}

TEST_F(Primitives, CallTextsAndTheirLimit)
{
  SetMode(8);
  robot->ExecutePrimitive("Home", {}, false);
  // Inserted b first and a second. The call text at 208 still lists a before b, since the map
  // sorts by name.
  std::map<std::string, ParamValue> b_then_a;
  b_then_a.emplace("b", 1);
  b_then_a.emplace("a", 2);
  robot->ExecutePrimitive("Home", b_then_a, false);
  // "Home(" + "s = " + value + ")" = 10 characters around the value.
  robot->ExecutePrimitive("Home", {{"s", std::string(9990, 'x')}}, false);
  const auto calls = world->Requests(21);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(LongText(calls[0]), "Home()");
  EXPECT_EQ(LongText(calls[1]), "Home(a = 2, b = 1)");
  // 9990 characters plus the 10 around them give exactly 10000, the largest text still sent.
  EXPECT_EQ(LongText(calls[2]).size(), 10000u);  // carried whole

  world->sim().log().Clear();
  // One more character makes 10001. It is refused as a length_error that reports the needed and
  // the allowed size, and nothing is sent.
  ExpectThrowText<std::length_error>(
      [] { robot->ExecutePrimitive("Home", {{"s", std::string(9991, 'x')}}, false); },
      R + "ExecutePrimitive] Input map [input_params] is too long to transmit (requires 10001/10000 bytes of bandwidth)");
  // A Coord with ref_q_e values but default ref_q_m is refused by Coord's own check. Its message
  // starts with the Coord prefix, not the Robot one.
  Coord bad;
  bad.ref_q_e[0] = 1.0;
  ExpectThrowText<std::invalid_argument>(
      [&] { robot->ExecutePrimitive("MoveL", {{"target", bad}}, false); },
      "[zelvar::jmk::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values");
  EXPECT_TRUE(world->OpIds().empty());
}

TEST_F(Primitives, ValuesThatWouldRestructureTheCallAreRefused)
{
  SetMode(8);
  const std::string prefix = R + "ExecutePrimitive] ";
  // A name with ")" and "," would close the call and start a second one in the same text.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->ExecutePrimitive("Home), Shutdown(", {}, false); },
      prefix + "Input parameter [name] contains a reserved character (one of , = ( ) or NUL)");
  // A value holding ", target = ..." would add a parameter of its own to the call text.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->ExecutePrimitive("MoveL", {{"vel", std::string("0.1, target = 9 9 9")}}, false); },
      prefix + "Input map [input_params] contains a value of [vel] with a reserved character (one of , = ( ) or NUL)");
  ExpectThrowText<std::invalid_argument>(
      [] { robot->ExecutePrimitive("MoveL", {{"tool)", 1}}, false); },
      prefix + "Input map [input_params] contains a name with a reserved character (one of , = ( ) or NUL)");
  // The 8-character string holds a NUL at index 3. The text after it would be lost in transit, so
  // it is refused like the other reserved characters.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->ExecutePrimitive("MoveL", {{"label", std::string("cut\0here", 8)}}, false); },
      prefix + "Input map [input_params] contains a value of [label] with a reserved character (one of , = ( ) or NUL)");
  EXPECT_TRUE(world->OpIds().empty());
  // Blanks are not reserved: a text with blanks is sent as it is.
  robot->ExecutePrimitive("Home", {{"label", std::string("two words")}}, false);
  EXPECT_EQ(LongText(world->Only(21)), "Home(label = two words)");
}

TEST_F(Primitives, CorruptedStateListsAreRequestedAgain)
{
  int replies = 0;
  std::vector<std::vector<std::string>> script;
  // Installs a handler for data request 2 that replies with the scripted lists in turn and repeats
  // the last one once they run out. It also resets the reply count and clears the log, so
  // CountData counts only the next read.
  auto serve = [&](std::vector<std::vector<std::string>> lists) {
    replies = 0;
    script = std::move(lists);
    world->sim().SetDataHandler(2, [&](zelvar_sim::SimRobot&, const zelvar_wvk_msgs::msg::RPCRequest&,
                                       zelvar_wvk_msgs::msg::RPCReply& reply) {
      reply.string_container() = script[std::min<size_t>(replies++, script.size() - 1)];
    });
    world->sim().log().Clear();
  };
  // The empty entry marks this list as damaged. The good list names reachedTarget twice, with
  // different values.
  const std::vector<std::string> corrupted{"reachedTarget = 0", ""};
  const std::vector<std::string> good{"reachedTarget = 1", "progress = 0.5", "reachedTarget = 0"};

  // Two damaged replies are requested again, and the third, good one is used: three data requests
  // in all.
  serve({corrupted, corrupted, good});
  auto states = robot->primitive_states();
  EXPECT_EQ(world->sim().log().CountData(2), 3u);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(std::get<int>(states.at("reachedTarget")), 1);  // the first of a repeated name stays
  EXPECT_EQ(std::get<double>(states.at("progress")), 0.5);

  // A list with no entries is a valid empty result and not a damaged one.
  serve({{}});
  EXPECT_TRUE(robot->primitive_states().empty());
  EXPECT_EQ(world->sim().log().CountData(2), 1u);  // an empty list is not repeated

  serve({corrupted, corrupted, corrupted, corrupted, corrupted, good});
  ExpectThrowText<std::runtime_error>([] { robot->primitive_states(); },
                                      R + "primitive_states] Still received corrupted data after several attempts");
  EXPECT_EQ(world->sim().log().CountData(2), 6u);

  // An entry without "=" counts as damaged as well; the retry finds the good list.
  serve({{"reachedTarget = 0", "garbage"}, good});
  EXPECT_EQ(robot->primitive_states().size(), 2u);
  EXPECT_EQ(world->sim().log().CountData(2), 2u);

  // Drops the scripted handler, which refers to this test's locals, before a plain reply fault is
  // set.
  world->sim().ResetHandlers();
  world->sim().SetDataFault(2, ReplyFault(ReplyMode::kFailure, 1));
  // A failed reply is reported at once as a missing reply, not as damaged data.
  ExpectThrowText<std::runtime_error>([] { robot->primitive_states(); }, R + "primitive_states] No reply from the robot");
}

// The hardware plug-in polls "reachedTarget" among whatever else the primitive reports: entries of every written
// form read back, and one that still cannot be read is kept as its text instead of failing the read.
TEST_F(Primitives, EveryStateEntryIsReadAndOneThatCannotBeIsKeptAsText)
{
  // The entries cover an int, one Coord, Coords separated by ":", a number above the 32-bit int
  // range, and a text that is not a single value.
  world->sim().Modify([](zelvar_sim::RobotModel& m) {
    m.primitive_states = {"reachedTarget = 1", "target = 0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN",
                          "viaPoints = 0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN : 0.4 0 0.3 180 0 180 WORLD TCP",
                          "cycles = 4294967296", "status = 2 of 5 done"};
  });
  const auto states = robot->primitive_states();
  ASSERT_EQ(states.size(), 5u);
  EXPECT_EQ(std::get<int>(states.at("reachedTarget")), 1);
  const Coord target = std::get<Coord>(states.at("target"));
  EXPECT_EQ(target.position, (std::array<double, 3>{0.5, 0, 0.3}));
  EXPECT_EQ(target.ref_frame[1], "WORLD_ORIGIN");
  // The written target has no joint references, and ref_q_m reads back as all zeros.
  EXPECT_EQ(target.ref_q_m, (std::array<double, 7>{}));
  const auto via = std::get<std::vector<Coord>>(states.at("viaPoints"));
  ASSERT_EQ(via.size(), 2u);
  EXPECT_EQ(via[1].ref_frame[1], "TCP");
  // 4294967296 does not fit a 32-bit int, so it is read as a double.
  EXPECT_EQ(std::get<double>(states.at("cycles")), 4294967296.0);
  EXPECT_EQ(std::get<std::string>(states.at("status")), "2 of 5 done");
  // Empties the primitive states again, so the entries set above do not carry into later tests.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.primitive_states.clear(); });
}

TEST(LitePrimitives, ALiteInstanceNeedsOnlyTheMode)
{
  // A robot that is not enabled: the lite instance has no data stream and skips the operational check.
  SimRobotWithPeripherals world(ArmConfig("Tavin4-000777", false));
  zelvar::jmk::Robot lite("Tavin4-000777", {"127.0.0.1"}, false, true);
  // Without a suitable mode, the lite instance refuses just as the full one does.
  ExpectThrowText<std::logic_error>([&] { lite.ExecutePrimitive("Home", {}, false); },
                                    R + "ExecutePrimitive] Robot is not in an applicable control mode");
  world.arm.SetMode(8);
  ASSERT_TRUE(WaitForMode(lite, 8));
  // Once mode 8 is seen, the call is sent even though the robot is not enabled.
  EXPECT_NO_THROW(lite.ExecutePrimitive("Home", {}, false));
  EXPECT_EQ(world.Requests(21).size(), 1u);
}

using GlobalVariables = PeripheralRobotTest;

TEST_F(GlobalVariables, ReadAndAssign)
{
  // The default variables hold one int, one double and one text.
  auto vars = robot->global_variables();
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(std::get<int>(vars.at("counter")), 0);
  EXPECT_EQ(std::get<double>(vars.at("speed")), 0.5);
  EXPECT_EQ(std::get<std::string>(vars.at("label")), "idle");

  world->sim().log().Clear();
  robot->SetGlobalVariables({{"speed", 0.25}, {"counter", 7}});
  // Assigning first reads the variables (11) and then sends one assignment request (12).
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), world->OpIds());
  // All assignments travel in one text, sorted by name and separated by ", ".
  EXPECT_EQ(LongText(world->Only(12)), "counter = 7, speed = 0.25");
  vars = robot->global_variables();
  EXPECT_EQ(std::get<int>(vars.at("counter")), 7);
  EXPECT_EQ(std::get<double>(vars.at("speed")), 0.25);
}

// What the SDK writes, the SDK reads back: assignments of every form leave the variables readable, and further
// assignments possible.
TEST_F(GlobalVariables, EveryWrittenFormReadsBack)
{
  world->sim().Modify([](zelvar_sim::RobotModel& m) {
    // Every variable must already exist, since assignments to names the robot lacks are refused.
    m.global_variables = {"home = 0", "path = 0", "joints = 0", "count = 0", "note = 0"};
  });
  Coord home = Target(0.5, 0, 0.3);  // no joint references: the 8-element form
  Coord ref = Target(0.4, 0.1, 0.3);
  ref.ref_q_m = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};  // arm references only: the 15-element form
  zelvar::jmk::JPos j1;
  j1.q_m = {1, 2, 3, 4, 5, 6, 7};
  zelvar::jmk::JPos j2 = j1;
  j2.q_e[0] = 0.5;
  robot->SetGlobalVariables({{"home", home}, {"path", std::vector<Coord>{ref, home}},
                             {"joints", std::vector<zelvar::jmk::JPos>{j1, j2}}});
  // The robot side then rewrites two entries directly: 3000000000 exceeds a 32-bit int, and "3
  // apples" is not a single value.
  world->sim().Modify([](zelvar_sim::RobotModel& m) {
    for (auto& entry : m.global_variables) {
      if (entry.rfind("count = ", 0) == 0) entry = "count = 3000000000";
      if (entry.rfind("note = ", 0) == 0) entry = "note = 3 apples";
    }
  });
  auto vars = robot->global_variables();
  ASSERT_EQ(vars.size(), 5u);
  EXPECT_EQ(std::get<Coord>(vars.at("home")).position, home.position);
  const auto path = std::get<std::vector<Coord>>(vars.at("path"));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].ref_q_m, ref.ref_q_m);
  EXPECT_EQ(path[1].ref_frame, home.ref_frame);
  const auto joints = std::get<std::vector<zelvar::jmk::JPos>>(vars.at("joints"));
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[1].q_e[0], 0.5);
  // The number too large for an int is read back as a double.
  EXPECT_EQ(std::get<double>(vars.at("count")), 3e9);
  // The entry that cannot be read as a number is kept whole as text.
  EXPECT_EQ(std::get<std::string>(vars.at("note")), "3 apples");

  world->sim().log().Clear();
  robot->SetGlobalVariables({{"count", 1}});
  // After the read-back, further assignments still go through the usual read and assignment
  // requests.
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), world->OpIds());
}

TEST_F(GlobalVariables, RefusalsSendNoAssignment)
{
  const std::string S = R + "SetGlobalVariables] ";
  // An empty map is refused before any request is sent.
  ExpectThrowText<std::length_error>([] { robot->SetGlobalVariables({}); }, S + "Input map [global_vars] is empty");
  EXPECT_TRUE(world->OpIds().empty());

  // Names are checked in name order against the variables read (11). The first unknown one,
  // "missing", is named rather than "zzz", and no assignment follows.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->SetGlobalVariables({{"counter", 1}, {"missing", 2}, {"zzz", 3}}); },
      S + "The specified global variable [missing] does not exist");
  EXPECT_EQ((std::vector<uint16_t>{11}), world->OpIds());

  world->sim().log().Clear();
  // A reserved character is caught before even the read request.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->SetGlobalVariables({{"label", std::string("x, counter = 99")}}); },
      S + "Input map [global_vars] contains a value of [label] with a reserved character (one of , = ( ) or NUL)");
  EXPECT_TRUE(world->OpIds().empty());

  // "label = " adds 8 characters to the 10000, which gives 10008. The length check comes after the
  // read (11), unlike the reserved-character check.
  ExpectThrowText<std::length_error>(
      [] { robot->SetGlobalVariables({{"label", std::string(10000, 'x')}}); },
      S + "Input map [global_vars] is too long to transmit (requires 10008/10000 bytes of bandwidth)");
  EXPECT_EQ((std::vector<uint16_t>{11}), world->OpIds());

  world->sim().log().Clear();
  world->sim().SetOpFault(11, ReplyFault(ReplyMode::kFailure, 1));
  // The failed read is reported under global_variables' name, so the assignment reads through it.
  ExpectThrowText<std::runtime_error>([] { robot->SetGlobalVariables({{"counter", 1}}); },
                                      R + "global_variables] No reply from the robot");
  EXPECT_EQ((std::vector<uint16_t>{11}), world->OpIds());
}

TEST_F(GlobalVariables, MalformedEntriesFromTheRobotAreRefused)
{
  // "broken" has no "=", so the whole read is refused and the entry is quoted.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.global_variables = {"counter = 0", "=5", "broken"}; });
  ExpectThrowText<std::invalid_argument>(
      [] { robot->global_variables(); },
      R + "global_variables] Received entry [broken] is not of the form name = value");
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.global_variables = {"counter = 0", "=5"}; });
  // Without "broken", the list reads back, and "=5" is accepted as an entry.
  const auto vars = robot->global_variables();
  EXPECT_EQ(std::get<int>(vars.at("")), 5);
  // Puts the default variables back for later tests.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.global_variables = zelvar_sim::PeripheralsConfig().global_variables; });
}

}  // namespace
