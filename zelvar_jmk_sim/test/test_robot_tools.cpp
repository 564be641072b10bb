// Tools against the simulated robot: the tool table, changes only in IDLE with their pause, existence tests with
// their own failure text, parameters that a float cannot carry, and the payload calibration sequence with a late
// start, its fault and a lost connection.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "peripherals_e2e.hpp"
#include "zelvar/jmk/tool.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Tool;
using zelvar::jmk::ToolParams;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

// Every Tool exception text starts with this prefix followed by the method name and "] ".
const std::string T = "[zelvar::jmk::Tool::";

// The fields are not all exact in float; 0.8, for example, reads back as
// static_cast<double>(0.8f), not 0.8.
ToolParams SomeTool()
{
  ToolParams p;
  p.mass = 0.8;
  p.CoM = {0.0, 0.01, 0.06};
  p.inertia = {0.001, 0.001, 0.002, 0, 0, 0};
  p.tcp_location = {0, 0, 0.12, 1, 0, 0, 0};
  return p;
}

class Tools : public PeripheralRobotTest
{
protected:
  void SetUp() override
  {
    PeripheralRobotTest::SetUp();
    world->sim().Modify([](zelvar_sim::RobotModel& m) {
      // erase returns the iterator after the removed entry, so the loop advances only when it
      // keeps "Flange". It leaves a table holding just "Flange" as the current tool, whatever
      // earlier tests added.
      for (auto it = m.tools.begin(); it != m.tools.end();) {
        it = it->first == "Flange" ? std::next(it) : m.tools.erase(it);
      }
      m.current_tool = "Flange";
    });
    // The Tool is built after the table reset, and TearDown drops it before the next SetUp
    // rebuilds it.
    tool = std::make_unique<Tool>(*robot);
  }
  void TearDown() override { tool.reset(); }
  std::unique_ptr<Tool> tool;
};

TEST_F(Tools, TableQueries)
{
  EXPECT_EQ(tool->list(), std::vector<std::string>{"Flange"});
  EXPECT_TRUE(tool->exist("Flange"));
  EXPECT_FALSE(tool->exist("flange"));  // exact comparison
  EXPECT_EQ(tool->name(), "Flange");
  const ToolParams flange = tool->params();
  EXPECT_EQ(flange.mass, 0.0);
  EXPECT_EQ(flange.tcp_location, (std::array<double, 7>{}));
  // list and both exist calls each send one procedure 36. name() and the parameterless params()
  // each send procedure 34 instead, which carries an empty tool name.
  EXPECT_EQ((std::vector<uint16_t>{36, 36, 36, 34, 34}), world->OpIds());
  EXPECT_TRUE(world->Requests(34)[0].tool_params().name().empty());

  world->sim().log().Clear();
  ExpectThrowText<std::invalid_argument>([this] { tool->params("Missing"); },
                                         T + "params] The specified tool [Missing] does not exist");
  // The existence test fails first, so no procedure 35 is sent for a tool that is missing.
  EXPECT_EQ((std::vector<uint16_t>{36}), world->OpIds());  // no 35 for a missing tool
}

