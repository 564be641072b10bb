// The ros2_control system plug-in of one Zelvar arm: joints, digital inputs and outputs and the robot states,
// driven through position, velocity or effort commands, plus MoveL requests from another process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hardware_interface/handle.hpp>
#include <hardware_interface/hardware_info.hpp>
#include <hardware_interface/system_interface.hpp>
#include <hardware_interface/types/hardware_interface_return_values.hpp>
#include <rclcpp/clock.hpp>
#include <rclcpp/duration.hpp>
#include <rclcpp/logger.hpp>
#include <rclcpp/time.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "zelvar/jmk/data.hpp"
#include "zelvar_hardware/command_mode_switch.hpp"
#include "zelvar_hardware/hardware_config.hpp"
#include "zelvar_hardware/log_throttle.hpp"
#include "zelvar_hardware/motion_guard.hpp"
#include "zelvar_hardware/nrt_send_gate.hpp"
#include "zelvar_hardware/robot_handle.hpp"
#include "zelvar_hardware/robot_worker.hpp"
#include "zelvar_hardware/shutdown_signal_watch.hpp"
#include "zelvar_hardware/stale_states.hpp"
#include "zelvar_hardware/vendor_movel.hpp"
#include "zelvar_hardware/write_steps.hpp"

namespace zelvar_hardware
{

class ZelvarHardwareInterface : public hardware_interface::SystemInterface
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;
  using NowFn = std::function<int64_t()>;  // steady time in ns

  // The SDK robot and the steady clock.
  ZelvarHardwareInterface();
  // A robot and a clock of the caller's (tests). Without a worker thread the caller runs the worker's steps
  // itself (run_worker_once).
  ZelvarHardwareInterface(RobotFactory robot_factory, NowFn now, bool worker_thread = true);
  ~ZelvarHardwareInterface() override;

  CallbackReturn on_init(const hardware_interface::HardwareInfo & info) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_error(const rclcpp_lifecycle::State & previous_state) override;

  std::vector<hardware_interface::StateInterface> export_state_interfaces() override;
  std::vector<hardware_interface::CommandInterface> export_command_interfaces() override;

  hardware_interface::return_type prepare_command_mode_switch(
    const std::vector<std::string> & start_interfaces, const std::vector<std::string> & stop_interfaces) override;
  hardware_interface::return_type perform_command_mode_switch(
    const std::vector<std::string> & start_interfaces, const std::vector<std::string> & stop_interfaces) override;

  hardware_interface::return_type read(const rclcpp::Time & time, const rclcpp::Duration & period) override;
  hardware_interface::return_type write(const rclcpp::Time & time, const rclcpp::Duration & period) override;

  static rclcpp::Logger getLogger();

  // Pins the joint position commands to the measured pose until the controller has caught up (after a MoveL).
  void hold_current_joint_commands();
  // True when a MoveL request occupies this write cycle.
  bool poll_vendor_movel();
  // Writes the result of a MoveL request (on the worker); a MoveL that ran pins the joint commands in the next
  // cycle.
  void finish_vendor_movel(int64_t id, bool ok, const std::string & reason);

  // One step of the worker that carries the calls waiting on the robot (for callers without a worker thread).
  void run_worker_once() {worker_.run_once();}

private:
  hardware_interface::return_type read_cycle();
  void write_cycle();
  void position_step(int64_t now);
  void velocity_step();
  void effort_step();
  void digital_outputs_step_();
  // False (nothing is sent) while the robot cannot take the claimed commands or they would make it jump; looks at
  // the robot before the commands.
  bool joints_may_move(JointCommandKind kind, zelvar::jmk::Mode needed, int64_t now);
  void load_joint_vectors(const std::vector<double> & commands);
  // Activation's wait for an operational robot, ending at deadline (started: when activation began).
  CallbackReturn wait_for_operational(
    std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point deadline);
  // Whether ROS is shutting down: the context is shut down, or a Ctrl-C came whose shutdown may still wait for the
  // controller manager's pre-shutdown callback (which waits for an activation through its service).
  bool shutting_down() const;
  // True, with a FATAL line, when the robot was restarted since activation began (before: the call not made).
  bool restarted_during_activation(const char * before);
  enum class FaultClearing {kCleared, kStays, kLost, kShuttingDown};
  // Activation's fault clearing: one clear-fault request, then a look at the fault after each pause until it is
  // gone, the deadline has come, the SDK has lost the robot (its fault flag is then only the last one received)
  // or the process shuts down.
  FaultClearing clear_fault(std::chrono::steady_clock::time_point deadline);
  // A pause of activation: a second at most, no later than the deadline; false as soon as the process shuts down,
  // or, with `end_when_lost`, as soon as the SDK has lost the robot.
  bool pause_unless_shutting_down(std::chrono::steady_clock::time_point deadline, bool end_when_lost = false);
  // The ERROR line of an activation that a shutdown ended.
  CallbackReturn stopped_for_shutdown();
  // The FATAL lines of an activation that found the robot lost (no robot states for a second).
  CallbackReturn failed_for_a_lost_robot(const char * during);
  // Deactivation's Stop; false when the robot could not be stopped now (the worker is then asked to).
  bool stop_robot();
  // How long deactivation waits for the worker's call under way before it leaves the Stop to the worker.
  static constexpr std::chrono::milliseconds kDeactivationWait{1000};
  std::vector<std::string> resolve_network_interface_whitelist();
  JointCommandKind claimed_kind() const;
  zelvar::jmk::Mode mode_of(JointCommandKind kind) const;

