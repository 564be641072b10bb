#include "zelvar_hardware/robot_worker.hpp"

#include <exception>
#include <limits>

#include <rclcpp/logging.hpp>

namespace zelvar_hardware
{

namespace
{

constexpr int64_t kLongAgo = std::numeric_limits<int64_t>::min() / 2;
constexpr int64_t kMoveLPollNs = 50'000'000;  // a running MoveL is asked for its state at 20 Hz
constexpr std::chrono::milliseconds kModeWait{1000};

const char * mode_name(int mode)
{
  return mode >= 0 && mode < static_cast<int>(zelvar::jmk::kModeNames.size()) ?
         zelvar::jmk::kModeNames[static_cast<std::size_t>(mode)].c_str() : "UNKNOWN";
}

const char * op_status_text(int status)
{
  return status >= 0 && status < static_cast<int>(zelvar::jmk::kOpStatusNames.size()) ?
         zelvar::jmk::kOpStatusNames[static_cast<std::size_t>(status)].c_str() : "unknown";
}

}  // namespace

RobotWorker::RobotWorker(NowFn now, VendorMoveL & movel)
: now_(std::move(now)),
  movel_(movel),
  logger_(rclcpp::get_logger("ZelvarHardwareInterface")),
  // The first occasion retries at once.
  last_sw_(kLongAgo),
  last_en_(kLongAgo),
  last_stop_try_(kLongAgo),
  last_movel_poll_(kLongAgo)
{
  // A stop asked for meanwhile (deactivation, a failed cycle) or a restart of the robot ends a MoveL step before its
  // next call.
  movel_.set_stop_check([this] {return halted();});
}

RobotWorker::~RobotWorker()
{
  stop_thread();
}

void RobotWorker::configure(RobotHandle * robot, zelvar::jmk::Mode control_mode, const rclcpp::Logger & logger)
{
  auto lock = pause();
  robot_ = robot;
  control_mode_ = control_mode;
  logger_ = logger;
}

void RobotWorker::start_thread()
{
  if (thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] {loop();});
}

void RobotWorker::stop_thread()
{
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stopping_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void RobotWorker::loop()
{
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stopping_) {
    wake_cv_.wait_for(lock, kStepPeriod, [this] {return stopping_ || wake_requested_;});
    if (stopping_) {
      break;
    }
    wake_requested_ = false;
    lock.unlock();
    run_once();
    lock.lock();
  }
}

void RobotWorker::wake()
{
  // Only an idle worker waits on the variable; the cycle neither blocks here nor waits for the step.
  {
    std::unique_lock<std::mutex> lock(wake_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      wake_requested_ = true;
    }
  }
  wake_cv_.notify_one();
}

void RobotWorker::set_active(bool active, uint64_t restarts)
{
  if (!active && movel_open_) {
    movel_.deactivate();
    movel_open_ = false;
  }
  if (active) {
    movel_open_ = true;
    last_movel_poll_ = kLongAgo;
    // Not read again here: a restart between activation's last look and now is one the steps must not pass.
    restarts_at_activation_ = restarts;
  }
  if (active) {
    // Activation is the operator's act: a stop still asked for by an earlier failure is no longer wanted.
    stop_requested_.store(false, std::memory_order_release);
  }
  movel_busy_.store(false, std::memory_order_release);
  active_.store(active, std::memory_order_release);
}

void RobotWorker::halt()
{
  active_.store(false, std::memory_order_release);
  wake();
}

void RobotWorker::reset_for_activation()
{
  // Levels handed over before are dropped, and with them a resend after a lost reply: the cycle hands over what
  // the controller commands now. A pending stop stays until the activation succeeds.
  outputs_request_done_ = outputs_request_.load(std::memory_order_acquire);
  outputs_.store(0, std::memory_order_release);
  outputs_owed_ = 0;
  outputs_failed_ = false;
  in_wanted_mode_ = false;
  stop_seen_ = false;
  publish_own();
  stops_.running();
  switch_failed_ = false;
  last_sw_ = last_en_ = kLongAgo;
}

void RobotWorker::request_stop()
{
  active_.store(false, std::memory_order_release);
  stop_requested_.store(true, std::memory_order_release);
  wake();
}

void RobotWorker::want_mode(zelvar::jmk::Mode mode)
{
  // Counts as switching from now on (switching()): the cycle sends nothing until the worker has made the switch.
  uint64_t word = wanted_.load(std::memory_order_acquire);
  while (!wanted_.compare_exchange_weak(
      word, wanted_word(static_cast<int>(mode), request_of(word) + 1), std::memory_order_acq_rel))
  {
  }
  wake();
}

