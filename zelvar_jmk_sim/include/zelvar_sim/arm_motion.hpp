// The simulated arm's motion and the robot-side timing of enabling, fault clearing and automatic recovery.
//
// ArmMotion attaches to a running SimRobot through its public API: it integrates the joints on a thread of its
// own, writing positions and velocities into the data stream, and answers the enable (1) and clear-fault (2)
// procedures itself. The joints follow the joint motion commands that the robot receives in the modes that take
// them; in every other mode they slow down to rest, as a real arm does after a switch to IDLE.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

struct ArmMotionConfig {
  double tick_hz = 500.0;                        // integration steps per second
  double rest_deceleration = 4.0;                // rad/s² while slowing to rest
  double default_max_vel = 1.0;                  // rad/s, when a command carries no velocity limits
  double default_max_acc = 4.0;                  // rad/s², when a command carries no acceleration limits
  std::chrono::milliseconds enable_delay{0};     // procedure 1: "Ready" after this time
  std::chrono::milliseconds fault_clear_delay{0};// procedure 2: the fault goes after this time
  bool faults_clear = true;                      // false: procedure 2 is accepted but the fault stays
};

class ArmMotion {
 public:
  // Installs the handlers of procedures 1 and 2 and starts the motion thread. Destroy it before the robot.
  explicit ArmMotion(SimRobot& robot, ArmMotionConfig config = {});
  ~ArmMotion();
  ArmMotion(const ArmMotion&) = delete;
  ArmMotion& operator=(const ArmMotion&) = delete;

  // The joints move with these velocities now (they slow down unless a command holds them).
  void SetJointVelocities(const std::vector<double>& velocities);
  // The arm keeps moving at this speed on every joint whatever the mode (0 ends it).
  void SetKeepMoving(double velocity);
  // A fault (system state FAULT_AUTO) until procedure 2 clears it as configured.
  void InjectFault();
  void SetFaultClearing(std::optional<std::chrono::milliseconds> delay);  // empty: never
  void SetEnableDelay(std::chrono::milliseconds delay);
  // The safety board enters its recovery state with the given joints at the given positions (beyond a limit).
  void EnterRecoveryState(const std::vector<std::pair<std::size_t, double>>& joint_positions);

  std::vector<double> Positions() const;
  std::vector<double> Velocities() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvar_sim
