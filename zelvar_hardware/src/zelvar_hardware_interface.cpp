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
#include <rclcpp/logging.hpp>
#include <rclcpp/utilities.hpp>

#include "zelvar_hardware/network_whitelist.hpp"

namespace zelvar_hardware
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kRetryPeriodNs = 2'000'000'000;
constexpr std::chrono::milliseconds kModeWait{1000};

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

ZelvarHardwareInterface::ZelvarHardwareInterface(RobotFactory robot_factory, NowFn now)
: robot_factory_(std::move(robot_factory)),
  now_(std::move(now)),
  robot_states_address_(reinterpret_cast<uintptr_t>(&robot_states_)),
  movel_(now_),
  // The first occasion retries at once.
  last_sw_(std::numeric_limits<int64_t>::min() / 2),
  last_en_(std::numeric_limits<int64_t>::min() / 2)
{
}

ZelvarHardwareInterface::~ZelvarHardwareInterface()
{
  finish_error_stop();
}

void ZelvarHardwareInterface::finish_error_stop()
{
  if (error_stop_.joinable()) {
    error_stop_.join();
  }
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
  const std::size_t n = info_.joints.size();
  for (auto * v : {&hw_commands_positions_, &hw_commands_velocities_, &hw_commands_efforts_, &hw_states_positions_,
      &hw_states_velocities_, &hw_states_efforts_})
  {
    v->assign(n, kNaN);
  }
  gpio_commands_.assign(kDigitalPorts, kNaN);
  gpio_states_.assign(kDigitalPorts, kNaN);
  pending_start_ = pending_stop_ = JointCommandKind::kNone;
  position_mode_active_ = velocity_mode_active_ = effort_mode_active_ = false;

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
    RCLCPP_FATAL(getLogger(), "%s", parsed.error.c_str());
    return CallbackReturn::ERROR;
  }
  config_ = std::move(*parsed.config);
  control_mode_ = config_.control_mode;
  robot_joint_indices_ = config_.robot_joint_indices;

  try {
    RCLCPP_INFO(getLogger(), "Connecting to robot %s ...", config_.robot_sn.c_str());
    const auto whitelist = resolve_network_interface_whitelist();
    if (whitelist.empty()) {
      RCLCPP_INFO(getLogger(), "JMK 网卡白名单为空 —— 用 JMK 默认（扫本机全部网卡）");
    } else {
      std::string joined;
      for (const auto & entry : whitelist) {
        joined += (joined.empty() ? "" : ", ") + entry;
      }
      RCLCPP_INFO(getLogger(), "JMK 网卡白名单: [%s]", joined.c_str());
    }
    robot_ = robot_factory_(config_.robot_sn, whitelist);
  } catch (const std::exception & e) {
    RCLCPP_FATAL(getLogger(), "Could not connect to robot");
    RCLCPP_FATAL(getLogger(), "%s", e.what());
    robot_.reset();
    return CallbackReturn::ERROR;
  }
  RCLCPP_INFO(getLogger(), "Successfully connected to robot");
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
      getLogger(),
      "JMK 网卡白名单项 '%s' 既不是本机网卡名也不是本机地址 —— 已忽略（传不存在的项会让 JMK 过滤掉整张白名单，反而连不上机器人）",
      dropped.c_str());
  }
  return resolution.kept;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_activate(const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(getLogger(), "Starting... please wait...");
  finish_error_stop();
  if (!robot_) {
    RCLCPP_FATAL(getLogger(), "Could not enable robot.");
    RCLCPP_FATAL(getLogger(), "No robot connection");
    return CallbackReturn::ERROR;
  }
  try {
    if (robot_->fault()) {
      RCLCPP_WARN(getLogger(), "Fault occurred on robot server, trying to clear ...");
      if (!robot_->ClearFault(30)) {
        RCLCPP_FATAL(getLogger(), "Fault cannot be cleared, exiting ...");
        return CallbackReturn::ERROR;
      }
      RCLCPP_INFO(getLogger(), "Fault on robot server is cleared");
    }
    const auto & info = robot_->info();
    if (info.DoF != info_.joints.size()) {
      RCLCPP_FATAL(
        getLogger(), "Robot has %ld DoF. Expected %ld (from URDF).", static_cast<long>(info.DoF),
        static_cast<long>(info_.joints.size()));
      return CallbackReturn::ERROR;
    }
    RCLCPP_INFO(getLogger(), "Enabling robot ...");
    robot_->Enable();
    if (wait_for_operational() != CallbackReturn::SUCCESS) {
      return CallbackReturn::ERROR;
    }
    RCLCPP_INFO(getLogger(), "Robot is now operational");
    if (info.DoF_e != 0) {
      robot_->LockExternalAxes(false);
    }
    RCLCPP_INFO(getLogger(), "System successfully started!");
  } catch (const std::exception & e) {
    RCLCPP_FATAL(getLogger(), "Could not enable robot.");
    RCLCPP_FATAL(getLogger(), "%s", e.what());
    return CallbackReturn::ERROR;
  }

  if (auto error = movel_.activate(config_.movel)) {
    RCLCPP_ERROR(getLogger(), "MoveL requests are off until the next activation: %s", error->c_str());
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
  // Back after an error, a position controller that kept its interfaces still holds the command it gave before:
  // the arm goes nowhere until the command changes.
  if (position_mode_active_ && all_finite(hw_commands_positions_)) {
    gate_.request_rearm();
  }
  active_ = true;
  return CallbackReturn::SUCCESS;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::wait_for_operational()
{
  for (long k = 0;; ++k) {
    if (robot_->operational()) {
      return CallbackReturn::SUCCESS;
    }
    if (!rclcpp::ok()) {
      RCLCPP_ERROR(getLogger(), "Stopped waiting for an operational robot: the process is shutting down");
      return CallbackReturn::ERROR;
    }
    const int status = robot_->operational_status();
    if (k % 5 == 0) {
      RCLCPP_WARN(
        getLogger(),
        "Waiting for operational (status: %s). Auto-retries Enable/ClearFault; manual steps if stuck: release "
        "E-Stop, teach pendant → Auto (Remote).", op_status_text(status));
    }
    if (robot_->fault()) {
      RCLCPP_WARN(getLogger(), "Fault while enabling — retrying ClearFault ...");
      robot_->ClearFault(30);
    } else if (status == zelvar::jmk::OP_NOT_ENABLED) {
      try {
        robot_->Enable();
      } catch (const std::exception & e) {
        RCLCPP_WARN(getLogger(), "Enable retry failed: %s", e.what());
      }
    }
    // Wakes early when the process shuts down.
    if (!rclcpp::sleep_for(std::chrono::seconds(1)) && !rclcpp::ok()) {
      RCLCPP_ERROR(getLogger(), "Stopped waiting for an operational robot: the process is shutting down");
      return CallbackReturn::ERROR;
    }
  }
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_deactivate(const rclcpp_lifecycle::State &)
{
  active_ = false;
  RCLCPP_INFO(getLogger(), "Stopping... please wait...");
  if (robot_ && robot_->connected()) {
    try {
      robot_->Stop();
    } catch (const std::exception & e) {
      RCLCPP_WARN(getLogger(), "robot->Stop() 抛异常，忽略并继续下线: %s", e.what());
    }
  } else {
    RCLCPP_WARN(getLogger(), "跳过 robot->Stop()：JMK 已断连（看门狗触发下线）");
  }
  movel_.deactivate();
  RCLCPP_INFO(getLogger(), "System successfully stopped!");
  return CallbackReturn::SUCCESS;
}

ZelvarHardwareInterface::CallbackReturn ZelvarHardwareInterface::on_error(const rclcpp_lifecycle::State &)
{
  // The controller manager calls read and write no more: leave no joint mode running on the last command.
  const bool was_active = active_;
  active_ = false;
  movel_.deactivate();
  if (was_active && robot_ && robot_->connected()) {
    RCLCPP_ERROR(getLogger(), "Hardware interface failed: switching the robot to IDLE");
    // A robot that stopped answering holds the request for its whole time-out (6 s): the controller manager's
    // thread, which runs every other component's cycle, goes on meanwhile. Activation and destruction wait for it.
    finish_error_stop();
    error_stop_ = std::thread(
      [robot = robot_.get()] {
        try {
          robot->Stop();
        } catch (const std::exception & e) {
          RCLCPP_WARN(getLogger(), "robot->Stop() failed: %s", e.what());
        }
      });
  }
  return CallbackReturn::SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------------
// Interfaces and command-mode switching

std::vector<hardware_interface::StateInterface> ZelvarHardwareInterface::export_state_interfaces()
{
  RCLCPP_INFO(getLogger(), "export_state_interfaces");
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
  RCLCPP_INFO(getLogger(), "export_command_interfaces");
  std::vector<hardware_interface::CommandInterface> interfaces;
  for (std::size_t j = 0; j < info_.joints.size(); ++j) {
    const auto & name = info_.joints[j].name;
    interfaces.emplace_back(name, hardware_interface::HW_IF_POSITION, &hw_commands_positions_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_VELOCITY, &hw_commands_velocities_[j]);
    interfaces.emplace_back(name, hardware_interface::HW_IF_EFFORT, &hw_commands_efforts_[j]);
  }
  const std::string gpio = info_.hardware_parameters.at("prefix") + "gpio";
  for (std::size_t i = 0; i < kDigitalPorts; ++i) {
    interfaces.emplace_back(gpio, "digital_output_" + std::to_string(i), &gpio_commands_[i]);
  }
  return interfaces;
}

hardware_interface::return_type ZelvarHardwareInterface::prepare_command_mode_switch(
  const std::vector<std::string> & start_interfaces, const std::vector<std::string> & stop_interfaces)
{
  pending_start_ = pending_stop_ = JointCommandKind::kNone;
  const auto start = classify_switch_keys(start_interfaces, joint_names_);
  if (!start.valid) {
    return hardware_interface::return_type::ERROR;
  }
  const auto stop = classify_switch_keys(stop_interfaces, joint_names_);
  if (!stop.valid) {
    return hardware_interface::return_type::ERROR;
  }
  pending_start_ = start.kind;
  pending_stop_ = stop.kind;
  return hardware_interface::return_type::OK;
}

void ZelvarHardwareInterface::switch_mode(zelvar::jmk::Mode mode)
{
  robot_->SwitchMode(mode);
  if (!wait_for_mode(*robot_, mode, kModeWait)) {
    RCLCPP_WARN(
      getLogger(), "Robot does not report mode %d yet (mode=%d)", static_cast<int>(mode),
      static_cast<int>(robot_->mode()));
  }
}

hardware_interface::return_type ZelvarHardwareInterface::perform_command_mode_switch(
  const std::vector<std::string> &, const std::vector<std::string> &)
{
  try {
    if (pending_stop_ != JointCommandKind::kNone) {
      if (!robot_) {
        throw std::runtime_error("no robot connection");
      }
      (pending_stop_ == JointCommandKind::kPosition ? position_mode_active_ :
      pending_stop_ == JointCommandKind::kVelocity ? velocity_mode_active_ : effort_mode_active_) = false;
      robot_->Stop();
    }
    if (pending_start_ != JointCommandKind::kNone) {
      if (!robot_) {
        throw std::runtime_error("no robot connection");
      }
      std::vector<double> * commands = nullptr;
      bool * flag = nullptr;
      zelvar::jmk::Mode mode = control_mode_;
      switch (pending_start_) {
        case JointCommandKind::kPosition:
          commands = &hw_commands_positions_;
          flag = &position_mode_active_;
          gate_ = NrtSendGate();  // a new claim starts from its own first command
          break;
        case JointCommandKind::kVelocity:
          commands = &hw_commands_velocities_;
          flag = &velocity_mode_active_;
          break;
        default:
          commands = &hw_commands_efforts_;
          flag = &effort_mode_active_;
          mode = zelvar::jmk::RT_JOINT_TORQUE;
          break;
      }
      position_mode_active_ = velocity_mode_active_ = effort_mode_active_ = false;
      std::fill(commands->begin(), commands->end(), kNaN);
      switch_mode(mode);
      *flag = true;
    }
  } catch (const std::exception & e) {
    RCLCPP_ERROR(getLogger(), "Command mode switch failed: %s", e.what());
    return hardware_interface::return_type::ERROR;
  } catch (...) {
    RCLCPP_ERROR(getLogger(), "Command mode switch failed");
    return hardware_interface::return_type::ERROR;
  }
  pending_start_ = pending_stop_ = JointCommandKind::kNone;
  return hardware_interface::return_type::OK;
}

// ---------------------------------------------------------------------------------------------------------------
// Cyclic read

hardware_interface::return_type ZelvarHardwareInterface::read(const rclcpp::Time &, const rclcpp::Duration &)
{
  if (!active_) {
    return hardware_interface::return_type::OK;
  }
  try {
    return read_cycle();
  } catch (const std::exception & e) {
    RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "read failed: %s", e.what());
  } catch (...) {
    RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "read failed");
  }
  return hardware_interface::return_type::ERROR;
}

hardware_interface::return_type ZelvarHardwareInterface::read_cycle()
{
  if (!robot_->connected()) {
    RCLCPP_ERROR_THROTTLE(
      logger_, log_clock_, 2000,
      "JMK 与机器人的连接已断开 —— 关节状态只是最后一帧缓存，下发的命令不会生效。检查网络后重启本栈（两台臂出厂 MAC "
      "相同时会在同一 L2 段抢转发，表现为 ping 通但丢包、JMK 时连时断）。");
    return hardware_interface::return_type::ERROR;
  }
  if (!robot_->operational()) {
    return hardware_interface::return_type::OK;
  }
  robot_->states(robot_states_);
  const int64_t stamp = static_cast<int64_t>(robot_states_.timestamp.first) * 1'000'000'000 +
    static_cast<int64_t>(robot_states_.timestamp.second);
  if (const int64_t stale_ns = stale_.update(stamp, now_())) {
    RCLCPP_ERROR_THROTTLE(
      logger_, log_clock_, 2000,
      "机器人状态帧已停滞 %.1f s —— 关节状态是陈旧值，下发命令不会生效。检查网络/JMK 连接后重启本栈。",
      static_cast<double>(stale_ns) / 1e9);
    return hardware_interface::return_type::ERROR;
  }
  const std::size_t joints = robot_joint_indices_.size();
  const auto & s = robot_states_;
  if (s.q.size() < joints || s.dtheta.size() < joints || s.tau.size() < joints) {
    // A sample that does not carry every joint is no better than a stale one.
    RCLCPP_ERROR_THROTTLE(
      logger_, log_clock_, 2000, "Robot states carry %zu joint values, %zu expected: joint states not updated",
      s.q.size(), joints);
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
    RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "write failed: %s", e.what());
  } catch (...) {
    RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "write failed");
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
    if (hold.warn) {
      RCLCPP_WARN_THROTTLE(
        logger_, log_clock_, 2000, "MoveL 后关节指令离到位角还差 %.3f rad，继续钉住到位角", hold.max_difference);
    }
  }
  if (position_mode_active_) {
    position_step(now);
  } else if (velocity_mode_active_) {
    if (robot_->mode() == control_mode_ && all_finite(hw_commands_velocities_)) {
      velocity_step();
    }
  } else if (effort_mode_active_) {
    if (robot_->mode() == zelvar::jmk::RT_JOINT_TORQUE && all_finite(hw_commands_efforts_)) {
      effort_step();
    }
  }
  digital_outputs_step_();
}