void RobotWorker::want_outputs(const PortStates & outputs)
{
  // Over the levels the worker has not taken yet: a port that has no command now keeps its level there.
  const uint64_t packed = pack_ports(outputs);
  uint64_t word = outputs_.load(std::memory_order_acquire);
  while (!outputs_.compare_exchange_weak(word, merge_packed_ports(word, packed), std::memory_order_acq_rel)) {
  }
  outputs_request_.fetch_add(1, std::memory_order_acq_rel);
  wake();
}

void RobotWorker::run_once()
{
  std::lock_guard<std::timed_mutex> lock(step_mutex_);
  if (robot_ == nullptr) {
    return;
  }
  const int64_t now = now_();
  if (!active_.load(std::memory_order_acquire)) {
    if (movel_open_) {
      movel_.deactivate();
      movel_open_ = false;
      movel_busy_.store(false, std::memory_order_release);
    }
    error_stop(now);
    return;
  }
  // A robot restarted since activation is not the one activated: it is neither enabled nor switched nor given
  // outputs (the cycle's read fails and takes the component out of the active state).
  if (restarted()) {
    return;
  }

  // The MoveL request first: while one occupies the arm nothing else is asked of the robot.
  if (movel_open_ && (movel_.phase() != 2 || now - last_movel_poll_ >= kMoveLPollNs)) {
    last_movel_poll_ = now;
    const int wanted = wanted_mode();
    // After a MoveL the robot goes back to the mode of the claimed commands.
    const auto back_mode = wanted == zelvar::jmk::RT_JOINT_TORQUE ? zelvar::jmk::RT_JOINT_TORQUE : control_mode_;
    const auto poll = movel_.poll(*robot_, back_mode);
    if (movel_.phase() != 0) {
      in_wanted_mode_ = false;  // the MoveL switched the robot itself, and switches it back at its end
      reached_mode_ = back_mode;
      own_modes_.store(kAnyMode, std::memory_order_release);
      movel_busy_.store(true, std::memory_order_release);
      look_during_movel();
      return;
    }
    movel_busy_.store(false, std::memory_order_release);
    if (poll.finished) {
      // Ended: the modes are the worker's own again (a claim before the next step compares the robot with them).
      if (movel_.request_ran()) {
        reached_mode_ = back_mode;
      }
      publish_own();
    }
    if (poll.busy) {
      look_during_movel();
      return;
    }
  } else if (movel_.phase() != 0) {
    look_during_movel();
    return;
  }
  // A deactivation under way (halt) drops what the step still had to do: the stop goes first.
  if (halted()) {
    return;
  }
  supervise(now);
  if (halted()) {
    return;
  }
  outputs(now);
}

bool RobotWorker::switch_to(zelvar::jmk::Mode mode)
{
  // Cleared by supervise once no newer request waits.
  switching_.store(true, std::memory_order_release);
  if (mode == zelvar::jmk::IDLE) {
    robot_->Stop();
  } else {
    robot_->SwitchMode(mode);
  }
  if (!wait_for_mode(*robot_, mode, kModeWait)) {
    RCLCPP_WARN(
      logger_, "Robot does not report mode %d yet (mode=%d)", static_cast<int>(mode),
      static_cast<int>(robot_->mode()));
    return false;
  }
  reached_mode_ = static_cast<int>(mode);
  return true;
}