TEST_F(Tools, AddUpdateSwitchRemove)
{
  const ToolParams p = SomeTool();
  tool->Add("Probe", p);
  // Add returns at least 0.1 s after the robot's reply to procedure 30. It runs an existence test
  // (36) first.
  EXPECT_GE(SecondsSinceReply(world->sim(), 30), 0.1);
  EXPECT_EQ((std::vector<uint16_t>{36, 30}), world->OpIds());
  const auto add = world->Only(30);
  EXPECT_EQ(add.tool_params().name(), "Probe");
  // The double 0.8 travels narrowed to float, so the request holds 0.8f.
  EXPECT_EQ(add.tool_params().mass(), 0.8f);
  EXPECT_EQ(add.tool_params().tcp_location()[2], 0.12f);

  // params with a name sends procedure 35 after its existence test. Its doubles are the robot's
  // floats widened.
  const ToolParams read = tool->params("Probe");
  EXPECT_EQ(world->Only(35).tool_params().name(), "Probe");
  EXPECT_EQ(read.mass, static_cast<double>(0.8f));
  EXPECT_EQ(read.CoM[2], static_cast<double>(0.06f));
  EXPECT_EQ(read.tcp_location[3], 1.0);

  ToolParams heavier = p;
  heavier.mass = 1.5;
  tool->Update("Probe", heavier);
  EXPECT_GE(SecondsSinceReply(world->sim(), 31), 0.1);
  EXPECT_EQ(world->Only(31).tool_params().mass(), 1.5f);

  tool->Switch("Probe");
  EXPECT_GE(SecondsSinceReply(world->sim(), 33), 0.1);
  const auto sw = world->Only(33);
  EXPECT_EQ(sw.tool_params().name(), "Probe");
  EXPECT_EQ(sw.tool_params().mass(), 0.0f);  // a switch carries only the name
  EXPECT_EQ(tool->name(), "Probe");
  // After the switch, the current tool's parameters are those sent by Update (mass 1.5), not
  // SomeTool's 0.8.
  EXPECT_EQ(tool->params().mass, 1.5);
  tool->Switch("Probe");  // switching to the current tool is sent like any other
  EXPECT_EQ(world->Requests(33).size(), 2u);

  // Probe is made non-current before removal. The log is cleared so only Remove's own requests are
  // counted.
  tool->Switch("Flange");
  world->sim().log().Clear();
  tool->Remove("Probe");
  EXPECT_GE(SecondsSinceReply(world->sim(), 32), 0.1);
  EXPECT_EQ((std::vector<uint16_t>{36, 32}), world->OpIds());
  EXPECT_EQ(world->Only(32).tool_params().name(), "Probe");
  // A removal request carries only the name; its CoM is zero although Probe's was not.
  EXPECT_EQ(world->Only(32).tool_params().CoM()[2], 0.0f);
  EXPECT_FALSE(tool->exist("Probe"));
}

TEST_F(Tools, ChangesOnlyInIdle)
{
  // The IDLE check fails before any request in mode 7, even for CalibratePayloadParams, so OpIds
  // stays empty.
  SetMode(7);
  world->sim().log().Clear();
  const std::string not_idle = "] Robot is not in IDLE mode";
  ExpectThrowText<std::logic_error>([this] { tool->Add("X", SomeTool()); }, T + "Add" + not_idle);
  ExpectThrowText<std::logic_error>([this] { tool->Update("Flange", SomeTool()); }, T + "Update" + not_idle);
  ExpectThrowText<std::logic_error>([this] { tool->Remove("Flange"); }, T + "Remove" + not_idle);
  ExpectThrowText<std::logic_error>([this] { tool->Switch("Flange"); }, T + "Switch" + not_idle);
  ExpectThrowText<std::logic_error>([this] { tool->CalibratePayloadParams(true); },
                                    T + "CalibratePayloadParams" + not_idle);
  EXPECT_TRUE(world->OpIds().empty());

  // Mode 1 passes the IDLE check. "Flange" is still refused for removal, with its own text and
  // without an existence request.
  SetMode(1);
  world->sim().log().Clear();
  ExpectThrowText<std::logic_error>([this] { tool->Remove("Flange"); }, T + "Remove] Removing [Flange] is not allowed");
  EXPECT_TRUE(world->OpIds().empty());
}

