// What the simulated robot does besides moving its arm: a gripper among its devices, plans that run for a while
// (the payload calibration plans among them), the MoveL primitive with its states, and global variables that can
// be assigned.
//
// Peripherals attaches to a running SimRobot through its public API: it fills the model's device list, plan list
// and global variables, installs the handlers of the procedures it serves (12 assign global variables, 21 execute
// primitive, 22 execute plan, 24/25 pause/resume, 26 stop plan, 37 calibration result, 42 device command) and
// advances the gripper, the plan and the primitive on a thread of its own. Destroy it before the robot.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

struct GripperSimConfig {
  std::string name = "Zelvar-Gripper";  // device name
  float min_width = 0.0f;               // m
  float max_width = 0.1f;
  float min_vel = 0.01f;                // m/s
  float max_vel = 0.2f;
  float min_force = 5.0f;               // N
  float max_force = 40.0f;
  float start_width = 0.08f;
  // A grasp closes at this speed until the fingers meet an object of this width (0: no object, it closes fully).
  float grasp_vel = 0.05f;
  float object_width = 0.03f;
};

struct PeripheralsConfig {
  double tick_hz = 200.0;
  GripperSimConfig gripper;
  // Plans on the robot, in the order the plan list reports them.
  std::vector<std::string> plans{"PLAN-ToolDynCaliWithTool-JMK", "PLAN-ToolDynCaliNoTool-JMK", "PLAN-PickAndPlace",
                                 "PLAN-Home"};
  std::chrono::milliseconds plan_duration{2500};
  // Time from the accepted start of a plan until it runs (the program-running flag turns on).
  std::chrono::milliseconds plan_start_delay{0};
  std::vector<std::string> global_variables{"counter = 0", "speed = 0.5", "label = idle"};
  // TCP speed (m/s) of MoveL when the call carries no "vel".
  double default_tcp_speed = 0.1;
  // Payload found by the calibration plans: mass, centre of mass, inertia. The robot keeps the result of the last
  // calibration that finished, and reports it until another one finishes.
  float calibration_mass = 1.25f;
  std::array<float, 3> calibration_com{0.01f, -0.02f, 0.05f};
  std::array<float, 6> calibration_inertia{0.001f, 0.002f, 0.003f, 0.0f, 0.0f, 0.0f};
};

class Peripherals {
 public:
  explicit Peripherals(SimRobot& robot, PeripheralsConfig config = {});
  ~Peripherals();
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  // The next calibration plan ends with the robot in a fault state instead of a result.
  void SetCalibrationFault(bool fault);
  void SetPlanDuration(std::chrono::milliseconds duration);
  void SetPlanStartDelay(std::chrono::milliseconds delay);
  // The mass that the next calibration plan finds.
  void SetCalibrationMass(float mass);

  // What the simulation is doing now.
  std::string RunningPlan() const;  // empty when no plan runs
  bool PlanPaused() const;
  std::string RunningPrimitive() const;  // empty when none runs
  std::array<double, 3> TcpPosition() const;
  double GripperWidth() const;
  double GripperTargetWidth() const;
  bool GripperInitialised() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvar_sim
