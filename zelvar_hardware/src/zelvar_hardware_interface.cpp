#include "zelvar_hardware/zelvar_hardware_interface.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>

#include <hardware_interface/types/hardware_interface_type_values.hpp>
#include <pluginlib/class_list_macros.hpp>
#include <rclcpp/contexts/default_context.hpp>
#include <rclcpp/logging.hpp>
#include <rclcpp/utilities.hpp>

#include "zelvar_hardware/network_whitelist.hpp"
#include "zelvar_hardware/shutdown_wait.hpp"

namespace zelvar_hardware
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How often a pause of activation looks whether a Ctrl-C came (a signal cannot wake it directly).
constexpr std::chrono::milliseconds kSignalLookPeriod{50};

int64_t steady_now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::string> env(const char * name)
{
  const char * value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

const char * op_status_text(int status)
{
  return status >= 0 && status < static_cast<int>(zelvar::jmk::kOpStatusNames.size()) ?
         zelvar::jmk::kOpStatusNames[static_cast<std::size_t>(status)].c_str() : "unknown";
}

}  // namespace

ZelvarHardwareInterface::ZelvarHardwareInterface()
: ZelvarHardwareInterface(make_sdk_robot, steady_now)
{
}

ZelvarHardwareInterface::ZelvarHardwareInterface(RobotFactory robot_factory, NowFn now, bool worker_thread)
: robot_factory_(std::move(robot_factory)),
  now_(std::move(now)),
  worker_thread_(worker_thread),
  robot_states_address_(reinterpret_cast<uintptr_t>(&robot_states_)),
  movel_(now_),
  worker_(now_, movel_)
{
  // A stop that only the worker sees closes the guard at the cycle's next look, before the worker re-enables.
  guard_.follow(&worker_.stops());
  movel_.set_hooks(
    [this] {worker_.movel_taken_up();},
    [this](int64_t id, bool ok, const std::string & reason) {finish_vendor_movel(id, ok, reason);});
}

ZelvarHardwareInterface::~ZelvarHardwareInterface()
{
  // The worker makes no further call: only the one in progress ends (at the latest at the SDK's time-out) before
  // the robot handle goes.
  worker_.halt();
  worker_.stop_thread();
}