TEST_F(Tools, ExistenceChecks)
{
  ExpectThrowText<std::invalid_argument>([this] { tool->Add("Flange", SomeTool()); },
                                         T + "Add] The specified tool [Flange] already exists");
  ExpectThrowText<std::invalid_argument>([this] { tool->Update("Nope", SomeTool()); },
                                         T + "Update] The specified tool [Nope] does not exist");
  ExpectThrowText<std::invalid_argument>([this] { tool->Remove("Nope"); },
                                         T + "Remove] The specified tool [Nope] does not exist");
  ExpectThrowText<std::invalid_argument>([this] { tool->Switch("Nope"); },
                                         T + "Switch] The specified tool [Nope] does not exist");
  // Each refused call sent exactly one procedure 36 and no change request.
  EXPECT_EQ((std::vector<uint16_t>{36, 36, 36, 36}), world->OpIds());

  // With procedure 36 failing, Switch and params by name throw with the "exist]" text, because
  // their existence test runs first.
  world->sim().SetOpFault(36, ReplyFault(ReplyMode::kFailure));
  ExpectThrowText<std::runtime_error>([this] { tool->list(); }, T + "list] No reply from the robot");
  ExpectThrowText<std::runtime_error>([this] { tool->exist("Flange"); }, T + "exist] No reply from the robot");
  ExpectThrowText<std::runtime_error>([this] { tool->Switch("Flange"); }, T + "exist] No reply from the robot");
  ExpectThrowText<std::runtime_error>([this] { tool->params("Flange"); }, T + "exist] No reply from the robot");
  world->sim().ClearFaults();

  // With procedure 36 answering again, Switch gets past its existence test and then fails on
  // procedure 33 itself.
  world->sim().SetOpFault(33, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([this] { tool->Switch("Flange"); }, T + "Switch] Failed to deliver the request");
  world->sim().SetOpFault(34, ReplyFault(ReplyMode::kFailure, 2));
  // name() and the parameterless params() both rely on procedure 34, so one fault on it breaks
  // both.
  ExpectThrowText<std::runtime_error>([this] { tool->name(); }, T + "name] No reply from the robot");
  ExpectThrowText<std::runtime_error>([this] { tool->params(); }, T + "params] No reply from the robot");
}

// Tool parameters travel as floats: what a float cannot hold is refused before any request, as the robot's
// setters refuse theirs.
TEST_F(Tools, ParametersOutsideTheFloatRangeAreRefused)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    std::function<void(ToolParams&)> spoil;
    std::string message;
  };
  // Mass is a single value and gets the singular message; the array fields get "contains value".
  // NaN, infinities and magnitudes above float's maximum (1e39 and -1e300) are all refused.
  const std::vector<Case> cases = {
      {[&](ToolParams& p) { p.mass = nan; }, "Input parameter [mass] is outside the valid range"},
      {[&](ToolParams& p) { p.mass = 1e39; }, "Input parameter [mass] is outside the valid range"},
      {[&](ToolParams& p) { p.CoM[2] = -inf; }, "Input parameter [CoM] contains value outside the valid range"},
      {[&](ToolParams& p) { p.inertia[5] = -1e300; }, "Input parameter [inertia] contains value outside the valid range"},
      {[&](ToolParams& p) { p.tcp_location[6] = nan; },
       "Input parameter [tcp_location] contains value outside the valid range"},
  };
  for (const auto& c : cases) {
    ToolParams params = SomeTool();
    c.spoil(params);
    ExpectThrowText<std::invalid_argument>([&] { tool->Add("Probe", params); }, T + "Add] " + c.message);
    // Update is tried on the existing "Flange", yet nothing is sent. The range check therefore
    // comes before the existence test as well as before the change request.
    ExpectThrowText<std::invalid_argument>([&] { tool->Update("Flange", params); }, T + "Update] " + c.message);
  }
  EXPECT_TRUE(world->OpIds().empty());
  // The largest float passes.
  ToolParams largest = SomeTool();
  // Float's maximum is exactly representable as a double, so it narrows back without loss and must
  // arrive unchanged.
  largest.mass = static_cast<double>(std::numeric_limits<float>::max());
  tool->Add("Probe", largest);
  EXPECT_EQ(world->Only(30).tool_params().mass(), std::numeric_limits<float>::max());
}

TEST_F(Tools, PayloadCalibrationSequence)
{
  // With a 1500 ms plan, the call must block at least that long. It cannot return before the plan
  // ends.
  world->peripherals.SetPlanDuration(std::chrono::milliseconds(1500));
  const auto start = Clock::now();
  const ToolParams result = tool->CalibratePayloadParams(true);
  EXPECT_GE(Seconds(Clock::now() - start), 1.5);
  // Procedure 7 runs before and after the plan (22) and the result fetch (37). Together with the
  // mode requests 7 then 1, this shows the call leaves the robot back in mode 1.
  EXPECT_EQ((std::vector<uint16_t>{7, 22, 37, 7}), world->OpIds());
  EXPECT_EQ((std::vector<int>{7, 1}), world->arm.ModeRequests());
  const auto plan = world->Only(22);
  EXPECT_EQ(std::string(plan.long_string_arg().c_str()), "PLAN-ToolDynCaliWithTool-JMK");
  // The tool variant sends the plan "PLAN-ToolDynCaliWithTool-JMK" with the single int argument 0.
  // The false variant below sends "PLAN-ToolDynCaliNoTool-JMK".
  EXPECT_EQ(plan.int_args(), std::vector<int32_t>{0});
  EXPECT_EQ(result.mass, static_cast<double>(1.25f));
  EXPECT_EQ(result.CoM[1], static_cast<double>(-0.02f));
  EXPECT_EQ(result.inertia[2], static_cast<double>(0.003f));
  // The calibration result carries mass, CoM and inertia only; tcp_location comes back all zero.
  EXPECT_EQ(result.tcp_location, (std::array<double, 7>{}));
  EXPECT_TRUE(WaitForMode(*robot, 1));

  world->sim().log().Clear();
  world->peripherals.SetPlanDuration(std::chrono::milliseconds(200));
  tool->CalibratePayloadParams(false);
  EXPECT_EQ(std::string(world->Only(22).long_string_arg().c_str()), "PLAN-ToolDynCaliNoTool-JMK");
}