void RobotWorker::supervise(int64_t now)
{
  // What the step found is what a claim compares the robot with, until the next step.
  struct Publish
  {
    RobotWorker & worker;
    ~Publish() {worker.publish_own();}
  } publish{*this};
  // The mode and its request number are one value: a claim that lands meanwhile is the next step's.
  const uint64_t word = wanted_.load(std::memory_order_acquire);
  const int wanted = mode_of(word);
  if (wanted == kNoMode) {
    return;
  }
  const auto mode = static_cast<zelvar::jmk::Mode>(wanted);
  const uint32_t request = request_of(word);
  if (request != mode_request_done_.load(std::memory_order_relaxed)) {
    // A new claim or release: switched at once, the way the controller manager asked. Marked done only once the
    // switch was made or failed, so that the cycle sends nothing meanwhile.
    struct Done
    {
      std::atomic<uint32_t> & done;
      uint32_t request;
      ~Done() {done.store(request, std::memory_order_release);}
    } done{mode_request_done_, request};
    // Looked at as the claim did, whatever this thread held or was doing before (a switch for an earlier claim, a
    // release, a call of another kind): what its own calls left the robot in until now.
    const uint32_t own = own_modes_now();
    taken_mode_ = wanted;
    // A release goes to IDLE whatever happened meanwhile: a Stop moves nothing.
    if (mode != zelvar::jmk::IDLE && stopped_at_claim(own)) {
      return;
    }
    in_wanted_mode_ = false;
    stop_seen_ = false;
    publish_own();  // before the robot leaves the mode it was in
    stops_.running();
    switch_failed_ = false;
    last_sw_ = now;
    try {
      in_wanted_mode_ = switch_to(mode);
    } catch (const std::exception & e) {
      switch_failed_ = true;
      if (mode == zelvar::jmk::IDLE) {
        RCLCPP_ERROR(logger_, "Command mode switch to IDLE failed: %s", e.what());
      } else {
        RCLCPP_ERROR(
          logger_,
          "Command mode switch to %s failed: %s. Nothing is sent to the robot until it is in that mode; retrying "
          "every 2 s.", mode_name(wanted), e.what());
      }
    }
    end_switching();
    return;
  }
  if (mode == zelvar::jmk::IDLE) {
    return;  // released: the robot is left to whoever uses it next
  }

  const auto current = robot_->mode();
  const bool operational = robot_->operational();
  // A stop by the one rule, against the modes this thread's own calls left the robot in until now: held, brought
  // back after a stop, or in a switch that was refused, not taken in time or lost (whoever switched it away).
  // Nothing below enables the robot, clears its fault or switches it back before the cycle's guard is closed for
  // it, which the cycle's next look does; until then the calls wait for the next step.
  stop_seen_ = stop_seen(operational, static_cast<int>(current), own_modes_now());
  bool may_restore = true;
  if (stop_seen_) {
    may_restore = stops_.stopped();
  } else {
    stops_.running();
  }
  if (current == mode) {
    in_wanted_mode_ = true;
    reached_mode_ = wanted;
    foreign_steps_ = 0;
    if (switch_failed_) {
      switch_failed_ = false;
      RCLCPP_INFO(logger_, "Robot is in %s now", mode_name(wanted));
    }
  } else {
    // Not our doing and not a stop (seen on two steps, a new request's look among them: the mode and the
    // operational state come on two streams): another program or the teach pendant took the robot.
    if ((in_wanted_mode_ || foreign_steps_ > 0) && operational && current != zelvar::jmk::UNKNOWN &&
      ++foreign_steps_ >= 2)
    {
      RCLCPP_WARN(
        logger_,
        "Robot was switched to %s by someone else (another program on this robot, or the teach pendant): "
        "switching it back to %s every 2 s, no command is sent until the controllers ask for no jump",
        mode_name(static_cast<int>(current)), mode_name(wanted));
      in_wanted_mode_ = false;
    } else if (!operational || current == zelvar::jmk::UNKNOWN) {
      in_wanted_mode_ = false;
    }
    if (!in_wanted_mode_) {
      foreign_steps_ = 0;
    }
    if (may_restore && now - last_sw_ > kRetryPeriodNs) {
      last_sw_ = now;
      try {
        if (robot_->fault()) {
          robot_->ClearFault(3);
        }
        if (!halted()) {
          in_wanted_mode_ = switch_to(mode);
        }
      } catch (const std::exception & e) {
        if (throttle_.due(kSwitchFailed, now, kRetryPeriodNs)) {
          RCLCPP_ERROR(logger_, "SwitchMode failed: %s", e.what());
        }
      }
      end_switching();
    }
  }
  // The cycle says what it waits for; the worker only retries.
  if (!halted() && !operational) {
    if (may_restore && now - last_en_ > kRetryPeriodNs) {
      last_en_ = now;
      try {
        if (robot_->fault()) {
          robot_->ClearFault(3);
        }
        if (!halted()) {
          robot_->Enable();
        }
      } catch (const std::exception & e) {
        if (throttle_.due(kEnableFailed, now, kRetryPeriodNs)) {
          RCLCPP_ERROR(logger_, "Enable failed: %s", e.what());
        }
      }
    }
  }
}

