// Helpers for end-to-end tests of the robot API against the simulated robot: a simulated arm with its motion,
// exception checks by type and text, and views of what the robot received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk_e2e.hpp"
#include "zelvar/jmk/robot.hpp"
#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_e2e {

inline zelvar_sim::SimConfig ArmConfig(const std::string& serial = "Tavin4-000123", bool enabled = true)
{
  zelvar_sim::SimConfig config;
  config.serial = serial;
  config.start_enabled = enabled;
  // Samples travel over the loopback network as they would from a robot, not through Fast DDS's shortcut.
  config.intra_process = false;
  return config;
}

// A simulated robot with a moving arm.
struct SimArm
{
  explicit SimArm(const zelvar_sim::SimConfig& config = ArmConfig(), zelvar_sim::ArmMotionConfig motion_config = {})
      : sim(config), motion(sim, motion_config)
  {
  }
  zelvar_sim::SimRobot sim;
  zelvar_sim::ArmMotion motion;

  std::vector<uint16_t> OpIds() const
  {
    std::vector<uint16_t> ids;
    for (const auto& r : const_cast<zelvar_sim::SimRobot&>(sim).log().OpRequests()) {
      ids.push_back(r.request.procedure_id());
    }
    return ids;
  }
  // Mode-switch requests (procedure 7) with the mode each carried.
  std::vector<int> ModeRequests() const
  {
    std::vector<int> modes;
    for (const auto& r : const_cast<zelvar_sim::SimRobot&>(sim).log().OpRequests()) {
      if (r.request.procedure_id() == 7) {
        modes.push_back(r.request.int_args().empty() ? -1 : r.request.int_args()[0]);
      }
    }
    return modes;
  }
  std::vector<jmk_msgs::msg::MotionCommands> Commands() const
  {
    std::vector<jmk_msgs::msg::MotionCommands> out;
    for (const auto& c : const_cast<zelvar_sim::SimRobot&>(sim).log().MotionCommands()) {
      out.push_back(c.command);
    }
    return out;
  }
  void SetMode(int mode)
  {
    sim.Modify([mode](zelvar_sim::RobotModel& m) { m.rt.system_status().ctrl_mode(static_cast<uint16_t>(mode)); });
  }
  void SetStates(int system_state, int safety_state)
  {
    sim.Modify([&](zelvar_sim::RobotModel& m) {
      m.stream.system_status().system_state(static_cast<uint16_t>(system_state));
      m.stream.system_status().safety_state(static_cast<int16_t>(safety_state));
    });
  }
  void SetSafetyInput(size_t index, bool value)
  {
    sim.Modify([&](zelvar_sim::RobotModel& m) { m.stream.system_status().safety_inputs()[index] = value; });
  }
};

// Time from the robot's reply to the operations request with this procedure id (the last one) to now: what a call
// did after its reply arrived (a wait of its own), apart from the way there and back.
inline double SecondsSinceReply(zelvar_sim::SimRobot& sim, uint32_t procedure)
{
  const auto replies = sim.log().Replies();
  for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
    if (it->id == procedure) {
      return Seconds(Clock::now() - it->time);
    }
  }
  return -1.0;
}

// A robot API instance connected to the simulated robot; a start whose search for the robot gave up (on a loaded
// machine) is made again.
inline std::unique_ptr<zelvar::jmk::Robot> ConnectedRobot(const std::string& serial,
                                                          const std::vector<std::string>& whitelist = {},
                                                          bool verbose = false, bool lite = false)
{
  return RetryOnConnectError([&] { return std::make_unique<zelvar::jmk::Robot>(serial, whitelist, verbose, lite); });
}

// Waits until the robot's view of the control mode (and the data stream) follow the simulated robot.
inline bool WaitForMode(const zelvar::jmk::Robot& robot, int mode)
{
  return WaitUntil([&] { return static_cast<int>(robot.mode()) == mode; }, 3s);
}

// Runs fn and expects an exception of type E whose what() equals text.
template <typename E>
void ExpectThrowText(const std::function<void()>& fn, const std::string& text)
{
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(text, e.what());
    // The exact type, not only a base of it: invalid_argument and length_error derive from logic_error.
    EXPECT_EQ(typeid(E), typeid(e)) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception type: " << typeid(e).name() << ": " << e.what();
  }
}

// One simulated robot and one robot handle shared by the tests of a suite (construction takes over a second);
// every test starts from an operational robot in IDLE with the arm at rest and an empty log.
class SharedRobotTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    arm = new SimArm(ArmConfig(serial));
    robot = RetryOnConnectError([] { return new zelvar::jmk::Robot(serial, {"127.0.0.1"}, true, false); });
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    ASSERT_TRUE(arm->sim.WaitRequestsMatched(10s));
  }
  static void TearDownTestSuite()
  {
    delete robot;
    delete arm;
    robot = nullptr;
    arm = nullptr;
  }
  void SetUp() override
  {
    arm->motion.SetKeepMoving(0.0);
    arm->motion.SetJointVelocities(std::vector<double>(robot->info().DoF, 0.0));
    arm->sim.ClearFaults();
    arm->sim.SetModeReportLag(arm->sim.config().mode_report_lag);
    arm->sim.Modify([](zelvar_sim::RobotModel& m) {
      m.rt.system_status().ctrl_mode(1);
      m.rt.system_status().program_running(false);
      m.stream.system_status().system_state(4);
      m.stream.system_status().safety_state(12);
      m.stream.system_status().safety_inputs().fill(false);
      m.stream.system_status().digital_inputs().fill(false);
    });
    ASSERT_TRUE(WaitUntil([] { return robot->mode() == zelvar::jmk::IDLE && robot->operational() && robot->stopped(); },
                          3s));
    arm->sim.log().Clear();
  }

  static inline std::string serial = "Tavin4-000123";
  static inline SimArm* arm = nullptr;
  static inline zelvar::jmk::Robot* robot = nullptr;
};

inline std::vector<float> Floats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

}  // namespace zelvar_e2e