  // Messages of the cycle, throttled per instance.
  enum Message : std::size_t
  {
    kReadFailed,
    kRestarted,
    kDisconnected,
    kStale,
    kShortStates,
    kWriteFailed,
    kHoldWarn,
    kNaNCommands,
    kModeWarn,
    kNotOperational,
    kWaitsForCommands,
    kHwWrite,
    kNrtSend,
    kSendFailed,
    kMessages
  };
  bool due(Message id, int64_t now, int64_t period_ms) {return throttle_.due(id, now, period_ms * 1'000'000);}

  RobotFactory robot_factory_;
  NowFn now_;
  bool worker_thread_;

  std::unique_ptr<RobotHandle> robot_;
  HardwareConfig config_;
  zelvar::jmk::Mode control_mode_ = zelvar::jmk::NRT_JOINT_POSITION;
  std::vector<std::string> joint_names_;
  std::vector<double> hw_commands_positions_;
  std::vector<double> hw_commands_velocities_;
  std::vector<double> hw_commands_efforts_;
  std::vector<double> hw_states_positions_;
  std::vector<double> hw_states_velocities_;
  std::vector<double> hw_states_efforts_;
  zelvar::jmk::RobotStates robot_states_;
  uint64_t robot_states_address_;
  std::vector<double> gpio_commands_;
  std::vector<std::string> output_keys_;  // full names of the digital output command interfaces, by pin
  std::vector<double> gpio_states_;
  std::vector<std::size_t> robot_joint_indices_;
  PortStates last_digital_outputs_ = kNoPorts;
  PortStates digital_outputs_ = kNoPorts;
  // The switch that prepare (service thread) records and perform (control thread) takes: start kind in the low
  // byte, stop kind in the next, written and taken in one piece.
  std::atomic<uint32_t> pending_switch_{0};
  // The kind claimed after the last switch performed (written by perform, read by prepare).
  std::atomic<JointCommandKind> claimed_{JointCommandKind::kNone};
  bool position_mode_active_ = false;
  bool velocity_mode_active_ = false;
  bool effort_mode_active_ = false;
  bool active_ = false;  // read and write act only between activation and deactivation
  // The robot's restart count when the last activation began: a restart since then fails every read.
  uint64_t restarts_at_activation_ = 0;
  // Made by on_init: a Ctrl-C from then on ends activation's waits (see shutdown_signal_watch.hpp).
  std::optional<ShutdownSignalWatch> shutdown_signals_;
  StaleStatesDetector stale_;
  bool states_copied_ = false;  // read has copied the robot states since the activation

  VendorMoveL movel_;
  zelvar::jmk::RobotStates hold_states_;
  HoldState hold_;
  // MoveLs that ran and ended (counted by the worker); the cycle pins the joint commands once per count.
  std::atomic<uint64_t> movel_holds_{0};
  uint64_t movel_holds_seen_ = 0;
  MotionGuard guard_;

  // Write path: the send gate, the retry times and the per-cycle vectors (robot joint order).
  NrtSendGate gate_;
  NrtTarget target_;
  std::vector<double> cmd_;
  std::vector<double> measured_;
  std::vector<double> joint_positions_;
  std::vector<double> joint_velocities_;
  std::vector<double> velocity_limits_;
  std::vector<double> acceleration_limits_;
  // The component's own child of getLogger(), so that two arms' messages are told apart; the cycle logs through
  // this copy, since making a logger allocates.
  rclcpp::Logger logger_ = getLogger();
  LogThrottle<kMessages> throttle_;
  // Declared last: its thread stops before anything it uses goes.
  RobotWorker worker_;
};

}  // namespace zelvar_hardware
