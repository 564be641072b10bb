// Password-guarded access to the arm's joint safety limits: read the defaults of the robot's model and the limits
// the robot reports, read the safety inputs, and change the position, velocity and torque-regulator limits on the
// robot. Changes need the arm in IDLE.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zelvar {
namespace jmk {

class Robot;

// Joint limits, one entry per arm joint (joint 1 first), in rad and rad/s.
struct SafetyLimits
{
  std::vector<double> position_lower = {};
  std::vector<double> position_upper = {};
  std::vector<double> velocity_normal = {};   // in the normal safety state
  std::vector<double> velocity_reduced = {};  // in the reduced safety state
};

class Safety
{
public:
  // The password must equal the safety password in force: the environment variable ZELVAR_JMK_SAFETY_PASSWORD
  // when it is set and not empty, otherwise the built-in default. Keeps a pointer to the robot, which must outlive
  // this object. Throws std::runtime_error (robot without connection), std::invalid_argument (wrong password) or
  // std::logic_error (a model without default limits).
  Safety(const Robot& robot, const std::string& password);
  virtual ~Safety();

  Safety(const Safety&) = delete;
  Safety& operator=(const Safety&) = delete;

  // Defaults of the robot's model, in rad and rad/s.
  SafetyLimits default_limits() const;
  // From the robot information read at connection: position limits widened by 0.0436332 rad, velocity limits
  // raised by 0.174533 rad/s in velocity_reduced while the safety board is REDUCED, else in velocity_normal (the
  // other field stays empty). Throws std::logic_error on a lite instance, which receives no data stream.
  SafetyLimits current_limits() const;
  // The robot's eight safety input flags from the latest data-stream sample.
  std::array<bool, 8> safety_inputs() const;

  // Each minimum and maximum within the model's default range (inclusive); a minimum above its joint's maximum is
  // refused. Throws std::logic_error (not IDLE), std::invalid_argument (sizes, values) or std::runtime_error.
  void SetJointPositionLimits(const std::vector<double>& min_positions, const std::vector<double>& max_positions);
  // Each value from 0.872665 rad/s up to the model's default normal limit of its joint.
  void SetJointVelocityNormalLimits(const std::vector<double>& max_velocities);
  void SetJointVelocityReducedLimits(const std::vector<double>& max_velocities);
  // limiting_factor above 0; error_threshold from 1 to 2147483647.
  void SetJointOutputTorqueRegulator(double limiting_factor, unsigned int error_threshold);

  class Impl;

private:
  std::unique_ptr<Impl> pimpl;
};

}  // namespace jmk
}  // namespace zelvar
