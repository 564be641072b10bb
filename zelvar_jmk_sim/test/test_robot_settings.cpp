// Robot settings against the simulated robot: the exact request each setter sends, the modes each accepts, the
// refusals that send nothing, and a refused or unanswered request.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peripherals_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::CoordType;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

using Settings = PeripheralRobotTest;

// Narrows each double to float, the way the robot's float arguments carry them, so expected lists
// compare exactly.
std::vector<float> F(std::initializer_list<double> values) { return std::vector<float>(values.begin(), values.end()); }

// One setter call: the mode to put the robot in first, the call itself, and the single request it
// must produce, given as procedure id and argument lists.
struct Expected
{
  const char* what;
  int mode;  // control mode the simulated robot is in
  std::function<void()> call;
  uint16_t procedure;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

TEST_F(Settings, EachSetterSendsItsProcedureAndLists)
{
  const auto info = robot->info();
  ASSERT_EQ(info.DoF, 7u);
  // Copied so the lambda below can capture it by value; the other lambdas need no captures.
  std::vector<double> torque_limits = info.joint_torque_limit;
  const std::vector<Expected> cases = {
      {"Cartesian impedance", 9,
       [] { robot->SetCartesianImpedance({1e4, 1e4, 1e4, 1500, 1500, 1500}, {0.3, 0.8, 0.5, 0.5, 0.5, 0.7}); }, 70, {},
       F({1e4, 1e4, 1e4, 1500, 1500, 1500, 0.3, 0.8, 0.5, 0.5, 0.5, 0.7}), {}},
      {"joint impedance with default damping", 4, [] { robot->SetJointImpedance({100, 200, 300, 400, 500, 600, 700}); },
       71, {}, F({100, 200, 300, 400, 500, 600, 700, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7}), {}},
      {"max contact wrench", 10, [] { robot->SetMaxContactWrench({0, 1, 2, 3, 4, 5}); }, 72, {}, F({0, 1, 2, 3, 4, 5}), {}},
      {"null-space posture", 11, [] { robot->SetNullSpacePosture({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}); }, 73, {},
       F({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}), {}},
      {"null-space objectives", 9, [] { robot->SetNullSpaceObjectives(0, 1, 0.1); }, 74, {}, F({0, 1, 0.1}), {}},
      {"joint inertia scale", 3, [] { robot->SetJointInertiaScale({0.75, 1, 0.8, 0.9, 1, 1, 0.75}); }, 75, {},
       F({0.75, 1, 0.8, 0.9, 1, 1, 0.75}), {}},
      {"max contact torque", 4, [=] { robot->SetMaxContactTorque(torque_limits); }, 76, {},
       std::vector<float>(torque_limits.begin(), torque_limits.end()), {}},
      {"force control axes", 10, [] { robot->SetForceControlAxis({true, false, false, true, false, true}, {0.005, 2.0, 1.0}); },
       80, {1, 0, 0, 1, 0, 1}, F({0.005, 2.0, 1.0}), {}},
      {"force control frame", 11, [] { robot->SetForceControlFrame(zelvar::jmk::TCP, {0, 0, 0.1, 1, 0, 0, 0}); }, 81, {},
       F({0, 0, 0.1, 1, 0, 0, 0}), {"TCP"}},
      {"passive force control", 1, [] { robot->SetPassiveForceControl(true); }, 82, {1}, {}, {}},
      {"lock external axes", 1, [] { robot->LockExternalAxes(false); }, 13, {0}, {}, {}},
      {"sync with positioner in any mode", 6, [] { robot->SyncWithPositioner(true); }, 14, {1}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mode is set before the log is cleared, so no request from changing mode is counted.
    SetMode(c.mode);
    world->sim().log().Clear();
    ASSERT_NO_THROW(c.call());
    const auto r = world->Only(c.procedure);
    EXPECT_EQ(r.int_args(), c.ints);
    EXPECT_EQ(r.float_args(), c.floats);
    EXPECT_EQ(r.string_args(), c.strings);
    EXPECT_EQ(std::string(r.long_string_arg().c_str()), "");
    // Besides the expected procedure, nothing else was sent.
    EXPECT_EQ(world->OpIds().size(), 1u);
  }
}

TEST_F(Settings, DigitalOutputsCarryAllEighteenPorts)
{
  // An empty map still sends a request, with all eighteen ports set to -1.
  robot->SetDigitalOutputs({});
  robot->SetDigitalOutputs({{3, true}, {17, false}});
  const auto sent = world->Requests(8);
  ASSERT_EQ(sent.size(), 2u);
  // Each port gets an entry: 1 for true, 0 for false, and -1 for ports the map does not name.
  EXPECT_EQ(sent[0].int_args(), std::vector<int32_t>(18, -1));
  std::vector<int32_t> expected(18, -1);
  expected[3] = 1;
  expected[17] = 0;
  EXPECT_EQ(sent[1].int_args(), expected);
  // The simulated robot applied port 3 from the second request.
  EXPECT_EQ(world->sim().Model().digital_outputs[3], 1);

  // Port 18 is one past the last index, 17. The whole map is refused, including the valid port 2,
  // and nothing is sent.
  ExpectThrowText<std::invalid_argument>(
      [] { robot->SetDigitalOutputs({{2, true}, {18, true}}); },
      "[zelvar::jmk::Robot::SetDigitalOutputs] Input map contains port index outside the valid range");
  EXPECT_EQ(world->Requests(8).size(), 2u);
}

TEST_F(Settings, OutputsAndSyncNeedNeitherAModeNorAnOperationalRobot)
{
  world->arm.SetStates(4, 72);  // "Not enabled"
  // Mode 0 combined with a non-operational state; the two setters below still send their requests.
  SetMode(0);
  ASSERT_TRUE(WaitUntil([] { return !robot->operational(); }, 3s));
  EXPECT_NO_THROW(robot->SetDigitalOutputs({{0, true}}));
  EXPECT_NO_THROW(robot->SyncWithPositioner(false));
  // Requests go out in call order: digital outputs (8) first, then sync (14).
  EXPECT_EQ((std::vector<uint16_t>{8, 14}), world->OpIds());
}

TEST_F(Settings, WrongModesAndBadArgumentsSendNothing)
{
  struct Refusal
  {
    const char* what;
    int mode;
    std::function<void()> call;
    // When true, the case expects a mode refusal as logic_error; when false, an argument refusal
    // as invalid_argument.
    bool logic;  // logic_error (mode); otherwise invalid_argument
    std::string text;
  };
  const std::string P = "[zelvar::jmk::Robot::";
  const std::vector<Refusal> cases = {
      {"Cartesian impedance in a joint mode", 4,
       [] { robot->SetCartesianImpedance({1, 1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}); }, true,
       P + "SetCartesianImpedance] Robot is not in an applicable control mode"},
      {"joint impedance in IDLE", 1, [] { robot->SetJointImpedance(std::vector<double>(7, 1)); }, true,
       P + "SetJointImpedance] Robot is not in an applicable control mode"},
      {"joint impedance in a joint position mode", 6, [] { robot->SetJointImpedance(std::vector<double>(7, 1)); }, true,
       P + "SetJointImpedance] Robot is not in an applicable control mode"},
      {"mode before arguments", 1, [] { robot->SetJointInertiaScale({}); }, true,
       P + "SetJointInertiaScale] Robot is not in an applicable control mode"},
      {"passive force control outside IDLE", 9, [] { robot->SetPassiveForceControl(true); }, true,
       P + "SetPassiveForceControl] Robot is not in IDLE mode"},
      {"lock external axes outside IDLE", 4, [] { robot->LockExternalAxes(true); }, true,
       P + "LockExternalAxes] Robot is not in IDLE mode"},
      {"Z_x 0.81", 9, [] { robot->SetCartesianImpedance({1, 1, 1, 1, 1, 1}, {0.5, 0.5, 0.81, 0.5, 0.5, 0.5}); }, false,
       P + "SetCartesianImpedance] Input parameter [Z_x] contains value outside the valid range"},
      {"K_q of DoF - 1", 3, [] { robot->SetJointImpedance(std::vector<double>(6, 1)); }, false,
       P + "SetJointImpedance] Size of input vector [K_q] does not match robot DoF"},
      {"Z_q of another size", 3, [] { robot->SetJointImpedance(std::vector<double>(7, 1), {0.5}); }, false,
       P + "SetJointImpedance] Size of input vector [Z_q] does not match robot DoF"},
      {"negative wrench", 10, [] { robot->SetMaxContactWrench({1, 1, 1, -0.001, 1, 1}); }, false,
       P + "SetMaxContactWrench] Input parameter [max_wrench] contains negative value"},
      {"tracking 0.05", 11, [] { robot->SetNullSpaceObjectives(0.5, 0.5, 0.05); }, false,
       P + "SetNullSpaceObjectives] Input parameter [ref_positions_tracking] is outside the valid range"},
      {"posture beyond a limit", 9, [] { robot->SetNullSpacePosture({0, 0, 0, 0, 0, 0, 3.0}); }, false,
       P + "SetNullSpacePosture] Input parameter [ref_positions] contains value outside the valid range"},
      {"inertia 1.01", 3, [] { robot->SetJointInertiaScale({1, 1, 1, 1, 1, 1, 1.01}); }, false,
       P + "SetJointInertiaScale] Input parameter [inertia_scales] contains value outside the valid range"},
      {"torque above its limit", 4, [] { robot->SetMaxContactTorque({1, 1, 1, 1, 1, 1, 1e6}); }, false,
       P + "SetMaxContactTorque] Input parameter [max_torques] contains value outside the valid range"},
      {"velocity 0.004", 9, [] { robot->SetForceControlAxis({}, {0.004, 1, 1}); }, false,
       P + "SetForceControlAxis] Input parameter [max_linear_vel] contains value outside the valid range"},
      {"another CoordType", 10, [] { robot->SetForceControlFrame(static_cast<CoordType>(5), {}); }, false,
       P + "SetForceControlFrame] Input parameter [root_coord] is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetMode(c.mode);
    world->sim().log().Clear();
    if (c.logic) {
      ExpectThrowText<std::logic_error>(c.call, c.text);
    } else {
      ExpectThrowText<std::invalid_argument>(c.call, c.text);
    }
    // Every refusal, whether of mode or argument, must leave the robot with no request.
    EXPECT_TRUE(world->OpIds().empty());
  }
}

TEST_F(Settings, ARefusedRequestIsAFailedDelivery)
{
  world->sim().SetOpFault(82, ReplyFault(ReplyMode::kFailure, 1));
  // A failure reply ends the call after one request, without retrying.
  ExpectThrowText<std::runtime_error>([] { robot->SetPassiveForceControl(false); },
                                      "[zelvar::jmk::Robot::SetPassiveForceControl] Failed to deliver the request");
  EXPECT_EQ(world->Requests(82).size(), 1u);  // a refusal ends the call at once
  // With no reply at all, the call tries again: three requests in total, taking at least 5.5
  // seconds before it throws.
  world->sim().SetOpFault(8, ReplyFault(ReplyMode::kNoReply));
  const auto start = Clock::now();
  ExpectThrowText<std::runtime_error>([] { robot->SetDigitalOutputs({{1, true}}); },
                                      "[zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver the request");
  EXPECT_GE(Seconds(Clock::now() - start), 5.5);
  EXPECT_EQ(world->Requests(8).size(), 3u);
}

}  // namespace