void ZelvarHardwareInterface::position_step(int64_t now)
{
  if (!all_finite(hw_commands_positions_)) {
    RCLCPP_WARN_THROTTLE(logger_, log_clock_, 2000, "JTC position commands are NaN — nothing sent to JMK");
    return;
  }
  if (robot_->mode() != control_mode_) {
    RCLCPP_WARN_THROTTLE(
      logger_, log_clock_, 2000,
      "Robot mode is %d (need NRT_JOINT_POSITION=%d). Teach pendant: AUTO Remote + Enable. Retrying SwitchMode.",
      static_cast<int>(robot_->mode()), static_cast<int>(control_mode_));
    if (now - last_sw_ > kRetryPeriodNs) {
      last_sw_ = now;
      try {
        if (robot_->fault()) {
          robot_->ClearFault(3);
        }
        switch_mode(control_mode_);
      } catch (const std::exception & e) {
        RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "SwitchMode failed: %s", e.what());
      }
    }
  }
  if (!robot_->operational()) {
    RCLCPP_WARN_THROTTLE(
      logger_, log_clock_, 2000,
      "Robot not operational (status=%s). Commands not sent. Release E-stop, AUTO Remote, Enable.",
      op_status_text(robot_->operational_status()));
    if (now - last_en_ > kRetryPeriodNs) {
      last_en_ = now;
      try {
        if (robot_->fault()) {
          robot_->ClearFault(3);
        }
        robot_->Enable();
      } catch (const std::exception & e) {
        RCLCPP_ERROR_THROTTLE(logger_, log_clock_, 2000, "Enable failed: %s", e.what());
      }
    }
    return;
  }
  if (robot_->mode() != control_mode_) {
    return;
  }

  const std::size_t joints = robot_joint_indices_.size();
  cmd_.resize(joints);
  measured_.resize(joints);
  for (std::size_t r = 0; r < joints; ++r) {
    cmd_[r] = hw_commands_positions_[robot_joint_indices_[r]];
    measured_[r] = hw_states_positions_[robot_joint_indices_[r]];
  }
  const auto outcome = gate_.step(cmd_, measured_, hold_.active, now, target_);
  RCLCPP_INFO_THROTTLE(
    logger_, log_clock_, 2000, "HW write running=%d nan=%d mode=%d want=%d op=%d busy=%d d_state=%.4f", 1, 0,
    static_cast<int>(robot_->mode()), static_cast<int>(control_mode_), robot_->operational() ? 1 : 0,
    robot_->busy() ? 1 : 0, gate_.d_state());
  if (outcome != NrtSendGate::Outcome::kSend) {
    return;
  }
  try {
    robot_->SendJointPosition(target_.positions, target_.velocities, target_.max_vel, target_.max_acc);
    gate_.sent(cmd_, now);
    RCLCPP_INFO_THROTTLE(
      logger_, log_clock_, 1000, "NRT SendJointPosition d_state=%.3f d_send=%.3f vmax=%.3f vcmd=%.3f busy=%d",
      target_.d_state, target_.d_send, target_.max_vel.empty() ? 0.0 : target_.max_vel[0], target_.vmax,
      robot_->busy() ? 1 : 0);
  } catch (const std::exception & e) {
    RCLCPP_ERROR_THROTTLE(
      logger_, log_clock_, 2000, "SendJointPosition failed: %s (mode=%d op=%d)", e.what(),
      static_cast<int>(robot_->mode()), robot_->operational() ? 1 : 0);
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
  robot_->SendJointPosition(joint_positions_, joint_velocities_, velocity_limits_, acceleration_limits_);
}