TEST_F(Tools, ACalibrationThatFaultsLeavesPlanExecution)
{
  world->peripherals.SetPlanDuration(std::chrono::milliseconds(600));
  world->peripherals.SetCalibrationFault(true);
  ExpectThrowText<std::runtime_error>([this] { tool->CalibratePayloadParams(true); },
                                      T + "CalibratePayloadParams] Fault occurred during the calibration");
  // On a fault the call throws straight after the plan, leaving the robot in NRT_PLAN_EXECUTION.
  // Nothing restores the mode.
  EXPECT_EQ((std::vector<uint16_t>{7, 22}), world->OpIds());  // no result fetched, no return to IDLE
  EXPECT_EQ(robot->mode(), zelvar::jmk::NRT_PLAN_EXECUTION);
}

TEST_F(Tools, LosingTheRobotEndsTheCalibrationWait)
{
  world->peripherals.SetPlanDuration(std::chrono::milliseconds(60000));
  // The helper thread waits until the plan is running and then pauses the streams. The loss
  // therefore happens mid-calibration, not before the plan starts.
  std::thread silence([] {
    WaitUntil([] { return !world->peripherals.RunningPlan().empty(); }, 5s);
    std::this_thread::sleep_for(500ms);
    world->sim().PauseStreams();
  });
  const auto start = Clock::now();
  ExpectThrowText<std::runtime_error>([this] { tool->CalibratePayloadParams(true); },
                                      T + "CalibratePayloadParams] Connection to the robot was lost during the calibration");
  silence.join();
  // With a 60 s plan, returning within 6 s shows the lost connection ended the wait rather than
  // the plan's end.
  EXPECT_LT(Seconds(Clock::now() - start), 6.0);
  // Streams are resumed and the connection awaited so that later tests find the robot reachable
  // again.
  world->sim().ResumeStreams();
  EXPECT_TRUE(WaitUntil([] { return robot->connected(); }, 3s));
}

// A robot may accept the calibration plan well before it runs it: the end of the plan is awaited only once it was
// seen running, so the result of an earlier calibration is never taken for this one's.
TEST_F(Tools, CalibrationWaitsForAPlanThatStartsLate)
{
  world->peripherals.SetPlanDuration(std::chrono::milliseconds(200));
  // The first calibration leaves a result with mass 1.25f behind. The second must not return that
  // value.
  EXPECT_EQ(tool->CalibratePayloadParams(true).mass, static_cast<double>(1.25f));
  ASSERT_TRUE(WaitForMode(*robot, 1));

  world->peripherals.SetPlanStartDelay(std::chrono::milliseconds(800));  // later than any fixed start wait
  world->peripherals.SetCalibrationMass(2.5f);
  world->sim().log().Clear();
  const auto start = Clock::now();
  const ToolParams result = tool->CalibratePayloadParams(true);
  EXPECT_EQ(result.mass, 2.5);
  // The 800 ms start delay plus the 200 ms plan gives at least 1.0 s. The returned mass 2.5 proves
  // the new result was fetched after the late plan ran.
  EXPECT_GE(Seconds(Clock::now() - start), 1.0);
  EXPECT_EQ((std::vector<uint16_t>{7, 22, 37, 7}), world->OpIds());
}

TEST_F(Tools, CalibrationPlanThatNeverRunsEndsTheWait)
{
  world->peripherals.SetPlanStartDelay(std::chrono::milliseconds(60000));
  const auto start = Clock::now();
  ExpectThrowText<std::runtime_error>([this] { tool->CalibratePayloadParams(false); },
                                      T + "CalibratePayloadParams] The calibration plan did not start");
  const double took = Seconds(Clock::now() - start);
  // The bounds of 5.0 s and 7.5 s require the start wait to give up after at least five seconds,
  // far short of the 60 s delay. Procedure 37 and the return to IDLE are then skipped.
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 7.5);
  EXPECT_EQ((std::vector<uint16_t>{7, 22}), world->OpIds());  // no result fetched
}

}  // namespace
