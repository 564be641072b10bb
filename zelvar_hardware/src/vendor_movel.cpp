/*
 * Runs one file-driven MoveL request at a time through the robot's MoveL primitive. activate locks
 * and opens the request folder, and poll is then called repeatedly, dispatching on phase_: 0 reads
 * the request file, 1 waits for the robot to enter NRT_PRIMITIVE_EXECUTION, and 2 waits for the
 * primitive to report reachedTarget. Every end goes through finish, which returns {true, true} and
 * passes the result to the finish hook, or writes the result file when no hook is set. stop_asked
 * is checked before the robot calls, so a requested stop ends the request.
 */
#include "zelvar_hardware/vendor_movel.hpp"

#include <exception>
#include <map>
#include <stdexcept>

#include <rclcpp/logging.hpp>

#include "zelvar_hardware/euler.hpp"
#include "zelvar_hardware/movel_request.hpp"

namespace zelvar_hardware
{

namespace
{

constexpr std::chrono::milliseconds kModeWait{1000};
const char * const kDeactivatedReason = "硬件接口已停用，MoveL 中止";

}  // namespace

VendorMoveL::VendorMoveL(NowFn now)
: now_(std::move(now)), logger_(rclcpp::get_logger("ZelvarHardwareInterface"))
{
}

void VendorMoveL::set_hooks(std::function<void()> taken_up, FinishFn finish)
{
  taken_up_ = std::move(taken_up);
  finish_ = std::move(finish);
}

// kTaken and kUnlockable get a message naming the folder with advice; any other outcome passes
// claim.why through as it is.
std::string VendorMoveL::claim_error(const MoveLConfig & config, const MoveLFolderLock::Outcome & claim)
{
  const std::string folder = "MoveL folder '" + config.directory + "' (movel_dir)";
  switch (claim.result) {
    case MoveLFolderLock::Result::kTaken:
      return folder + " is not this component's alone: " + claim.why + ". Give each arm a movel_dir of its own";
    case MoveLFolderLock::Result::kUnlockable:
      // Without the lock a second component on the folder would go unnoticed and could take this arm's requests.
      return folder + " cannot be locked: " + claim.why + " (its file system refuses flock), so it cannot be kept "
             "to this component. Give movel_dir a folder on a local file system (such as a folder of its own under "
             "/tmp)";
    default:
      return claim.why;
  }
}

// Returns std::nullopt on success and an error message otherwise. The order is lock, open, then a
// check that the lock still covers the opened directory.
std::optional<std::string> VendorMoveL::activate(const MoveLConfig & config)
{
  config_ = config;
  phase_ = 0;
  last_id_ = -1;
  seen_generation_ = 0;
  // A folder that could not be used at start-up may be there now; one that another component took, or that cannot
  // be locked, stays off.
  const auto claim = folder_lock_.acquire(config_);
  if (claim.result != MoveLFolderLock::Result::kHeld) {
    files_.close();
    return claim_error(config_, claim);
  }
  auto error = files_.open(config_);
  if (error) {
    return error;
  }
  if (!folder_lock_.holds(files_.directory_fd())) {
    // Made anew under its name between the lock and the opening: which folder requests reach is not known.
    files_.close();
    return "MoveL folder '" + config_.directory + "' (movel_dir) was replaced while it was being opened";
  }
  // A request already in the folder at activation sets last_id_, so idle does not run it again.
  if (files_.read_request() != MoveLFiles::ReadStatus::kNone) {
    if (auto id = parse_movel_id(files_.content())) {
      last_id_ = *id;
    }
  }
  return std::nullopt;
}

void VendorMoveL::deactivate()
{
  // Only an open request (phase 1 or 2) gets a result; an idle component just closes its files.
  if (phase_ != 0) {
    finish(active_id_, false, kDeactivatedReason);
  }
  files_.close();
}

VendorMoveL::Poll VendorMoveL::poll(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  switch (phase_) {
    case 1: return switching(robot, back_mode);
    case 2: return executing(robot, back_mode);
    default: return idle(robot, back_mode);
  }
}

VendorMoveL::Poll VendorMoveL::idle(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  const auto status = files_.read_request();
  if (status == MoveLFiles::ReadStatus::kRefused) {
    // At most one warning per 5 s for refused requests.
    if (throttle_.due(0, now_(), 5'000'000'000)) {
      RCLCPP_WARN(logger_, "MoveL request ignored: %s", files_.problem().c_str());
    }
    return {};
  }
  if (status != MoveLFiles::ReadStatus::kStable) {
    return {};
  }
  // The generation makes each file version parsed once; an unchanged file returns here on every
  // later poll.
  if (files_.generation() == seen_generation_) {
    return {};  // looked at already: taken, refused as malformed, or the id of the last request
  }
  seen_generation_ = files_.generation();
  const auto fields = parse_movel_fields(files_.content());
  if (!fields || fields->id == last_id_) {
    return {};
  }
  const int64_t id = fields->id;
  // The acknowledgement goes out before validation; a failed write is logged and the request still
  // proceeds.
  if (auto error = files_.write_ack(movel_ack_line(id))) {
    RCLCPP_ERROR(logger_, "MoveL acknowledgement not written: %s", error->c_str());
  }
  // A refused request finishes without any robot call.
  if (const char * refusal = movel_refusal(*fields, config_)) {
    ran_ = false;
    return finish(id, false, refusal);
  }
  ran_ = false;
  if (taken_up_) {
    taken_up_();
  }
  try {
    robot.states(states_);
    double z = fields->z;
    // With keep_z set, the request's z is replaced by the current TCP height (tcp_pose[2]). For
    // example, request z 0.5 with a TCP at 0.32 gives z_ 0.32.
    if (fields->keep_z != 0) {
      z = states_.tcp_pose[2];
    }
    // A stop asked for meanwhile ends the take-up before each of its calls.
    if (robot.fault()) {
      if (auto done = stopped(id)) {
        return *done;
      }
      robot.ClearFault(3);
    }
    if (auto done = stopped(id)) {
      return *done;
    }
    active_id_ = id;
    x_ = fields->x;
    y_ = fields->y;
    z_ = z;
    vel_ = fields->vel;
    keep_z_ = fields->keep_z;
    zone_.assign(fields->zone.begin(), fields->zone.end());
    // A toler_ of -1 marks a request with no zone.
    toler_ = fields->has_zone ? fields->toler : -1;
    robot.SwitchMode(zelvar::jmk::NRT_PRIMITIVE_EXECUTION);
    // ran_ becomes true only after SwitchMode was sent, so a failure before it leaves ran_ false.
    ran_ = true;
    phase_ = 1;
    switch_deadline_ = now_() + kSwitchTimeoutNs;
    RCLCPP_INFO(
      logger_, "厂家 MoveL 切 primitive 中 xyz=(%.3f, %.3f, %.3f) keep_z=%d 当前 mode=%d", x_, y_, z_, keep_z_,
      static_cast<int>(robot.mode()));
    return {true, false};
  } catch (const std::exception & e) {
    const std::string what = e.what();
    switch_back(robot, back_mode);
    return finish(id, false, what);
  }
}

VendorMoveL::Poll VendorMoveL::switching(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  if (auto done = stopped(active_id_)) {
    return *done;
  }
  int64_t t = 0;
  zelvar::jmk::Mode m = zelvar::jmk::UNKNOWN;
  try {
    t = now_();
    m = robot.mode();
    if (m == zelvar::jmk::NRT_PRIMITIVE_EXECUTION) {
      issue(robot, t);
      return {true, false};
    }
  } catch (const std::exception & e) {
    return fail_in_phase(robot, back_mode, e.what());
  }
  // The deadline is checked only while the mode is still not the primitive mode; the timeout
  // reason carries the mode last read.
  if (t > switch_deadline_) {
    try {
      go_back(robot, back_mode);
    } catch (const std::exception & e) {
      return fail_in_phase(robot, back_mode, e.what());
    }
    return finish(active_id_, false, "切到 NRT_PRIMITIVE_EXECUTION 超时，当前 mode=" + std::to_string(static_cast<int>(m)));
  }
  return {true, false};
}

void VendorMoveL::issue(RobotHandle & robot, int64_t t)
{
  // States are read again at issue time: with keep_z the height is the current one, and the
  // orientation is always the current TCP quaternion (pose[3..6]) in degrees.
  robot.states(states_);
  const auto & pose = states_.tcp_pose;
  const double z = keep_z_ != 0 ? pose[2] : z_;
  const auto euler = quaternion_to_euler_degrees(pose[3], pose[4], pose[5], pose[6]);
  if (!euler) {
    // Thrown into switching's catch, which switches back and finishes the request as failed.
    throw std::runtime_error("tcp 四元数是零");
  }
  zelvar::jmk::Coord target;
  target.position = {x_, y_, z};
  target.orientation = *euler;
  target.ref_frame = {"WORLD", "WORLD_ORIGIN"};
  // An all-zero reference posture counts as not given.
  target.ref_q_m = {};
  target.ref_q_e = {};
  std::map<std::string, zelvar::jmk::ParamValue> params;
  params.emplace("target", target);
  params.emplace("vel", vel_);
  // zoneRadius and targetTolerLevel are sent only together, and only when the request gave a zone.
  if (!zone_.empty()) {
    params.emplace("zoneRadius", zone_);
    params.emplace("targetTolerLevel", toler_);
  }
  robot.ExecutePrimitive("MoveL", params, true);
  phase_ = 2;
  // The execution deadline counts from the time the switch was seen, not from the end of
  // ExecutePrimitive.
  exec_deadline_ = t + kExecuteTimeoutNs;
  RCLCPP_INFO(
    logger_, "厂家 MoveL 已下发 xyz=(%.3f, %.3f, %.3f) keep_z=%d vel=%.3f zone=%s toler=%d", x_, y_, z, keep_z_, vel_,
    zone_.empty() ? "-" : zone_.c_str(), toler_);
}

VendorMoveL::Poll VendorMoveL::executing(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  if (auto done = stopped(active_id_)) {
    return *done;
  }
  try {
    // A fault ends the request as failed after clearing it and switching back.
    if (robot.fault()) {
      RCLCPP_ERROR(logger_, "厂家 MoveL 机器人报故障，停止等待原语到位");
      robot.ClearFault(3);
      go_back(robot, back_mode);
      return finish(active_id_, false, "MoveL 中机器人报故障，目标到不了");
    }
    if (now_() > exec_deadline_) {
      go_back(robot, back_mode);
      return finish(active_id_, false, "timeout");
    }
    const auto states = robot.primitive_states();
    const auto it = states.find("reachedTarget");
    if (it != states.end()) {
      // A missing key or a value that is not an int keeps the request waiting; only a nonzero int
      // counts as reached.
      const int * reached = std::get_if<int>(&it->second);
      if (reached != nullptr && *reached != 0) {
        go_back(robot, back_mode);
        return finish(active_id_, true, "");
      }
    }
    return {true, false};
  } catch (const std::exception & e) {
    return fail_in_phase(robot, back_mode, e.what());
  }
}

VendorMoveL::Poll VendorMoveL::fail_in_phase(RobotHandle & robot, zelvar::jmk::Mode back_mode, const char * what)
{
  const std::string reason = what;
  // switch_back swallows its own exceptions, so finish always runs.
  switch_back(robot, back_mode);
  return finish(active_id_, false, reason);
}

std::optional<VendorMoveL::Poll> VendorMoveL::stopped(int64_t id)
{
  if (!stop_asked()) {
    return std::nullopt;
  }
  // A stop ends the request with the deactivation reason, whichever phase it is in.
  return finish(id, false, kDeactivatedReason);
}

void VendorMoveL::go_back(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  // With a stop asked for, the stop (IDLE) is the robot's next call, not the joint mode.
  if (stop_asked()) {
    return;
  }
  robot.SwitchMode(back_mode);
  // The wait's result is ignored; it only gives the robot up to 1 s to report back_mode before the
  // caller continues.
  wait_for_mode(robot, back_mode, kModeWait);
}

void VendorMoveL::switch_back(RobotHandle & robot, zelvar::jmk::Mode back_mode)
{
  try {
    go_back(robot, back_mode);
  } catch (const std::exception & e) {
    RCLCPP_WARN(logger_, "MoveL: switching back to mode %d failed: %s", static_cast<int>(back_mode), e.what());
  }
}

VendorMoveL::Poll VendorMoveL::finish(int64_t id, bool ok, const std::string & reason)
{
  if (finish_) {
    finish_(id, ok, reason);
  } else {
    write_result(id, ok, reason);
  }
  // phase_ and last_id_ are reset only in write_result, so with a finish hook set it is the hook
  // that decides when the request counts as done.
  return {true, true};
}

void VendorMoveL::write_result(int64_t id, bool ok, const std::string & reason)
{
  if (auto error = files_.write_result(movel_result_line(id, ok, reason))) {
    RCLCPP_ERROR(logger_, "MoveL result not written: %s", error->c_str());
  }
  // State is reset even if the write failed, so a result that could not be written is not retried.
  phase_ = 0;
  last_id_ = id;
}

}  // namespace zelvar_hardware
