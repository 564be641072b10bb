// The robot handle: connects to one robot by serial number, answers status queries from the latest samples and
// turns commands into remote calls and motion-command samples. Every failure is an exception whose text begins
// with the bracketed class or method name.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk {

class Tool;
class Device;
class Gripper;
class Safety;
class WorkCoord;

class Robot
{
public:
  // Checks and normalises the serial number (for example "Tavin4-000123"; spaces are dropped and '_' reads as
  // '-'), connects on the whitelisted network interfaces (names or local IPv4 addresses; empty: all), checks the
  // server version and fetches the robot information. A lite instance runs beside a full one on the same robot:
  // it sends no heartbeat, has no data stream and never reports itself connected.
  // Throws std::invalid_argument, std::logic_error or std::runtime_error.
  explicit Robot(const std::string& serial_number,
                 const std::vector<std::string>& network_interface_whitelist = {}, bool verbose = true,
                 bool lite = false);
  virtual ~Robot();

  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;
  Robot(Robot&&) = delete;
  Robot& operator=(Robot&&) = delete;

  // ---- information and states ----
  bool lite() const;
  // True while real-time states samples arrive; always false on a lite instance.
  bool connected() const;
  RobotInfo info() const;
  // Control mode of the latest real-time states; 12 while automatic recovery runs, 0 for unknown values.
  Mode mode() const;
  RobotStates states() const;

  // ---- status queries (no remote call, never wait) ----
  bool stopped() const;
  bool operational() const;
  OperationalStatus operational_status() const;
  bool busy() const;
  bool fault() const;
  bool reduced() const;
  bool recovery() const;
  bool estop_released() const;
  bool enabling_button_pressed() const;
  bool reached_timeliness_failure_limit() const;
  std::array<bool, kIOPorts> digital_inputs() const;

  // ---- control modes, enabling and recovery ----
  // Sends the enable request; does not wait for the arm. Poll operational() afterwards.
  void Enable();
  // Sends the clear-fault request and checks once a second, up to timeout_sec times; true once the fault is gone.
  bool ClearFault(unsigned int timeout_sec);
  // Switches through IDLE (waiting up to 700 ms for the arm to rest) to mode; restarts the command numbering.
  void SwitchMode(Mode mode);
  // SwitchMode(IDLE).
  void Stop();
  // Engages or releases the brakes of a resting medical robot.
  void Brake(bool engage);
  // In recovery state: moves every joint beyond a position limit back inside it and waits until the arm rests.
  void RunAutoRecovery();

  // ---- motion commands (one thread at a time; each call sends one numbered command) ----
  void StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp, bool enable_soft_limits,
                         double friction_comp_scale);
  void StreamJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                           const std::vector<double>& accelerations);
  void SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                         const std::vector<double>& max_vel, const std::vector<double>& max_acc);
  void StreamCartesianMotionForce(const std::array<double, kPoseSize>& pose,
                                  const std::array<double, kCartDoF>& wrench,
                                  const std::array<double, kCartDoF>& velocity,
                                  const std::array<double, kCartDoF>& acceleration);
  void SendCartesianMotionForce(const std::array<double, kPoseSize>& pose,
                                const std::array<double, kCartDoF>& wrench,
                                const std::array<double, kCartDoF>& velocity, double max_linear_vel,
                                double max_angular_vel, double max_linear_acc, double max_angular_acc);
  // Percentage (0 to 100) of 1000 commands per second that may miss real time before the limit counts as reached.
  void SetTimelinessFailureLimit(double percentage);

  class Impl;

private:
  friend class Tool;
  friend class Device;
  friend class Gripper;
  friend class Safety;
  friend class WorkCoord;

  std::unique_ptr<Impl> pimpl;
};

}  // namespace jmk
}  // namespace zelvar
