// The robot handle: connects to one robot by serial number, answers status queries from the latest samples and
// turns commands into remote calls and motion-command samples. Every failure is an exception whose text begins
// with the bracketed class or method name.
#pragma once

#include <array>
#include <map>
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
  // Real-time states samples received since construction, on a lite instance too: a count that does not move
  // means that nothing new has come from the robot since it was last read.
  uint64_t states_received() const;
  // Restarts of the robot seen since construction, on a lite instance too: each time its real-time states come
  // from a robot program started anew, however short its absence. A restarted robot has lost what was set on it
  // (enabling, control mode, tool, gripper, outputs): a count that moved means that nothing set before holds.
  uint64_t restarts() const;
  RobotInfo info() const;
  // Control mode of the latest real-time states; 12 while automatic recovery runs, 0 for unknown values.
  Mode mode() const;
  RobotStates states() const;
  // The same into out, reusing its storage: no allocation once out's vectors have the robot's joint count.
  void states(RobotStates& out) const;
  // The same, unless the latest sample is being stored or read by another thread that very moment: then false and
  // out unchanged. Never waits and makes no system call (for a control cycle, which takes the next sample instead).
  bool try_states(RobotStates& out) const;
  // The events the robot reported since construction, oldest first, each stamped with its arrival time here and
  // with its texts as the robot sent them. The newest 10000 are kept: beyond that each new event drops the
  // oldest. Always empty on a lite instance, which does not receive the event log.
  std::vector<RobotEvent> event_log() const;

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
  // Refused (std::logic_error) on a lite instance, which cannot see the fault.
  bool ClearFault(unsigned int timeout_sec);
  // Switches through IDLE (waiting up to 700 ms for the arm to rest; a lite instance, which cannot see the arm,
  // waits the whole 700 ms) to mode; restarts the command numbering. The real-time states show the new mode a
  // sample or so later: a caller that reads mode() right after the switch may still see the previous one.
  void SwitchMode(Mode mode);
  // SwitchMode(IDLE): IDLE is always asked for, whatever mode the states show (they show a switch a sample or so
  // late), at once (no wait for a reply still owed to an earlier call; another program's lock is waited for 0.3 s
  // at most), and the stop is done only once the robot has answered and its states show IDLE afterwards, within
  // one call's time-out (about 6 s): otherwise it throws std::runtime_error. The stop wait follows when the states
  // showed another mode.
  void Stop();
  // Engages or releases the brakes of a resting medical robot. Refused on a lite instance.
  void Brake(bool engage);
  // In recovery state: moves every joint beyond a position limit back inside it and waits until the arm rests.
  // Refused on a lite instance.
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

  // ---- settings (the control mode is checked, then the arguments; the robot keeps the values) ----
  // Cartesian modes (RT/NRT_CARTESIAN_MOTION_FORCE, NRT_SUPER_PRIMITIVE): stiffness within [0, nominal], damping
  // ratios within [0.3, 0.8].
  void SetCartesianImpedance(const std::array<double, kCartDoF>& K_x, const std::array<double, kCartDoF>& Z_x);
  // Joint impedance modes: DoF stiffness values and damping ratios (empty: 0.7 for every joint).
  void SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q = {});
  void SetMaxContactWrench(const std::array<double, kCartDoF>& max_wrench);
  void SetNullSpacePosture(const std::vector<double>& ref_positions);
  void SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                              double ref_positions_tracking);
  void SetJointInertiaScale(const std::vector<double>& inertia_scales);
  void SetMaxContactTorque(const std::vector<double>& max_torques);
  void SetForceControlAxis(const std::array<bool, kCartDoF>& enabled_axes, const std::array<double, 3>& max_linear_vel);
  void SetForceControlFrame(CoordType root_coord, const std::array<double, kPoseSize>& T_in_root);
  // IDLE only.
  void SetPassiveForceControl(bool is_enabled);
  void LockExternalAxes(bool lock);
  // Any mode.
  void SyncWithPositioner(bool sync);
  // Ports 0 to 17; ports not in the map keep their level.
  void SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs);

  // ---- plans, primitives and global variables ----
  std::vector<std::string> plan_list() const;
  // In plan execution mode: what the robot reports about the running plan.
  PlanInfo plan_info() const;
  // In plan execution mode on an operational robot; wait_for_start returns 300 ms after the robot accepted.
  void ExecutePlan(const std::string& name, bool exec_flag = false, bool wait_for_start = true);
  // The plan at this position of plan_list().
  void ExecutePlan(unsigned int index, bool exec_flag = false, bool wait_for_start = true);
  // true pauses, false resumes.
  void PausePlan(bool pause);
  void StopPlan();
  void SetBreakpointMode(bool enabled);
  void StepBreakpoint();
  // 0 to 100 %, in plan or primitive execution mode.
  void SetVelocityScale(unsigned int velocity_scale);
  // In primitive execution mode on an operational robot. Sent as one text "name(key = value, ...)" of at most
  // 10000 characters; names and text values must not hold "," "=" "(" ")" or NUL.
  void ExecutePrimitive(const std::string& name, const std::map<std::string, ParamValue>& input_params,
                        bool wait_for_start = true);
  // State values of the running primitive, e.g. "reachedTarget".
  std::map<std::string, ParamValue> primitive_states() const;
  std::map<std::string, ParamValue> global_variables() const;
  // Every name must be one the robot lists.
  void SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars);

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