bool RobotWorker::stopped_at_claim(uint32_t own)
{
  const auto current = robot_->mode();
  const bool operational = robot_->operational();
  if (!stop_seen(operational, static_cast<int>(current), own)) {
    return false;
  }
  // Stopped, or switched by another program since the last look (the claim's own iteration, or while this thread
  // was in an earlier call): a stop like any other. Reported for the cycle's next look, which takes the claim back;
  // the retries below enable, clear or switch the robot only once a cycle has closed the guard for it, never from
  // this step.
  in_wanted_mode_ = false;
  stop_seen_ = true;
  switch_failed_ = false;
  foreign_steps_ = operational && current != zelvar::jmk::UNKNOWN ? 1 : 0;  // named by the next step
  stops_.stopped();
  return true;
}

void RobotWorker::look_during_movel()
{
  // Every mode is the MoveL's own: only a robot that is not operational is a stop (an E-stop pressed and released,
  // the robot enabled from the pendant, before the MoveL ends). The cycle sends nothing while the MoveL runs; its
  // first look after it closes the guard for the report.
  if (stop_seen(robot_->operational(), static_cast<int>(robot_->mode()), kAnyMode)) {
    stop_seen_ = true;
    stops_.stopped();
  }
}

uint32_t RobotWorker::own_modes_now() const
{
  if (taken_mode_ == kNoMode) {
    return kAnyMode;  // nothing asked of the robot yet: it is in whatever mode it was found in
  }
  if ((in_wanted_mode_ || stop_seen_) && taken_mode_ != zelvar::jmk::IDLE) {
    return mode_bit(taken_mode_);  // held in it, or being brought back to it after a stop
  }
  // Switching, retrying a switch that was refused or not seen taken, or released: the mode it left the robot in,
  // the one it asks for, and IDLE, which a switch passes through and a release ends in.
  return mode_bit(zelvar::jmk::IDLE) | mode_bit(taken_mode_) | mode_bit(reached_mode_);
}

void RobotWorker::end_switching()
{
  switching_.store(false, std::memory_order_release);
}

void RobotWorker::outputs(int64_t now)
{
  const uint32_t request = outputs_request_.load(std::memory_order_acquire);
  const bool fresh = request != outputs_request_done_;
  if (!fresh && !(outputs_failed_ && now - outputs_failed_at_ > kRetryPeriodNs)) {
    return;
  }
  // Levels that failed before stay owed beside the newer ones, which win for their ports.
  outputs_owed_ = merge_packed_ports(outputs_owed_, outputs_.exchange(0, std::memory_order_acq_rel));
  if (outputs_owed_ == 0) {
    // Taken with an earlier request already.
    outputs_request_done_ = request;
    return;
  }
  try {
    robot_->SetDigitalOutputs(to_output_map(unpack_ports(outputs_owed_)));
    outputs_request_done_ = request;
    outputs_owed_ = 0;
    outputs_failed_ = false;
  } catch (const std::exception & e) {
    // Whether the robot took the levels is unknown: they are sent again in 2 s (at once when they change).
    outputs_request_done_ = request;
    outputs_failed_ = true;
    outputs_failed_at_ = now;
    if (throttle_.due(kOutputsFailed, now, kRetryPeriodNs)) {
      RCLCPP_ERROR(logger_, "SetDigitalOutputs failed: %s (sent again in 2 s)", e.what());
    }
  }
}

void RobotWorker::error_stop(int64_t now)
{
  if (!stop_requested_.load(std::memory_order_acquire) || now - last_stop_try_ < kRetryPeriodNs) {
    return;
  }
  last_stop_try_ = now;
  if (!robot_->connected()) {
    if (throttle_.due(kStopWaits, now, 10 * kRetryPeriodNs)) {
      RCLCPP_WARN(logger_, "跳过 robot->Stop()：JMK 已断连（看门狗触发下线）");
    }
    return;
  }
  if (!robot_->operational()) {
    // Held by its own stop (E-stop, fault, not enabled): it does not move, and IDLE cannot be set before it is
    // operational again. Asked for then, unless the component is activated first.
    if (throttle_.due(kStopWaits, now, 10 * kRetryPeriodNs)) {
      RCLCPP_WARN(
        logger_, "Robot not operational (status=%s): it is held by its own stop; IDLE is asked for once it is "
        "operational again", op_status_text(robot_->operational_status()));
    }
    return;
  }
  try {
    robot_->Stop();
    stop_requested_.store(false, std::memory_order_release);
    RCLCPP_INFO(logger_, "Robot switched to IDLE as asked");
  } catch (const std::exception & e) {
    RCLCPP_WARN(logger_, "robot->Stop() failed: %s", e.what());
  }
}

}  // namespace zelvar_hardware