rclcpp::Logger ZelvarHardwareInterface::getLogger()
{
  return rclcpp::get_logger("ZelvarHardwareInterface");
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up and shut-down

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_init(const hardware_interface::HardwareInfo & info)
{
  if (hardware_interface::SystemInterface::on_init(info) != CallbackReturn::SUCCESS) {
    return CallbackReturn::ERROR;
  }
  shutdown_signals_.emplace();
  // Every message of this component names it: two arms in one controller manager are told apart.
  logger_ = info_.name.empty() ? getLogger() : getLogger().get_child(info_.name);
  movel_.set_logger(logger_);
  const std::size_t n = info_.joints.size();
  for (auto * v : {&hw_commands_positions_, &hw_commands_velocities_, &hw_commands_efforts_, &hw_states_positions_,
      &hw_states_velocities_, &hw_states_efforts_})
  {
    v->assign(n, kNaN);
  }
  gpio_commands_.assign(kDigitalPorts, kNaN);
  gpio_states_.assign(kDigitalPorts, kNaN);
  pending_switch_.store(0);
  position_mode_active_ = velocity_mode_active_ = effort_mode_active_ = false;
  claimed_.store(JointCommandKind::kNone);

  std::vector<JointDescription> joints;
  joint_names_.clear();
  for (const auto & joint : info_.joints) {
    JointDescription d{joint.name, {}, {}};
    for (const auto & i : joint.command_interfaces) {
      d.command_interfaces.push_back(i.name);
    }
    for (const auto & i : joint.state_interfaces) {
      d.state_interfaces.push_back(i.name);
    }
    joints.push_back(std::move(d));
    joint_names_.push_back(joint.name);
  }
  std::unordered_map<std::string, std::string> parameters(info_.hardware_parameters.begin(),
    info_.hardware_parameters.end());
  auto parsed = parse_hardware_config(parameters, joints);
  if (!parsed.config) {
    RCLCPP_FATAL(logger_, "%s", parsed.error.c_str());
    return CallbackReturn::ERROR;
  }
  config_ = std::move(*parsed.config);
  control_mode_ = config_.control_mode;
  robot_joint_indices_ = config_.robot_joint_indices;
  // One component per MoveL folder: a request must never move an arm it was not meant for.
  const auto claim = movel_.claim_folder(config_.movel);
  if (claim.result == MoveLFolderLock::Result::kTaken || claim.result == MoveLFolderLock::Result::kUnlockable) {
    RCLCPP_FATAL(logger_, "%s", VendorMoveL::claim_error(config_.movel, claim).c_str());
    return CallbackReturn::ERROR;
  }

  try {
    RCLCPP_INFO(logger_, "Connecting to robot %s ...", config_.robot_sn.c_str());
    const auto whitelist = resolve_network_interface_whitelist();
    if (whitelist.empty()) {
      RCLCPP_INFO(logger_, "JMK 网卡白名单为空 —— 用 JMK 默认（扫本机全部网卡）");
    } else {
      std::string joined;
      for (const auto & entry : whitelist) {
        joined += (joined.empty() ? "" : ", ") + entry;
      }
      RCLCPP_INFO(logger_, "JMK 网卡白名单: [%s]", joined.c_str());
    }
    robot_ = robot_factory_(config_.robot_sn, whitelist);
  } catch (const std::exception & e) {
    RCLCPP_FATAL(logger_, "Could not connect to robot");
    RCLCPP_FATAL(logger_, "%s", e.what());
    robot_.reset();
    movel_.release_folder();
    return CallbackReturn::ERROR;
  }
  worker_.configure(robot_.get(), control_mode_, logger_);
  if (worker_thread_) {
    worker_.start_thread();
  }
  RCLCPP_INFO(logger_, "Successfully connected to robot");
  return CallbackReturn::SUCCESS;
}

std::vector<std::string> ZelvarHardwareInterface::resolve_network_interface_whitelist()
{
  const auto candidates = whitelist_candidates(
    config_.network_interface, env("ZELVAR_JMK_NETWORK_INTERFACE"), env("SITE_PC_IP"));
  if (candidates.empty()) {
    return {};
  }
  const auto resolution = resolve_whitelist(candidates, network_interface_exists, local_ipv4_addresses());
  for (const auto & dropped : resolution.dropped) {
    RCLCPP_WARN(
      logger_,
      "JMK 网卡白名单项 '%s' 既不是本机网卡名也不是本机地址 —— 已忽略（传不存在的项会让 JMK 过滤掉整张白名单，反而连不上机器人）",
      dropped.c_str());
  }
  return resolution.kept;
}

JointCommandKind ZelvarHardwareInterface::claimed_kind() const
{
  return position_mode_active_ ? JointCommandKind::kPosition :
         velocity_mode_active_ ? JointCommandKind::kVelocity :
         effort_mode_active_ ? JointCommandKind::kEffort : JointCommandKind::kNone;
}

zelvar::jmk::Mode ZelvarHardwareInterface::mode_of(JointCommandKind kind) const
{
  switch (kind) {
    case JointCommandKind::kEffort: return zelvar::jmk::RT_JOINT_TORQUE;
    case JointCommandKind::kNone: return zelvar::jmk::IDLE;
    default: return control_mode_;
  }
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_activate(const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(logger_, "Starting... please wait...");
  if (!robot_) {
    RCLCPP_FATAL(logger_, "Could not enable robot.");
    RCLCPP_FATAL(logger_, "No robot connection");
    return CallbackReturn::ERROR;
  }
  // The whole activation keeps within operational_timeout: the wait for the worker's call under way, fault
  // clearing and the wait for an operational robot. No remote call starts after it; one that started before may
  // still end (activation holds the controller manager's resource lock, which every component's cycle takes).
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(config_.operational_timeout_s);
  const auto out_of_time = [&](const char * call) {
      const auto now = std::chrono::steady_clock::now();
      if (now < deadline) {
        return false;
      }
      RCLCPP_FATAL(
        logger_, "Activation used up its operational_timeout (%u s) after %.1f s, before %s: activation failed. "
        "Activate the hardware component again.", config_.operational_timeout_s,
        std::chrono::duration<double>(now - started).count(), call);
      return true;
    };
  // The worker makes no call while activation makes its own (only the call under way ends first). A stop that an
  // earlier failure asked for is not made meanwhile; it is dropped when activation succeeds, asked for again if not.
  struct PendingStop
  {
    RobotWorker & worker;
    bool pending;
    ~PendingStop()
    {
      if (pending) {
        worker.request_stop();
      }
    }
  } pending_stop{worker_, worker_.take_stop_request()};
  // The worker's call under way (one that a deactivation did not wait for) gets until the deadline to end; past
  // it activation fails without a call of its own, and the stop asked for before stays the worker's next call.
  auto paused = worker_.pause_for(
    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  if (!paused.owns_lock()) {
    RCLCPP_FATAL(
      logger_, "Robot has not answered the call under way after %.1f s: activation failed. Activate the hardware "
      "component again once the robot answers.",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return CallbackReturn::ERROR;
  }
  // The robot as it is now is the one activated: one restarted from here on (however quickly) fails activation
  // before its next call, or the read once activation is over.
  restarts_at_activation_ = robot_->restarts();
  // A deactivation that did not wait for the worker's call under way left the rest to the worker's next step: a
  // MoveL still open from before gets its failure result now, before the request files are opened again.
  worker_.set_active(false);
  worker_.reset_for_activation();
  try {
    if (robot_->fault()) {
      RCLCPP_WARN(logger_, "Fault occurred on robot server, trying to clear ...");
      if (out_of_time("ClearFault") || restarted_during_activation("ClearFault")) {
        return CallbackReturn::ERROR;
      }
      switch (clear_fault(deadline)) {
        case FaultClearing::kCleared:
          break;
        case FaultClearing::kStays:
          RCLCPP_FATAL(logger_, "Fault cannot be cleared, exiting ...");
          return CallbackReturn::ERROR;
        case FaultClearing::kLost:
          return failed_for_a_lost_robot("fault clearing");
        case FaultClearing::kShuttingDown:
          return stopped_for_shutdown();
      }
      RCLCPP_INFO(logger_, "Fault on robot server is cleared");
    }
    const auto & info = robot_->info();
    if (info.DoF != info_.joints.size()) {
      RCLCPP_FATAL(
        logger_, "Robot has %ld DoF. Expected %ld (from URDF).", static_cast<long>(info.DoF),
        static_cast<long>(info_.joints.size()));
      return CallbackReturn::ERROR;
    }
    RCLCPP_INFO(logger_, "Enabling robot ...");
    if (out_of_time("Enable") || restarted_during_activation("Enable")) {
      return CallbackReturn::ERROR;
    }
    robot_->Enable();
    if (wait_for_operational(started, deadline) != CallbackReturn::SUCCESS) {
      return CallbackReturn::ERROR;
    }
    RCLCPP_INFO(logger_, "Robot is now operational");
    if (info.DoF_e != 0) {
      if (out_of_time("LockExternalAxes") || restarted_during_activation("LockExternalAxes")) {
        return CallbackReturn::ERROR;
      }
      robot_->LockExternalAxes(false);
    }
    // The last look: the worker takes the count activation began with, so that a restart from here on fails the
    // first read and the worker's steps.
    if (restarted_during_activation("the hand-over to the control cycle")) {
      return CallbackReturn::ERROR;
    }
    RCLCPP_INFO(logger_, "System successfully started!");
  } catch (const std::exception & e) {
    RCLCPP_FATAL(logger_, "Could not enable robot.");
    RCLCPP_FATAL(logger_, "%s", e.what());
    return CallbackReturn::ERROR;
  }

  if (auto error = movel_.activate(config_.movel)) {
    RCLCPP_ERROR(logger_, "MoveL requests are off until the next activation: %s", error->c_str());
  }
  // The per-cycle vectors get their size once, so that the cycle itself does not allocate.
  const std::size_t dof = robot_joint_indices_.size();
  for (auto * v : {&cmd_, &measured_, &joint_positions_, &joint_velocities_}) {
    v->assign(dof, 0.0);
  }
  velocity_limits_.assign(dof, 0.5);
  acceleration_limits_.assign(dof, 1.0);
  target_.positions.reserve(dof);
  target_.velocities.reserve(dof);
  target_.max_vel.reserve(dof);
  target_.max_acc.reserve(dof);
  // The robot's outputs may be anything now (a restarted robot, levels set while inactive): each pin gets the
  // level the controller commands now, once it commands one.
  last_digital_outputs_ = kUnknownPorts;
  movel_holds_seen_ = movel_holds_.load();
  states_copied_ = false;
  // The commands the controllers still hold are from before: they move the arm only once they sit on where it
  // stands now, or after a new claim (effort: only after a new claim). The send path starts anew from the
  // measured pose, without the pinning of a MoveL that ended before.
  const auto kind = claimed_kind();
  guard_.expect_mode_switch();
  guard_.close();
  hold_.active = false;
  gate_.reset();
  // The claimed kind's mode again (deactivation left the robot in IDLE): the worker's first step switches.
  if (kind != JointCommandKind::kNone) {
    worker_.want_mode(mode_of(kind));
  }
  worker_.set_active(true, restarts_at_activation_);
  pending_stop.pending = false;
  active_ = true;
  return CallbackReturn::SUCCESS;
}

bool ZelvarHardwareInterface::restarted_during_activation(const char * before)
{
  if (robot_->restarts() == restarts_at_activation_) {
    return false;
  }
  // What activation set on the robot so far (fault cleared, enabled) is gone with it, and the operator's act was
  // meant for the robot as it was.
  RCLCPP_FATAL(
    logger_, "The robot was restarted during activation (seen before %s): what activation set on it is gone. "
    "Activation failed; make sure the arm may move, then activate the hardware component again.", before);
  return true;
}

ZelvarHardwareInterface::FaultClearing ZelvarHardwareInterface::clear_fault(
  std::chrono::steady_clock::time_point deadline)
{
  // Robot::ClearFault(n) would look for n seconds in one call that no shutdown ends: the request alone
  // (ClearFault(0) sends it and looks no time), then the looks here, a pause of at most a second between them.
  // While the SDK has lost the robot its fault flag is the last one received, which no clearing changes: the
  // clearing ends then (no request to a robot that is not there, no looks at a flag that cannot move).
  if (!robot_->connected()) {
    return FaultClearing::kLost;
  }
  static_cast<void>(robot_->ClearFault(0));
  for (;;) {
    if (shutting_down()) {
      return FaultClearing::kShuttingDown;
    }
    if (!robot_->connected()) {
      return FaultClearing::kLost;
    }
    if (!robot_->fault()) {
      return FaultClearing::kCleared;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return FaultClearing::kStays;
    }
    // Ended early by a shutdown or a lost robot: the next pass says which.
    static_cast<void>(pause_unless_shutting_down(deadline, true));
  }
}

bool ZelvarHardwareInterface::pause_unless_shutting_down(
  std::chrono::steady_clock::time_point deadline, bool end_when_lost)
{
  // Ends at once when the process shuts down, also when that came during the remote call before it, and within a
  // look of a Ctrl-C whose shutdown waits for this activation (or of the SDK losing the robot, when asked).
  const auto pause = std::min<std::chrono::steady_clock::duration>(
    std::chrono::seconds(1), std::max<std::chrono::steady_clock::duration>(
      deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  return PauseUnlessShutDown(std::chrono::duration_cast<std::chrono::nanoseconds>(pause),
           rclcpp::contexts::get_global_default_context(), [this, end_when_lost]() {
             return shutting_down() || (end_when_lost && !robot_->connected());
           }, kSignalLookPeriod);
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::failed_for_a_lost_robot(const char * during)
{
  RCLCPP_FATAL(logger_, "Could not enable robot.");
  RCLCPP_FATAL(
    logger_, "The robot was lost during %s (JMK has had no robot states for a second): activation failed. Activate "
    "the hardware component again once the robot is back.", during);
  return CallbackReturn::ERROR;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::stopped_for_shutdown()
{
  RCLCPP_ERROR(logger_, "Stopped waiting for an operational robot: the process is shutting down");
  return CallbackReturn::ERROR;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::wait_for_operational(
  std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point deadline)
{
  for (long k = 0;; ++k) {
    if (robot_->operational()) {
      return CallbackReturn::SUCCESS;
    }
    if (shutting_down()) {
      return stopped_for_shutdown();
    }
    const int status = robot_->operational_status();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // Activation holds the controller manager's resource lock: every other component's cycle waits with it.
      const double waited = std::chrono::duration<double>(now - started).count();
      RCLCPP_FATAL(
        logger_, "Robot not operational after %.1f s (status: %s): activation failed. Release E-Stop, teach "
        "pendant → Auto (Remote), then activate the hardware component again.", waited, op_status_text(status));
      return CallbackReturn::ERROR;
    }
    if (k % 5 == 0) {
      RCLCPP_WARN(
        logger_,
        "Waiting for operational (status: %s). Auto-retries Enable/ClearFault; manual steps if stuck: release "
        "E-Stop, teach pendant → Auto (Remote).", op_status_text(status));
    }
    if (robot_->fault()) {
      RCLCPP_WARN(logger_, "Fault while enabling — retrying ClearFault ...");
      if (restarted_during_activation("ClearFault")) {
        return CallbackReturn::ERROR;
      }
      // Whether the fault is gone or stays until the deadline, the next pass tells.
      switch (clear_fault(deadline)) {
        case FaultClearing::kShuttingDown:
          return stopped_for_shutdown();
        case FaultClearing::kLost:
          return failed_for_a_lost_robot("fault clearing");
        default:
          break;
      }
    } else if (status == zelvar::jmk::OP_NOT_ENABLED) {
      if (restarted_during_activation("Enable")) {
        return CallbackReturn::ERROR;
      }
      try {
        robot_->Enable();
      } catch (const std::exception & e) {
        RCLCPP_WARN(logger_, "Enable retry failed: %s", e.what());
      }
    }
    // One second between passes, no later than the deadline.
    if (!pause_unless_shutting_down(deadline)) {
      return stopped_for_shutdown();
    }
  }
}

bool ZelvarHardwareInterface::shutting_down() const
{
  return !rclcpp::ok() || (shutdown_signals_ && shutdown_signals_->signalled());
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_deactivate(const rclcpp_lifecycle::State &)
{
  active_ = false;
  RCLCPP_INFO(logger_, "Stopping... please wait...");
  if (stop_robot()) {
    RCLCPP_INFO(logger_, "System successfully stopped!");
  } else if (robot_) {
    // The component is inactive all the same (nothing is sent); the worker asks for IDLE until the robot takes
    // it, unless the component is activated first.
    worker_.request_stop();
    RCLCPP_ERROR(
      logger_, "The robot could not be stopped: it may still be in its joint mode with its last target. IDLE is "
      "asked for again as soon as the robot answers");
  }
  return CallbackReturn::SUCCESS;
}

bool ZelvarHardwareInterface::stop_robot()
{
  // The Stop goes before anything the worker still had queued, and deactivation waits for the worker's call under
  // way only briefly: a robot that does not answer it holds deactivation, and with it the controller manager's
  // loop, no longer than the Stop's own call.
  worker_.halt();
  auto paused = worker_.pause_for(kDeactivationWait);
  if (!paused.owns_lock()) {
    RCLCPP_WARN(logger_, "The robot has not answered the call under way: the Stop is sent right after it");
    return false;
  }
  // A MoveL in progress gets its failure result first.
  worker_.set_active(false);
  if (!robot_ || !robot_->connected()) {
    RCLCPP_WARN(logger_, "跳过 robot->Stop()：JMK 已断连（看门狗触发下线）");
    return false;
  }
  try {
    robot_->Stop();
    return true;
  } catch (const std::exception & e) {
    RCLCPP_WARN(logger_, "robot->Stop() 抛异常，忽略并继续下线: %s", e.what());
  }
  return false;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_error(const rclcpp_lifecycle::State &)
{
  // The controller manager calls read and write no more: leave no joint mode running on the last command. The
  // worker asks for IDLE (a robot that stopped answering holds a request for its whole 6 s time-out, and the
  // controller manager's thread runs every other component's cycle); a robot held by its own stop is asked once it
  // is operational again. Activation drops the request.
  const bool was_active = active_;
  active_ = false;
  if (was_active && robot_) {
    RCLCPP_ERROR(logger_, "Hardware interface failed: switching the robot to IDLE");
    worker_.request_stop();
  }
  return CallbackReturn::SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// Interfaces and command-mode switching

std::vector<hardware_interface::StateInterface> ZelvarHardwareInterface::export_state_interfaces()
{
  RCLCPP_INFO(logger_, "export_state_interfaces");
  std::vector<hardware_interface::StateInterface> interfaces;
  for (std::size_t j = 0; j < info_.joints.size(); ++j) {
    const auto & name = info_.joints[j].name;
    interfaces.emplace_back(name, hardware_interface::HW_IF_POSITION, &hw_states_positions_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_VELOCITY, &hw_states_velocities_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_EFFORT, &hw_states_efforts_[j]);
  }
  // The slot carries the bit pattern of the address of robot_states_, not a number.
  interfaces.emplace_back(
    info_.hardware_parameters.at("robot_sn"), "zelvar_robot_states",
    reinterpret_cast<double *>(&robot_states_address_));
  const std::string gpio = info_.hardware_parameters.at("prefix") + "gpio";
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    interfaces.emplace_back(gpio, "digital_input_" + std::to_string(i), &gpio_states_[i]);
  }
  return interfaces;
}

std::vector<hardware_interface::CommandInterface> ZelvarHardwareInterface::export_command_interfaces()
{
  RCLCPP_INFO(logger_, "export_command_interfaces");
  std::vector<hardware_interface::CommandInterface> interfaces;
  for (std::size_t j = 0; j < info_.joints.size(); ++j) {
    const auto & name = info_.joints[j].name;
    interfaces.emplace_back(name, hardware_interface::HW_IF_POSITION, &hw_commands_positions_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_VELOCITY, &hw_commands_velocities_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_EFFORT, &hw_commands_efforts_[j]);
  }
  const std::string gpio = info_.hardware_parameters.at("prefix") + "gpio";
  output_keys_.clear();
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    interfaces.emplace_back(gpio, "digital_output_" + std::to_string(i), &gpio_commands_[i]);
    output_keys_.push_back(interfaces.back().get_name());
  }
  return interfaces;
}

hardware_interface::return_type ZelvarHardwareInterface::prepare_command_mode_switch(
  const std::vector<std::string> & start_interfaces, const std::vector<std::string> & stop_interfaces)
{
  pending_switch_.store(0);
  const auto start = classify_switch_keys(start_interfaces, joint_names_);
  if (!start.valid) {
    return hardware_interface::return_type::ERROR;
  }
  const auto stop = classify_switch_keys(stop_interfaces, joint_names_);
  if (!stop.valid) {
    return hardware_interface::return_type::ERROR;
  }
  // Two kinds at once would leave one controller active whose commands are never sent.
  const auto beside = kind_left_beside(claimed_.load(), start, stop);
  if (beside != JointCommandKind::kNone) {
    RCLCPP_ERROR(
      logger_, "Refusing to start %s control of the joints: a controller still claims their %s interfaces. "
      "Deactivate it in the same switch (ros2 control switch_controllers --deactivate <it> --activate <new>).",
      to_string(start.kind), to_string(beside));
    return hardware_interface::return_type::ERROR;
  }
  pending_switch_.store(static_cast<uint32_t>(start.kind) | static_cast<uint32_t>(stop.kind) << 8);
  return hardware_interface::return_type::OK;
}

hardware_interface::return_type ZelvarHardwareInterface::perform_command_mode_switch(
  const std::vector<std::string> &, const std::vector<std::string> & stop_interfaces)
{
  // A released pin has no command: the level its controller left in the slot is never sent, not at the next
  // activation either, until a controller commands the pin again.
  for (const auto & key : stop_interfaces) {
    const auto pin = std::find(output_keys_.begin(), output_keys_.end(), key);
    if (pin != output_keys_.end()) {
      gpio_commands_[static_cast<std::size_t>(pin - output_keys_.begin())] = kNaN;
    }
  }
  // Taken in one piece: a prepare for the next switch (after this one timed out) never mixes with this one.
  const uint32_t pending = pending_switch_.exchange(0);
  const auto start = static_cast<JointCommandKind>(pending & 0xff);
  const auto stop = static_cast<JointCommandKind>((pending >> 8) & 0xff);
  if (start == JointCommandKind::kNone && stop == JointCommandKind::kNone) {
    return hardware_interface::return_type::OK;
  }
  if (!robot_) {
    RCLCPP_ERROR(logger_, "Command mode switch failed: no robot connection");
    return hardware_interface::return_type::ERROR;
  }
  // The robot's side runs on the worker (the controller manager calls this on its control thread). The claimed
  // kind is kept whatever the robot does: nothing is sent until the robot is in its mode, and the worker says so
  // once and retries every 2 s.
  if (stop != JointCommandKind::kNone) {
    (stop == JointCommandKind::kPosition ? position_mode_active_ :
    stop == JointCommandKind::kVelocity ? velocity_mode_active_ : effort_mode_active_) = false;
  }
  if (start != JointCommandKind::kNone) {
    std::vector<double> & commands = start == JointCommandKind::kPosition ? hw_commands_positions_ :
      start == JointCommandKind::kVelocity ? hw_commands_velocities_ : hw_commands_efforts_;
    position_mode_active_ = start == JointCommandKind::kPosition;
    velocity_mode_active_ = start == JointCommandKind::kVelocity;
    effort_mode_active_ = start == JointCommandKind::kEffort;
    std::fill(commands.begin(), commands.end(), kNaN);
    // A new claim is a person's action; position and velocity commands still must ask for no jump. A stop that the
    // worker reported before it and that had ended by then (the robot operational and in the mode it was kept in,
    // looked at after the reports were taken) does not take it back; one still under way, or one after it, does.
    const uint64_t reports = guard_.reports();
    const bool operational = robot_->operational();
    const int mode = static_cast<int>(robot_->mode());
    const bool running = operational && mode == worker_.wanted_mode();
    const uint64_t ended = MotionGuard::claim_ended(reports, running);
    // Asked after the robot: the worker adds a mode before it switches the robot there.
    const uint32_t own = worker_.own_modes();
    guard_.expect_mode_switch();
    if (stop_seen(operational, mode, own)) {
      // Found stopped (whatever the worker holds or is doing), or in a mode that the worker neither left it in nor
      // is switching it to (another program, the pendant): a stop under way at the claim takes it back, though it
      // may end before anything else looks at the robot.
      guard_.close();
    } else if (start == JointCommandKind::kEffort) {
      guard_.open(ended);
    } else {
      guard_.require_no_jump(ended);
    }
    worker_.want_mode(mode_of(start));
  } else if (claimed_kind() == JointCommandKind::kNone) {
    worker_.want_mode(zelvar::jmk::IDLE);
  }
  claimed_.store(claimed_kind());
  return hardware_interface::return_type::OK;
}

// ---------------------------------------------------------------------------------------------------------------
// Cyclic read

hardware_interface::return_type ZelvarHardwareInterface::read(const rclcpp::Time &, const rclcpp::Duration &)
{
  if (!active_) {
    return hardware_interface::return_type::OK;
  }
  auto result = hardware_interface::return_type::ERROR;
  try {
    result = read_cycle();
  } catch (const std::exception & e) {
    if (due(kReadFailed, now_(), 2000)) {
      RCLCPP_ERROR(logger_, "read failed: %s", e.what());
    }
  }
  if (result != hardware_interface::return_type::OK) {
    // The robot is lost (or its states are stale): its inputs are unknown, not the last levels read. NaN tells the
    // GPIO controller so; a robot under its own stop keeps the last levels, since read then returns OK.
    std::fill(gpio_states_.begin(), gpio_states_.end(), kNaN);
  }
  return result;
}

hardware_interface::return_type ZelvarHardwareInterface::read_cycle()
{
  if (robot_->restarts() != restarts_at_activation_) {
    // A restarted robot is a lost one, however briefly it was gone: what activation set on it (enabling, mode,
    // outputs) is gone, and nothing may drive it before the operator activates the component again.
    if (due(kRestarted, now_(), 2000)) {
      RCLCPP_ERROR(
        logger_, "The robot was restarted: nothing is sent to it until the hardware component is activated again "
        "(make sure the arm may move, then set the component active)");
    }
    return hardware_interface::return_type::ERROR;
  }
  if (!robot_->connected()) {
    if (due(kDisconnected, now_(), 2000)) {
      RCLCPP_ERROR(
        logger_,
        "JMK 与机器人的连接已断开 —— 关节状态只是最后一帧缓存，下发的命令不会生效。检查网络后重启本栈（两台臂出厂 MAC "
        "相同时会在同一 L2 段抢转发，表现为 ping 通但丢包、JMK 时连时断）。");
    }
    return hardware_interface::return_type::ERROR;
  }
  if (!robot_->operational()) {
    return hardware_interface::return_type::OK;
  }
  // Never waits for the SDK's lock: while its reception thread stores a sample (or another thread reads one) the
  // copy of the last cycle stands, and is checked as one in which nothing new came. None since activation: the
  // next cycle reads.
  if (robot_->try_states(robot_states_)) {
    states_copied_ = true;
  } else if (!states_copied_) {
    return hardware_interface::return_type::OK;
  }
  const int64_t stamp = static_cast<int64_t>(robot_states_.timestamp.first) * 1'000'000'000 +
    static_cast<int64_t>(robot_states_.timestamp.second);
  const int64_t now = now_();
  if (const int64_t stale_ns = stale_.update(stamp, now)) {
    if (due(kStale, now, 2000)) {
      RCLCPP_ERROR(
        logger_, "机器人状态帧已停滞 %.1f s —— 关节状态是陈旧值，下发命令不会生效。检查网络/JMK 连接后重启本栈。",
        static_cast<double>(stale_ns) / 1e9);
    }
    return hardware_interface::return_type::ERROR;
  }
  const std::size_t joints = robot_joint_indices_.size();
  const auto & s = robot_states_;
  if (s.q.size() < joints || s.dtheta.size() < joints || s.tau.size() < joints) {
    // A sample that does not carry every joint is no better than a stale one.
    if (due(kShortStates, now, 2000)) {
      RCLCPP_ERROR(
        logger_, "Robot states carry %zu joint values, %zu expected: joint states not updated", s.q.size(), joints);
    }
    return hardware_interface::return_type::ERROR;
  }
  for (std::size_t r = 0; r < joints; ++r) {
    const std::size_t u = robot_joint_indices_[r];
    if (u < hw_states_positions_.size()) {
      hw_states_positions_[u] = s.q[r];
      hw_states_velocities_[u] = s.dtheta[r];
      hw_states_efforts_[u] = s.tau[r];
    }
  }
  const auto inputs = robot_->digital_inputs();
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    gpio_states_[i] = inputs[i] ? 1.0 : 0.0;
  }
  return hardware_interface::return_type::OK;
}

// ---------------------------------------------------------------------------------------------------------------
// Cyclic write

hardware_interface::return_type ZelvarHardwareInterface::write(const rclcpp::Time &, const rclcpp::Duration &)
{
  if (!active_) {
    return hardware_interface::return_type::OK;
  }
  try {
    write_cycle();
    return hardware_interface::return_type::OK;
  } catch (const std::exception & e) {
    if (due(kWriteFailed, now_(), 2000)) {
      RCLCPP_ERROR(logger_, "write failed: %s", e.what());
    }
  }
  return hardware_interface::return_type::ERROR;
}

void ZelvarHardwareInterface::write_cycle()
{
  if (poll_vendor_movel()) {
    return;
  }
  const int64_t now = now_();
  if (hold_.active) {
    const auto hold = hold_step(hold_, hw_commands_positions_, now);
    if (hold.warn && due(kHoldWarn, now, 2000)) {
      RCLCPP_WARN(logger_, "MoveL 后关节指令离到位角还差 %.3f rad，继续钉住到位角", hold.max_difference);
    }
  }
  if (worker_.switching()) {
    // The worker is switching the robot's mode: no joint command this cycle.
  } else if (position_mode_active_) {
    position_step(now);
  } else if (velocity_mode_active_) {
    if (joints_may_move(JointCommandKind::kVelocity, control_mode_, now)) {
      velocity_step();
    }
  } else if (effort_mode_active_) {
    if (joints_may_move(JointCommandKind::kEffort, zelvar::jmk::RT_JOINT_TORQUE, now)) {
      effort_step();
    }
  }
  digital_outputs_step_();
}

void ZelvarHardwareInterface::load_joint_vectors(const std::vector<double> & commands)
{
  const std::size_t joints = robot_joint_indices_.size();
  cmd_.resize(joints);
  measured_.resize(joints);
  for (std::size_t r = 0; r < joints; ++r) {
    cmd_[r] = commands[robot_joint_indices_[r]];
    measured_[r] = hw_states_positions_[robot_joint_indices_[r]];
  }
}

bool ZelvarHardwareInterface::joints_may_move(JointCommandKind kind, zelvar::jmk::Mode needed, int64_t now)
{
  // The robot before the commands: a stop (E-stop, fault, disabled from outside, the mode left), seen here or
  // reported by the worker, closes the guard whatever the commands are, NaN too. It is no failure of the cycle:
  // the robot is waited for, and what it was last told is never taken up again by itself.
  const bool operational = robot_->operational();
  const auto mode = robot_->mode();
  const bool robot_ready =
    guard_.look(operational, static_cast<int>(mode), static_cast<int>(needed), worker_.own_modes());
  const auto & commands = kind == JointCommandKind::kPosition ? hw_commands_positions_ :
    kind == JointCommandKind::kVelocity ? hw_commands_velocities_ : hw_commands_efforts_;
  if (!all_finite(commands)) {
    if (kind == JointCommandKind::kPosition && due(kNaNCommands, now, 2000)) {
      RCLCPP_WARN(logger_, "JTC position commands are NaN — nothing sent to JMK");
    }
    return false;
  }
  // The mode and enable retries run on the worker; the cycle only looks.
  if (kind == JointCommandKind::kPosition && mode != control_mode_ && due(kModeWarn, now, 2000)) {
    RCLCPP_WARN(
      logger_,
      "Robot mode is %d (need NRT_JOINT_POSITION=%d). Teach pendant: AUTO Remote + Enable. Retrying SwitchMode.",
      static_cast<int>(mode), static_cast<int>(control_mode_));
  }
  if (!operational && due(kNotOperational, now, 2000)) {
    RCLCPP_WARN(
      logger_, "Robot not operational (status=%s). Commands not sent. Release E-stop, AUTO Remote, Enable.",
      op_status_text(robot_->operational_status()));
  }
  if (!robot_ready) {
    return false;
  }
  if (!guard_.closed()) {
    return true;
  }
  // While the post-MoveL hold pins the position commands they are the plug-in's, not the controller's: after a stop
  // they never count as commands that rest on the arm's pose.
  if (kind == JointCommandKind::kPosition && guard_.stopped() && hold_.active) {
    return false;
  }
  if (kind != JointCommandKind::kEffort) {
    load_joint_vectors(commands);
  }
  const bool stopped = guard_.stopped();
  if (guard_.try_open(kind, cmd_, measured_, now)) {
    if (stopped) {
      RCLCPP_INFO(
        logger_, "Robot is operational and the %s commands ask for no jump: sending again", to_string(kind));
    }
    if (kind == JointCommandKind::kPosition) {
      gate_.reset();
      // After a stop the command rests where the arm stands: the gate starts settled on it, so that the arm moves
      // only once the command does.
      if (stopped) {
        gate_.request_rearm();
      }
    }
    return true;
  }
  if (due(kWaitsForCommands, now, 2000)) {
    RCLCPP_WARN(
      logger_, "The %s commands would make the arm jump from where it stands: nothing is sent until %s (largest "
      "difference now %.4f)", to_string(kind), resume_condition(kind, stopped), guard_.last_gap());
  }
  return false;
}

void ZelvarHardwareInterface::position_step(int64_t now)
{
  if (!joints_may_move(JointCommandKind::kPosition, control_mode_, now)) {
    return;
  }

  load_joint_vectors(hw_commands_positions_);
  const auto outcome = gate_.step(cmd_, measured_, hold_.active, now, target_);
  if (due(kHwWrite, now, 2000)) {
    RCLCPP_INFO(
      logger_, "HW write running=%d nan=%d mode=%d want=%d op=%d busy=%d d_state=%.4f", 1, 0,
      static_cast<int>(robot_->mode()), static_cast<int>(control_mode_), robot_->operational() ? 1 : 0,
      robot_->busy() ? 1 : 0, gate_.d_state());
  }
  if (outcome != NrtSendGate::Outcome::kSend) {
    return;
  }
  try {
    robot_->SendJointPosition(target_.positions, target_.velocities, target_.max_vel, target_.max_acc);
    gate_.sent(cmd_, now);
    if (due(kNrtSend, now, 1000)) {
      RCLCPP_INFO(
        logger_, "NRT SendJointPosition d_state=%.3f d_send=%.3f vmax=%.3f vcmd=%.3f busy=%d", target_.d_state,
        target_.d_send, target_.max_vel.empty() ? 0.0 : target_.max_vel[0], target_.vmax, robot_->busy() ? 1 : 0);
    }
  } catch (const std::exception & e) {
    gate_.refused();
    if (due(kSendFailed, now, 2000)) {
      RCLCPP_ERROR(
        logger_, "SendJointPosition failed: %s (mode=%d op=%d)", e.what(), static_cast<int>(robot_->mode()),
        robot_->operational() ? 1 : 0);
    }
  }
}

void ZelvarHardwareInterface::velocity_step()
{
  const std::size_t joints = robot_joint_indices_.size();
  joint_positions_.resize(joints);
  joint_velocities_.resize(joints);
  for (std::size_t r = 0; r < joints; ++r) {
    joint_positions_[r] = hw_states_positions_[robot_joint_indices_[r]];
    joint_velocities_[r] = hw_commands_velocities_[robot_joint_indices_[r]];
  }
  try {
    robot_->SendJointPosition(joint_positions_, joint_velocities_, velocity_limits_, acceleration_limits_);
  } catch (const std::exception & e) {
    // Refused: the robot stopped or left its mode between the look and the send. Not a failure of the cycle; the
    // commands wait for no jump again.
    guard_.close();
    if (due(kSendFailed, now_(), 2000)) {
      RCLCPP_ERROR(
        logger_, "SendJointPosition failed: %s (mode=%d op=%d)", e.what(), static_cast<int>(robot_->mode()),
        robot_->operational() ? 1 : 0);
    }
  }
}

void ZelvarHardwareInterface::effort_step()
{
  const std::size_t joints = robot_joint_indices_.size();
  joint_positions_.resize(joints);
  for (std::size_t r = 0; r < joints; ++r) {
    joint_positions_[r] = hw_commands_efforts_[robot_joint_indices_[r]];
  }
  try {
    robot_->StreamJointTorque(joint_positions_, true, true, 100.0);
  } catch (const std::exception & e) {
    guard_.close();
    if (due(kSendFailed, now_(), 2000)) {
      RCLCPP_ERROR(
        logger_, "StreamJointTorque failed: %s (mode=%d op=%d)", e.what(), static_cast<int>(robot_->mode()),
        robot_->operational() ? 1 : 0);
    }
  }
}

void ZelvarHardwareInterface::digital_outputs_step_()
{
  // The worker sends them, and sends them again while the robot has not taken them.
  if (digital_outputs_step(gpio_commands_, last_digital_outputs_, digital_outputs_)) {
    worker_.want_outputs(digital_outputs_);
  }
}

bool ZelvarHardwareInterface::poll_vendor_movel()
{
  // The request files and the MoveL run on the worker; the cycle only looks whether one occupies the arm.
  if (worker_.movel_busy()) {
    return true;
  }
  const uint64_t holds = movel_holds_.load(std::memory_order_acquire);
  if (holds != movel_holds_seen_) {
    // The pose to pin the commands to, without waiting for the SDK's lock: taken that instant, the next cycle tries
    // again, and nothing is sent meanwhile.
    if (!robot_->try_states(hold_states_)) {
      return true;
    }
    movel_holds_seen_ = holds;
    hold_current_joint_commands();
    // What velocity and effort controllers command now was meant for the pose before the MoveL (position
    // commands are pinned by the hold).
    if (!position_mode_active_) {
      guard_.close();
    }
    guard_.expect_mode_switch();
    return true;
  }
  return false;
}

void ZelvarHardwareInterface::finish_vendor_movel(int64_t id, bool ok, const std::string & reason)
{
  movel_.write_result(id, ok, reason);
  if (movel_.request_ran()) {
    movel_holds_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void ZelvarHardwareInterface::hold_current_joint_commands()
{
  // The states poll_vendor_movel has just copied.
  const auto & q = hold_states_.q;
  hold_.target.assign(hw_commands_positions_.size(), 0.0);
  const std::size_t joints = std::min({q.size(), robot_->info().DoF, robot_joint_indices_.size()});
  for (std::size_t r = 0; r < joints; ++r) {
    const std::size_t i = robot_joint_indices_[r];
    if (i < hw_states_positions_.size() && i < hw_commands_positions_.size()) {
      hw_states_positions_[i] = q[r];
      hw_commands_positions_[i] = q[r];
      hold_.target[i] = q[r];
    }
  }
  hold_.active = true;
  hold_.start_ns = now_();
  gate_.request_rearm();
}

}  // namespace zelvar_hardware

PLUGINLIB_EXPORT_CLASS(zelvar_hardware::ZelvarHardwareInterface, hardware_interface::SystemInterface)
