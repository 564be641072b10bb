// Status queries against the simulated robot: operational status and its flags from the streamed system and
// safety states, the control mode as reported (automatic recovery included), digital inputs, program running,
// the stopped condition and the states record.
#include <gtest/gtest.h>

#include <string>

#include "robot_e2e.hpp"

namespace {

using namespace zelvar_e2e;

using Status = SharedRobotTest;

TEST_F(Status, OperationalStatusAndFlagsFollowTheStream)
{
  // Each row gives the two values passed to SetStates, the safety inputs 7 and 5, the expected
  // numeric operational_status and the four flags expected with it. The two rows with states 4 and
  // 72 differ only in input 7, which alone moves the status between 3 and 4.
  const struct {
    int s, b;
    bool estop, enabling;
    int status;
    bool operational, fault, reduced, recovery;
  } cases[] = {
      {4, 12, false, false, 1, true, false, false, false},
      {5, 136, false, true, 1, true, false, false, false},
      {4, 72, true, false, 3, false, false, false, false},
      {4, 72, false, false, 4, false, false, false, false},
      {14, 12, false, false, 6, false, true, false, false},
      {13, 10, false, false, 8, true, true, true, false},
      {16, 9, false, false, 9, false, false, false, true},
      {2, 12, false, false, 10, false, false, false, false},
      {7, 136, false, false, 11, false, false, false, false},
      {8, 12, false, false, 0, false, false, false, false},
      {4, 14, false, false, 0, false, false, false, false},
      {4, 24, false, false, 5, false, false, false, false},
      {4, 40, false, false, 7, false, false, false, false},
      {4, 0, false, false, 2, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " b " << c.b);
    arm->SetStates(c.s, c.b);
    arm->SetSafetyInput(7, c.estop);
    arm->SetSafetyInput(5, c.enabling);
    // The wait covers the two safety readings as well as the status, so the flag checks below
    // never see values left over from the previous row. A set input 7 reads back as estop_released
    // false.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return static_cast<int>(robot->operational_status()) == c.status && robot->estop_released() == !c.estop &&
                 robot->enabling_button_pressed() == c.enabling;
        },
        2s));
    // Operational and fault can hold together, as in the row with states 13 and 10, where reduced
    // is also true.
    EXPECT_EQ(c.operational, robot->operational());
    EXPECT_EQ(c.fault, robot->fault());
    EXPECT_EQ(c.reduced, robot->reduced());
    EXPECT_EQ(c.recovery, robot->recovery());
  }
}

TEST_F(Status, ModeAsReported)
{
  // 12 while automatic recovery runs; values beyond it as UNKNOWN.
  for (const auto& [wire, api] : std::vector<std::pair<int, int>>{{6, 6}, {12, 12}, {13, 0}, {40, 0}, {11, 11}}) {
    arm->SetMode(wire);
    // Wire values 6, 11 and 12 come back unchanged, while 13 and 40 both read back as 0.
    EXPECT_TRUE(WaitForMode(*robot, api)) << wire;
  }
}

TEST_F(Status, DigitalInputsProgramAndStates)
{
  // Inputs 0 and 17 are set on the streamed system status, but program_running is set on the rt
  // status, so both sources are exercised.
  arm->sim.Modify([](zelvar_sim::RobotModel& m) {
    m.stream.system_status().digital_inputs()[0] = true;
    m.stream.system_status().digital_inputs()[17] = true;
    m.rt.system_status().program_running(true);
  });
  ASSERT_TRUE(WaitUntil([] { return robot->busy(); }, 2s));
  // Waiting for input 17 as well as busy() keeps the snapshot below from coming from an update
  // older than the input change.
  ASSERT_TRUE(WaitUntil([] { return robot->digital_inputs()[17]; }, 2s));
  const auto inputs = robot->digital_inputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Every index other than 0 and 17 must read false, so a shifted index fails here.
    EXPECT_EQ(i == 0 || i == 17, inputs[i]) << i;
  }

  const auto model = arm->sim.Model();
  const auto states = robot->states();
  ASSERT_EQ(7u, states.q.size());
  for (size_t i = 0; i < 7; ++i) {
    // The model holds floats and states holds doubles, so each state value is narrowed back to
    // float for an exact comparison.
    EXPECT_EQ(model.stream.joint().link_position()[i], static_cast<float>(states.q[i]));
    EXPECT_EQ(model.stream.joint().temperature()[i], static_cast<float>(states.temperature[i]));
  }
  EXPECT_EQ(static_cast<double>(model.stream.cartesian().tcp_pose()[0]), states.tcp_pose[0]);
  EXPECT_NE(0, states.timestamp.first);
}

TEST_F(Status, StoppedFollowsTheMotorVelocities)
{
  // A keep-moving value of 0.02 reads as moving and 0.015 as stopped, which puts the stopped
  // threshold between those two values.
  EXPECT_TRUE(robot->stopped());
  arm->motion.SetKeepMoving(0.02);
  ASSERT_TRUE(WaitUntil([] { return !robot->stopped(); }, 2s));
  arm->motion.SetKeepMoving(0.015);
  ASSERT_TRUE(WaitUntil([] { return robot->stopped(); }, 2s));
  EXPECT_TRUE(robot->connected());
}

}  // namespace