void ZelvarHardwareInterface::effort_step()
{
  const std::size_t joints = robot_joint_indices_.size();
  joint_positions_.resize(joints);
  for (std::size_t r = 0; r < joints; ++r) {
    joint_positions_[r] = hw_commands_efforts_[robot_joint_indices_[r]];
  }
  robot_->StreamJointTorque(joint_positions_, true, true, 100.0);
}

void ZelvarHardwareInterface::digital_outputs_step_()
{
  const PortStates before = last_digital_outputs_;
  if (digital_outputs_step(gpio_commands_, last_digital_outputs_, digital_outputs_)) {
    try {
      robot_->SetDigitalOutputs(to_output_map(digital_outputs_));
    } catch (...) {
      // Whether the robot took the levels is unknown: a later cycle (after re-activation) sends them again
      // instead of taking them for set.
      last_digital_outputs_ = before;
      throw;
    }
  }
}

bool ZelvarHardwareInterface::poll_vendor_movel()
{
  // After a MoveL the robot goes back to the mode of the claimed commands.
  const auto back_mode = effort_mode_active_ ? zelvar::jmk::RT_JOINT_TORQUE : control_mode_;
  const auto poll = movel_.poll(*robot_, back_mode);
  if (poll.finished) {
    hold_current_joint_commands();
  }
  return poll.busy;
}

void ZelvarHardwareInterface::hold_current_joint_commands()
{
  robot_->states(hold_states_);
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
