// Helpers for end-to-end tests of the robot's settings, plans, primitives, tools, devices and gripper against the
// simulated robot: a simulated arm with its peripherals, one robot handle per suite, and views of the requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "robot_e2e.hpp"
#include "zelvar_sim/peripherals.hpp"

namespace zelvar_e2e {

// A simulated robot with a moving arm, a gripper, plans, primitives and global variables.
struct SimRobotWithPeripherals
{
  explicit SimRobotWithPeripherals(const zelvar_sim::SimConfig& config = ArmConfig(),
                                   zelvar_sim::PeripheralsConfig peripherals_config = {})
      : arm(config), peripherals(arm.sim, std::move(peripherals_config))
  {
  }
  SimArm arm;
  zelvar_sim::Peripherals peripherals;  // destroyed before the arm's robot

  zelvar_sim::SimRobot& sim() { return arm.sim; }

  // Operations requests received, in order; those with one procedure id.
  std::vector<jmk_msgs::msg::RPCRequest> Requests() { return Requests(-1); }
  std::vector<jmk_msgs::msg::RPCRequest> Requests(int procedure_id)
  {
    std::vector<jmk_msgs::msg::RPCRequest> out;
    for (const auto& r : arm.sim.log().OpRequests()) {
      if (procedure_id < 0 || r.request.procedure_id() == procedure_id) {
        out.push_back(r.request);
      }
    }
    return out;
  }
  std::vector<uint16_t> OpIds() const { return arm.OpIds(); }
  // The one request with this id; fails the test when there is not exactly one.
  jmk_msgs::msg::RPCRequest Only(int procedure_id)
  {
    const auto found = Requests(procedure_id);
    EXPECT_EQ(found.size(), 1u) << "requests with procedure " << procedure_id;
    return found.empty() ? jmk_msgs::msg::RPCRequest() : found.front();
  }
};

// One simulated robot with peripherals and one robot handle shared by the tests of a suite; every test starts
// from an operational robot in IDLE with the arm at rest, no plan or primitive running and an empty log.
class PeripheralRobotTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    world = new SimRobotWithPeripherals(ArmConfig(kSerial));
    robot = RetryOnConnectError([] { return new zelvar::jmk::Robot(kSerial, {"127.0.0.1"}, false, false); });
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    ASSERT_TRUE(world->sim().WaitRequestsMatched(10s));
  }
  static void TearDownTestSuite()
  {
    delete robot;
    delete world;
    robot = nullptr;
    world = nullptr;
  }
  void SetUp() override
  {
    SimArm& arm = world->arm;
    arm.motion.SetKeepMoving(0.0);
    arm.motion.SetJointVelocities(std::vector<double>(robot->info().DoF, 0.0));
    arm.sim.ClearFaults();
    world->peripherals.SetCalibrationFault(false);
    world->peripherals.SetPlanDuration(std::chrono::milliseconds(2500));
    world->peripherals.SetPlanStartDelay(std::chrono::milliseconds(0));
    world->peripherals.SetCalibrationMass(zelvar_sim::PeripheralsConfig().calibration_mass);
    arm.sim.Modify([](zelvar_sim::RobotModel& m) {
      m.rt.system_status().ctrl_mode(1);
      m.rt.system_status().program_running(false);
      m.stream.system_status().system_state(4);
      m.stream.system_status().safety_state(12);
      m.stream.system_status().safety_inputs().fill(false);
      m.global_variables = zelvar_sim::PeripheralsConfig().global_variables;
    });
    ASSERT_TRUE(WaitUntil(
        [] {
          return robot->mode() == zelvar::jmk::IDLE && robot->operational() && robot->stopped() && !robot->busy() &&
                 world->peripherals.RunningPlan().empty();
        },
        3s));
    arm.sim.log().Clear();
  }

  // Switches the simulated robot's mode directly and waits until the robot handle sees it.
  static void SetMode(int mode)
  {
    world->arm.SetMode(mode);
    ASSERT_TRUE(WaitForMode(*robot, mode));
  }

  static inline const std::string kSerial = "Tavin4-000123";
  static inline SimRobotWithPeripherals* world = nullptr;
  static inline zelvar::jmk::Robot* robot = nullptr;
};

}  // namespace zelvar_e2e
