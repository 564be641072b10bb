/*
 * Implements the public Robot API, which forwards to Robot::Impl and to the client's subscribers
 * and RPC channel. Construction validates the serial number and model, starts the client, requires
 * an exact server-version match and fetches the robot's information. Status queries read either
 * the data stream or the lock-free real-time states counters. A mode switch always passes through
 * IDLE: it confirms the stop, waits for the arm to rest, then requests the target mode and resets
 * the command sequence. Each motion command checks the operational status and mode, validates
 * sizes and float range, resets the shared command buffer, narrows it to float and publishes it
 * with the next sequence number.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "jmk_constants.hpp"
#include "robot_impl.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

// WaitForArmToRest sleeps for kStopWaitPoll but counts elapsed time with kStopWaitPollMs, so the
// two must stay equal. With 10 and 700 the wait ends after at most 70 polls.
constexpr auto kStopWaitPoll = std::chrono::milliseconds(10);
constexpr int kStopWaitPollMs = 10;
constexpr int kStopWaitEndMs = 700;
// ClearFault checks once per pass, so its timeout_sec is a number of one-second passes.
constexpr auto kClearFaultPoll = std::chrono::seconds(1);
constexpr auto kRecoveryPoll = std::chrono::milliseconds(500);
// A stop: its request and the robot's report of IDLE keep within one call's time-out (three attempts); the report
// gets at least kIdleReportFloor after the robot's answer, and the states are looked at every kIdleReportPoll.
constexpr auto kStopTimeout = std::chrono::milliseconds(
    static_cast<int64_t>(OperationsRPC::kMaxAttempts * OperationsRPC::kReplyTimeoutSec * 1000.0));
constexpr auto kIdleReportFloor = std::chrono::milliseconds(500);
constexpr auto kIdleReportPoll = std::chrono::milliseconds(2);

// Only QOR_OK counts as success; a QOR_WARNING result is treated as a failure by every caller.
bool IsOk(const QorSt& st) { return st.value == QOR_OK; }

// Narrows each value into a float list of the same length, reusing the list's storage.
template <typename Container>
void NarrowInto(const Container& from, std::vector<float>& to)
{
  // Resizing to the same length keeps the vector's storage, so repeated streaming calls of one
  // size do not reallocate.
  to.resize(from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    to[i] = static_cast<float>(from[i]);
  }
}

// The fixed-size overload needs no resize, because both arrays have N elements by type.
template <size_t N>
void NarrowInto(const std::array<double, N>& from, std::array<float, N>& to)
{
  for (size_t i = 0; i < N; ++i) {
    to[i] = static_cast<float>(from[i]);
  }
}

// The method prefix ends in "] ", so the message reads as "[...] text".
[[noreturn]] void ThrowInvalid(const char* method, const char* what) { throw std::invalid_argument(std::string(method) + what); }

// Calls whose checks read the data stream are refused on a lite instance, which never receives it.
void RefuseLite(bool lite, const char* method)
{
  if (lite) {
    throw std::logic_error(std::string(method) + kLiteRefusal);
  }
}

void CheckSize(const char* method, const std::vector<double>& v, size_t dof, const char* message)
{
  // Only an exact match passes; a vector that is too short or too long is refused alike.
  if (v.size() != dof) {
    ThrowInvalid(method, message);
  }
}

// Values that cannot travel as floats (NaN, infinities, beyond the float range) are refused, never narrowed.
template <typename Container>
void CheckFitsFloat(const char* method, const Container& values, const char* name)
{
  if (!AllFitFloat(values)) {
    throw std::invalid_argument(std::string(method) + "Input parameter [" + name +
                                "] contains value outside the valid range");
  }
}

void CheckFitsFloat(const char* method, double value, const char* name)
{
  if (!FitsFloat(value)) {
    throw std::invalid_argument(std::string(method) + "Input parameter [" + name + "] is outside the valid range");
  }
}

}  // namespace

// ==================================================================================================================
// Construction, information and shutdown
// ==================================================================================================================

Robot::Impl::Impl(const std::string& serial_number, const std::vector<std::string>& network_interface_whitelist,
                  bool verbose_, bool lite_)
    : model_names(kRobotModelNames), verbose(verbose_), lite(lite_)
{
  if (verbose) {
    spdlog::info("| | | | | | | | | |  Zelvar JMK {}  | | | | | | | | | |", kJMKVersion);
  }
  if (lite) {
    spdlog::warn("[zelvar::jmk::Robot] This lite instance has limited functionalities");
  }
  // The format is checked before normalising, and the model before the client exists, so a bad
  // serial or an unsupported model fails without any network setup.
  if (!SerialNumberFormatValid(serial_number)) {
    throw std::invalid_argument("[zelvar::jmk::Robot] Format of the provided robot serial number [" + serial_number +
                                "] is invalid");
  }
  const std::string normalised = NormaliseSerialNumber(serial_number);
  const std::string prefix = SerialModelPrefix(normalised);
  model = ModelFromPrefix(prefix);
  if (model == kModelUnknown) {
    throw std::logic_error("[zelvar::jmk::Robot] Robot model [" + prefix + "] is not supported");
  }

  client = std::make_shared<JMKClient>(network_interface_whitelist, verbose);
  // The client receives the normalised serial number, and the lite flag decides which streams it
  // opens.
  client->Init(normalised, lite);

  std::string server_version;
  // A failed request is a runtime_error. A reachable server with a different version string is a
  // logic_error, since exact equality is required and a newer server is refused too.
  if (!IsOk(client->operations_rpc.RequestServerVersion(server_version))) {
    throw std::runtime_error("[zelvar::jmk::Robot] Failed to sync server version");
  }
  if (server_version != kJMKVersion) {
    throw std::logic_error("[zelvar::jmk::Robot] Version of this client is incompatible with robot [" + normalised +
                           "]");
  }
  // Runs last, so a Robot only exists once its information has been fetched and completed.
  InitRobotInfo(model, normalised, info);
  if (verbose) {
    spdlog::info("[zelvar::jmk::Robot] Initialization complete");
  }
}

Robot::Impl::~Impl() = default;

void Robot::Impl::InitRobotInfo(const RobotModel& model_, const std::string& serial_number, RobotInfo& info_)
{
  // A failed request throws before CompleteRobotInfo, and the constructor does not catch it, so
  // construction fails.
  if (!IsOk(client->operations_rpc.RequestRobotInfo(info_))) {
    throw std::runtime_error("[zelvar::jmk::Robot] Failed to obtain robot information");
  }
  CompleteRobotInfo(model_, serial_number, info_);
}

// Any exception from Impl propagates out, so no partly built Robot is ever returned.
Robot::Robot(const std::string& serial_number, const std::vector<std::string>& network_interface_whitelist,
             bool verbose, bool lite)
    : pimpl(std::make_unique<Impl>(serial_number, network_interface_whitelist, verbose, lite))
{
}

// Defaulted here, where Impl is a complete type, as unique_ptr<Impl> requires for its deleter.
Robot::~Robot() = default;

bool Robot::lite() const { return pimpl->lite; }

bool Robot::connected() const { return pimpl->client->connected.load(); }

// Both counters are atomics in the real-time states subscriber, so these reads take no lock and
// can be polled from any thread.
uint64_t Robot::states_received() const { return pimpl->client->rt_states_sub.ReceiveCount(); }

uint64_t Robot::restarts() const { return pimpl->client->rt_states_sub.RestartCount(); }

RobotInfo Robot::info() const { return pimpl->info; }

// The raw wire number is passed through unchecked; ModeFromWire decides what an unknown value
// becomes.
Mode Robot::mode() const { return ModeFromWire(pimpl->wire_mode()); }

RobotStates Robot::states() const { return pimpl->client->wvk_data_stream.GetRobotStates(); }

void Robot::states(RobotStates& out) const { pimpl->client->wvk_data_stream.GetRobotStates(out); }

bool Robot::try_states(RobotStates& out) const { return pimpl->client->wvk_data_stream.TryGetRobotStates(out); }
std::vector<RobotEvent> Robot::event_log() const { return pimpl->client->wvk_log_event.Events(); }

// ==================================================================================================================
// Status queries
// ==================================================================================================================

int Robot::Impl::wire_mode() const { return static_cast<int>(client->rt_states_sub.CurrExtCtrlMode()); }

OperationalStatus Robot::Impl::operational_status() const
{
  // System state, safety-board state and safety inputs of one sample, under one lock (the inputs count only in a
  // category 1 stop).
  qor::SystemState s{};
  qor::SafetyBoardState b{};
  std::array<bool, 8> inputs{};
  client->wvk_data_stream.GetSafetyStatus(s, b, inputs);
  return OperationalStatusOf(s, b, inputs);
}

bool Robot::Impl::operational() const { return IsOperationalStatus(operational_status()); }

// Whether the arm is stopped is judged only from the joint velocities (dtheta) of the latest
// data-stream sample.
bool Robot::Impl::stopped() const { return IsStopped(client->wvk_data_stream.GetRobotStates().dtheta); }

bool Robot::stopped() const { return pimpl->stopped(); }

bool Robot::operational() const { return pimpl->operational(); }

OperationalStatus Robot::operational_status() const { return pimpl->operational_status(); }

// Reads bit 16 of the subscriber's atomic mode word, without a lock.
bool Robot::busy() const { return pimpl->client->rt_states_sub.ProgramRunning(); }

bool Robot::fault() const { return IsFaultState(pimpl->client->wvk_data_stream.GetSystemState()); }

bool Robot::reduced() const
{
  return pimpl->client->wvk_data_stream.SafetyBoardState() == qor::SafetyBoardState::REDUCED;
}

bool Robot::recovery() const
{
  return pimpl->client->wvk_data_stream.SafetyBoardState() == qor::SafetyBoardState::RECOVERY;
}

// Safety input 7 set means the e-stop is pressed; Enable uses the same index to refuse. Input 5 is
// the enabling button.
bool Robot::estop_released() const { return !pimpl->client->wvk_data_stream.SafetyInputs()[7]; }

bool Robot::enabling_button_pressed() const { return pimpl->client->wvk_data_stream.SafetyInputs()[5]; }

// Only reads the flag; the client sets it by comparing failures with the limit given to
// SetTimelinessFailureLimit.
bool Robot::reached_timeliness_failure_limit() const { return pimpl->client->timeliness_limit_reached.load(); }

std::array<bool, kIOPorts> Robot::digital_inputs() const { return pimpl->client->wvk_data_stream.GetDigitalInput(); }

// ==================================================================================================================
// Control modes, enabling and recovery
// ==================================================================================================================

void Robot::Impl::SwitchMode(Mode mode)
{
  static const char* kMethod = "[zelvar::jmk::Robot::SwitchMode] ";
  const int target = static_cast<int>(mode);
  // The cast to the wire enum below treats Mode's numbers as wire numbers, so only 1 (IDLE) to 11
  // (NRT_SUPER_PRIMITIVE) can be requested. For example, 12 (AUTO_RECOVERY) or 0 is refused here.
  if (target < IDLE || target > NRT_SUPER_PRIMITIVE) {
    ThrowInvalid(kMethod, "Invalid control mode input");
  }
  // On this model the wire modes from RT_JOINT_TORQUE (2) to NRT_JOINT_POSITION (6) are refused.
  if (model == kModelHalvora && target >= RT_JOINT_TORQUE && target <= NRT_JOINT_POSITION) {
    throw std::invalid_argument(std::string(kMethod) + "Control mode [" + ModeName(target) +
                                "] is not yet supported on Halvora");
  }
  // A lite instance has no data stream to judge the status from, so it skips this check.
  if (!lite) {
    const OperationalStatus status = operational_status();
    if (!IsOperationalStatus(status)) {
      throw std::logic_error(std::string(kMethod) + "Robot is not operational: " + kOpStatusNames[status]);
    }
  }
  // The subscriber's mode word starts at 0 (UNKNOWN), so a switch before the first real-time
  // sample is refused. AUTO_RECOVERY is accepted as the current mode.
  const int current = wire_mode();
  if (current < static_cast<int>(qor::ExtCtrlMode::IDLE) ||
      current > static_cast<int>(qor::ExtCtrlMode::AUTO_RECOVERY)) {
    throw std::logic_error(std::string(kMethod) + "Robot is in an unknown control mode");
  }
  if (target == IDLE) {
    // A stop is always sent: states that show IDLE may not show yet a switch the robot has already taken. It is
    // done once the robot's states show IDLE after its answer.
    if (SwitchToIdleConfirmed(kMethod) || current != static_cast<int>(qor::ExtCtrlMode::IDLE)) {
      // The arm is given time to rest when it was not idle before, or when another mode showed
      // during the confirmation wait.
      WaitForArmToRest();
    }
  } else if (current != static_cast<int>(qor::ExtCtrlMode::IDLE)) {
    if (!IsOk(client->operations_rpc.SwitchCtrlMode(qor::ExtCtrlMode::IDLE))) {
      throw std::runtime_error(CallFailureMessage(std::string(kMethod) + "Failed to switch control mode to IDLE"));
    }
    WaitForArmToRest();
  }
  if (target != IDLE) {
    if (!IsOk(client->operations_rpc.SwitchCtrlMode(static_cast<qor::ExtCtrlMode>(target)))) {
      throw std::runtime_error(
          CallFailureMessage(std::string(kMethod) + "Failed to switch control mode to [" + ModeName(target) + "]"));
    }
  }
  // This is reached only after a successful switch. A throw above leaves the sequence number and
  // the publisher's commands as they were, and the next command published is numbered 1.
  sequence_num = 0;
  client->motion_cmds_pub.Clear();
  if (verbose) {
    spdlog::info("[zelvar::jmk::Robot] Control mode switched to [{}]", ModeName(target));
  }
}

// Returns true when a non-IDLE mode was seen before IDLE was confirmed. It throws when the request
// fails or IDLE is not reported in time.
bool Robot::Impl::SwitchToIdleConfirmed(const char* method)
{
  // The start time is taken before the request, so kStopTimeout bounds the request and the report
  // together.
  const auto start = std::chrono::steady_clock::now();
  if (!IsOk(client->operations_rpc.RequestStop(start + kStopTimeout))) {
    throw std::runtime_error(CallFailureMessage(std::string(method) + "Failed to switch control mode to IDLE"));
  }
  // The robot has taken the request (it acknowledged it and answered). A sample that arrives from now on and shows
  // IDLE ends the wait; one that shows another mode is a report still on its way, or another program's switch.
  const uint64_t received = client->rt_states_sub.ReceiveCount();
  // The end is the later of two times. If the answer used up all of kStopTimeout, the report still
  // gets 500 ms after it.
  const auto end = std::max(start + kStopTimeout, std::chrono::steady_clock::now() + kIdleReportFloor);
  const int idle = static_cast<int>(qor::ExtCtrlMode::IDLE);
  bool other_mode = false;
  while (true) {
    // The count is compared with the one taken after the answer, so an IDLE sample that arrived
    // before the answer cannot end the wait.
    const bool fresh = client->rt_states_sub.ReceiveCount() > received;
    const int mode = wire_mode();  // of that sample or a later one
    if (fresh && mode == idle) {
      return other_mode;
    }
    // Sticky: once a non-IDLE mode is seen, the caller will wait for the arm even if IDLE follows.
    other_mode = other_mode || mode != idle;
    if (std::chrono::steady_clock::now() >= end) {
      // The message tells apart a robot that sent no samples from one that keeps reporting another
      // mode.
      throw std::runtime_error(std::string(method) + "Failed to switch control mode to IDLE: " +
                               (fresh ? "the robot reports [" + ModeName(mode) + "]"
                                      : std::string("the robot has sent no states since its answer")));
    }
    std::this_thread::sleep_for(kIdleReportPoll);
  }
}

void Robot::Impl::WaitForArmToRest()
{
  // Give the arm up to 700 ms to come to rest; a slow arm does not stop the switch. A lite instance cannot see the
  // arm (no data stream) and gives it the whole time.
  int elapsed_ms = 0;
  while (true) {
    // The sleep comes before the check, so even an arm already at rest costs one poll and reports
    // 10 ms. elapsed_ms counts polls, not measured time.
    std::this_thread::sleep_for(kStopWaitPoll);
    elapsed_ms += kStopWaitPollMs;
    if (elapsed_ms >= kStopWaitEndMs || (!lite && stopped())) {
      break;
    }
  }
  spdlog::debug("[zelvar::jmk::Robot] Time taken to decelerate and stop the robot: {} ms", elapsed_ms);
}

void Robot::SwitchMode(Mode mode) { pimpl->SwitchMode(mode); }

// Stop goes through the full SwitchMode path, including the operational check on a full instance.
void Robot::Stop() { pimpl->SwitchMode(IDLE); }

void Robot::Enable()
{
  if (!pimpl->client->connected.load()) {
    throw std::logic_error("[zelvar::jmk::Robot::Enable] Robot is not connected");
  }
  // Only the delivery of the request is checked; Enable returns without waiting for the robot to
  // become enabled.
  if (pimpl->client->wvk_data_stream.SafetyInputs()[7]) {
    throw std::logic_error("[zelvar::jmk::Robot::Enable] E-stop is not released");
  }
  if (!IsOk(pimpl->client->operations_rpc.GeneralCall(1, "", {}, {}, {}))) {
    throw std::runtime_error(CallFailureMessage("[zelvar::jmk::Robot::Enable] Failed to deliver the request"));
  }
}

bool Robot::ClearFault(unsigned int timeout_sec)
{
  RefuseLite(pimpl->lite, "[zelvar::jmk::Robot::ClearFault] ");
  if (!IsOk(pimpl->client->operations_rpc.GeneralCall(2, "", {}, {}, {}))) {
    throw std::runtime_error(CallFailureMessage("[zelvar::jmk::Robot::ClearFault] Failed to deliver the request"));
  }
  // A timeout_sec of 0 returns false right after the request, without a check. With 3, the state
  // is checked after about 1, 2 and 3 s.
  for (unsigned int pass = 0; pass < timeout_sec; ++pass) {
    std::this_thread::sleep_for(kClearFaultPoll);
    if (!IsFaultState(pimpl->client->wvk_data_stream.GetSystemState())) {
      return true;
    }
  }
  return false;
}

void Robot::Impl::Brake(bool engage)
{
  // The checks run in this order: lite, model, then arm at rest. The robot is only called once all
  // three pass.
  RefuseLite(lite, "[zelvar::jmk::Robot::Brake] ");
  if (model != kModelTavin4M) {
    throw std::logic_error("[zelvar::jmk::Robot::Brake] This function is only available to medical robots");
  }
  if (!stopped()) {
    throw std::logic_error("[zelvar::jmk::Robot::Brake] Robot is not fully stopped");
  }
  // engage is sent as 1 and release as 0.
  if (!IsOk(client->operations_rpc.GeneralCall(9, "", {engage ? 1 : 0}, {}, {}))) {
    throw std::runtime_error(std::string("[zelvar::jmk::Robot::Brake] Failed to ") +
                             (engage ? "engage" : "release") + " the robot brakes");
  }
}

void Robot::Brake(bool engage) { pimpl->Brake(engage); }

void Robot::Impl::RunAutoRecovery()
{
  static const char* kMethod = "[zelvar::jmk::Robot::RunAutoRecovery] ";
  RefuseLite(lite, kMethod);
  // Outside recovery the call does nothing and throws nothing.
  if (client->wvk_data_stream.SafetyBoardState() != qor::SafetyBoardState::RECOVERY) {
    spdlog::debug("[zelvar::jmk::Robot::RunAutoRecovery] Robot system is not in recovery state, nothing to be done");
    return;
  }
  // The recovery motion pairs each joint position with its limits: a stream that does not carry one position per
  // joint is refused before the robot is switched.
  const char* kSizeMismatch = "Size of joint positions received from the robot does not match robot DoF";
  // Checked before the switch, so the robot is not put into AUTO_RECOVERY when no valid target can
  // be built.
  if (client->wvk_data_stream.GetRobotStates().q.size() != info.DoF) {
    throw std::runtime_error(std::string(kMethod) + kSizeMismatch);
  }
  if (!IsOk(client->operations_rpc.SwitchCtrlMode(qor::ExtCtrlMode::AUTO_RECOVERY))) {
    throw std::runtime_error(std::string(kMethod) + "Failed to enter automatic recovery mode");
  }
  // Read again after the switch, and checked again, because a newer sample may have arrived
  // meanwhile.
  const RobotStates states = client->wvk_data_stream.GetRobotStates();
  if (states.q.size() != info.DoF) {
    throw std::runtime_error(std::string(kMethod) + kSizeMismatch);
  }
  const std::vector<double> targets = RecoveryTargets(states.q, info.joint_position_lower, info.joint_position_upper);

  // The reset leaves torque empty and friction and limit flags at their defaults. Only positions,
  // zero velocities and accelerations, and the recovery limits are sent.
  ResetJointCommand();
  NarrowInto(targets, joint_cmd.position());
  joint_cmd.velocity().assign(info.DoF, 0.0f);
  joint_cmd.acceleration().assign(info.DoF, 0.0f);
  joint_cmd.max_vel().assign(info.DoF, static_cast<float>(kRecoveryMaxVel));
  joint_cmd.max_acc().assign(info.DoF, static_cast<float>(kRecoveryMaxAcc));
  PublishJointCommand();
  if (verbose) {
    spdlog::info("[zelvar::jmk::Robot::RunAutoRecovery] Automatic recovery in progress ...");
  }
  // Wait for the arm to rest. Without a connection the last states would keep an arm seen moving "moving" for
  // ever, so a lost connection ends the wait with an error.
  while (true) {
    std::this_thread::sleep_for(kRecoveryPoll);
    // Apart from a lost connection there is no time limit: the loop ends only when the arm is seen
    // at rest.
    if (stopped()) {
      break;
    }
    if (!client->connected.load()) {
      throw std::runtime_error(std::string(kMethod) + "Connection to the robot lost during automatic recovery");
    }
  }
  if (verbose) {
    spdlog::info("[zelvar::jmk::Robot::RunAutoRecovery] Automatic recovery complete, please reboot the robot");
  }
}

void Robot::RunAutoRecovery() { pimpl->RunAutoRecovery(); }

// ==================================================================================================================
// Motion commands
// ==================================================================================================================

void Robot::Impl::CheckMotionPreconditions(const char* method, Mode accepted_a, Mode accepted_b,
                                           bool streaming) const
{
  const OperationalStatus status = operational_status();
  if (!IsOperationalStatus(status)) {
    // Here a non-operational robot is a runtime_error, while SwitchMode reports the same condition
    // as a logic_error.
    throw std::runtime_error(std::string(method) + "Robot is not operational: " + kOpStatusNames[status]);
  }
  const int current = wire_mode();
  // Callers that accept one mode pass it twice.
  if (current != accepted_a && current != accepted_b) {
    throw std::logic_error(std::string(method) + "Robot is not in an applicable control mode");
  }
  // The limit only adds a warning, and only for streaming calls on a verbose instance; the command
  // is still sent.
  if (streaming && verbose && client->timeliness_limit_reached.load()) {
    spdlog::warn("{}Timeliness failure: the number of commands that failed to arrive the robot in real time has "
                 "reached the specified limit. Performance degradation and unexpected behavior may occur, please "
                 "use with caution!",
                 method);
  }
}

// Every field is cleared before each command, so nothing from an earlier command carries over. For
// example, a torque command sent after a position command carries no positions.
void Robot::Impl::ResetJointCommand()
{
  joint_cmd.torque().clear();
  joint_cmd.position().clear();
  joint_cmd.velocity().clear();
  joint_cmd.acceleration().clear();
  joint_cmd.max_vel().clear();
  joint_cmd.max_acc().clear();
  joint_cmd.friction_comp_scale(0.0f);
  joint_cmd.disable_gravity_comp(false);
  joint_cmd.disable_soft_limit(false);
}

void Robot::Impl::ResetCartesianCommand()
{
  // Streaming Cartesian commands leave the four limits at 0, because only the sending variant sets
  // them.
  cart_cmd.pose().fill(0.0f);
  cart_cmd.wrench().fill(0.0f);
  cart_cmd.velocity().fill(0.0f);
  cart_cmd.acceleration().fill(0.0f);
  cart_cmd.max_linear_vel(0.0f);
  cart_cmd.max_angular_vel(0.0f);
  cart_cmd.max_linear_acc(0.0f);
  cart_cmd.max_angular_acc(0.0f);
}

void Robot::Impl::PublishJointCommand()
{
  // The pre-increment makes the first command after a mode switch number 1. Every caller resets
  // joint_cmd before filling it, so its contents after the swap are not relied on.
  client->motion_cmds_pub.SwapJointCommands(joint_cmd, ++sequence_num);
  client->motion_cmds_pub.Publish();  // a failed write is logged by the publisher
}

void Robot::Impl::PublishCartesianCommand()
{
  client->motion_cmds_pub.SetCartesianCommands(cart_cmd, ++sequence_num);
  client->motion_cmds_pub.Publish();
}

void Robot::StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp, bool enable_soft_limits,
                              double friction_comp_scale)
{
  static const char* kMethod = "[zelvar::jmk::Robot::StreamJointTorque] ";
  Impl& p = *pimpl;
  p.CheckMotionPreconditions(kMethod, RT_JOINT_TORQUE, RT_JOINT_TORQUE, true);
  CheckSize(kMethod, torques, p.info.DoF, "Size of input vector [torques] does not match robot DoF");
  // Checks run in order (preconditions, size, friction scale, float fit), and the first failure is
  // the one reported.
  if (!InRange(friction_comp_scale, 0.0, 100.0)) {
    ThrowInvalid(kMethod, "Input parameter [friction_comp_scale] is outside the valid range");
  }
  CheckFitsFloat(kMethod, torques, "torques");

  p.ResetJointCommand();
  NarrowInto(torques, p.joint_cmd.torque());
  // The API's enable flags are inverted into the command's disable fields.
  p.joint_cmd.disable_gravity_comp(!enable_gravity_comp);
  p.joint_cmd.disable_soft_limit(!enable_soft_limits);
  p.joint_cmd.friction_comp_scale(static_cast<float>(friction_comp_scale));
  p.PublishJointCommand();
}

void Robot::Impl::StreamJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                                      const std::vector<double>& accelerations)
{
  static const char* kMethod = "[zelvar::jmk::Robot::StreamJointPosition] ";
  CheckMotionPreconditions(kMethod, RT_JOINT_IMPEDANCE, RT_JOINT_POSITION, true);
  CheckSize(kMethod, positions, info.DoF, "Size of input vector [positions] does not match robot DoF");
  CheckSize(kMethod, velocities, info.DoF, "Size of input vector [velocities] does not match robot DoF");
  CheckSize(kMethod, accelerations, info.DoF, "Size of input vector [accelerations] does not match robot DoF");
  CheckFitsFloat(kMethod, positions, "positions");
  CheckFitsFloat(kMethod, velocities, "velocities");
  CheckFitsFloat(kMethod, accelerations, "accelerations");

  ResetJointCommand();
  NarrowInto(positions, joint_cmd.position());
  NarrowInto(velocities, joint_cmd.velocity());
  NarrowInto(accelerations, joint_cmd.acceleration());
  // Zero torques of full length go with each streamed position.
  joint_cmd.torque().assign(info.DoF, 0.0f);
  PublishJointCommand();
}

void Robot::StreamJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                                const std::vector<double>& accelerations)
{
  pimpl->StreamJointPosition(positions, velocities, accelerations);
}

void Robot::Impl::SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                                    const std::vector<double>& max_vel, const std::vector<double>& max_acc)
{
  static const char* kMethod = "[zelvar::jmk::Robot::SendJointPosition] ";
  CheckMotionPreconditions(kMethod, NRT_JOINT_IMPEDANCE, NRT_JOINT_POSITION, false);
  CheckSize(kMethod, positions, info.DoF, "Size of input vector [positions] does not match robot DoF");
  CheckSize(kMethod, velocities, info.DoF, "Size of input vector [velocities] does not match robot DoF");
  CheckSize(kMethod, max_vel, info.DoF, "Size of input vector [max_vel] does not match robot DoF");
  CheckSize(kMethod, max_acc, info.DoF, "Size of input vector [max_acc] does not match robot DoF");
  for (size_t i = 0; i < info.DoF; ++i) {
    // Each joint's max_vel and max_acc must pass AtLeastEpsilon, and the first joint that fails
    // ends the call.
    if (!AtLeastEpsilon(max_vel[i]) || !AtLeastEpsilon(max_acc[i])) {
      ThrowInvalid(kMethod, "Input parameters [max_vel] and [max_acc] must be greater than 0");
    }
  }
  CheckFitsFloat(kMethod, positions, "positions");
  CheckFitsFloat(kMethod, velocities, "velocities");
  CheckFitsFloat(kMethod, max_vel, "max_vel");
  CheckFitsFloat(kMethod, max_acc, "max_acc");

  ResetJointCommand();
  NarrowInto(positions, joint_cmd.position());
  NarrowInto(velocities, joint_cmd.velocity());
  NarrowInto(max_vel, joint_cmd.max_vel());
  NarrowInto(max_acc, joint_cmd.max_acc());
  PublishJointCommand();
}

void Robot::SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                              const std::vector<double>& max_vel, const std::vector<double>& max_acc)
{
  pimpl->SendJointPosition(positions, velocities, max_vel, max_acc);
}

void Robot::StreamCartesianMotionForce(const std::array<double, kPoseSize>& pose,
                                       const std::array<double, kCartDoF>& wrench,
                                       const std::array<double, kCartDoF>& velocity,
                                       const std::array<double, kCartDoF>& acceleration)
{
  static const char* kMethod = "[zelvar::jmk::Robot::StreamCartesianMotionForce] ";
  Impl& p = *pimpl;
  p.CheckMotionPreconditions(kMethod, RT_CARTESIAN_MOTION_FORCE, RT_CARTESIAN_MOTION_FORCE, true);
  // The arrays are fixed in size by type, so only the float range is checked.
  CheckFitsFloat(kMethod, pose, "pose");
  CheckFitsFloat(kMethod, wrench, "wrench");
  CheckFitsFloat(kMethod, velocity, "velocity");
  CheckFitsFloat(kMethod, acceleration, "acceleration");

  p.ResetCartesianCommand();
  NarrowInto(pose, p.cart_cmd.pose());
  NarrowInto(wrench, p.cart_cmd.wrench());
  NarrowInto(velocity, p.cart_cmd.velocity());
  NarrowInto(acceleration, p.cart_cmd.acceleration());
  p.PublishCartesianCommand();
}

void Robot::SendCartesianMotionForce(const std::array<double, kPoseSize>& pose,
                                     const std::array<double, kCartDoF>& wrench,
                                     const std::array<double, kCartDoF>& velocity, double max_linear_vel,
                                     double max_angular_vel, double max_linear_acc, double max_angular_acc)
{
  static const char* kMethod = "[zelvar::jmk::Robot::SendCartesianMotionForce] ";
  Impl& p = *pimpl;
  // Accepted in either NRT_CARTESIAN_MOTION_FORCE or NRT_SUPER_PRIMITIVE.
  p.CheckMotionPreconditions(kMethod, NRT_CARTESIAN_MOTION_FORCE, NRT_SUPER_PRIMITIVE, false);
  if (!AtLeastEpsilon(max_linear_vel) || !AtLeastEpsilon(max_angular_vel) || !AtLeastEpsilon(max_linear_acc) ||
      !AtLeastEpsilon(max_angular_acc)) {
    ThrowInvalid(kMethod,
                 "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] must be "
                 "greater than 0");
  }
  CheckFitsFloat(kMethod, pose, "pose");
  CheckFitsFloat(kMethod, wrench, "wrench");
  CheckFitsFloat(kMethod, velocity, "velocity");
  CheckFitsFloat(kMethod, max_linear_vel, "max_linear_vel");
  CheckFitsFloat(kMethod, max_angular_vel, "max_angular_vel");
  CheckFitsFloat(kMethod, max_linear_acc, "max_linear_acc");
  CheckFitsFloat(kMethod, max_angular_acc, "max_angular_acc");

  p.ResetCartesianCommand();
  NarrowInto(pose, p.cart_cmd.pose());
  NarrowInto(wrench, p.cart_cmd.wrench());
  NarrowInto(velocity, p.cart_cmd.velocity());
  // The limits are narrowed only after CheckFitsFloat passed, so they cannot overflow to infinity.
  p.cart_cmd.max_linear_vel(static_cast<float>(max_linear_vel));
  p.cart_cmd.max_angular_vel(static_cast<float>(max_angular_vel));
  p.cart_cmd.max_linear_acc(static_cast<float>(max_linear_acc));
  p.cart_cmd.max_angular_acc(static_cast<float>(max_angular_acc));
  p.PublishCartesianCommand();
}

void Robot::SetTimelinessFailureLimit(double percentage)
{
  if (!InRange(percentage, 0.0, 100.0)) {
    ThrowInvalid("[zelvar::jmk::Robot::SetTimelinessFailureLimit] ", "Input parameter [percentage] is outside the valid range");
  }
  // Only stores the limit; the client compares the failure rate with it and sets
  // timeliness_limit_reached.
  pimpl->client->timeliness_failure_limit.store(percentage);
}

}  // namespace jmk
}  // namespace zelvar
