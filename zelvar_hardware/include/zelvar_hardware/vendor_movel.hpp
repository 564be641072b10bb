// MoveL requests from another process, carried out with the robot's own MoveL primitive.
//
// The other process writes a request file; in each idle cycle the handler reads it and, for a new id, acknowledges
// it, switches the robot to primitive execution, starts the MoveL, watches it, switches back and writes the
// result. While a request is in progress the write cycle does nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <rclcpp/clock.hpp>
#include <rclcpp/logger.hpp>

#include "zelvar/jmk/data.hpp"
#include "zelvar_hardware/hardware_config.hpp"
#include "zelvar_hardware/log_throttle.hpp"
#include "zelvar_hardware/movel_files.hpp"
#include "zelvar_hardware/movel_folder_lock.hpp"
#include "zelvar_hardware/robot_handle.hpp"

namespace zelvar_hardware
{

class VendorMoveL
{
public:
  using NowFn = std::function<int64_t()>;  // steady time in ns

  static constexpr int64_t kSwitchTimeoutNs = 2'000'000'000;
  static constexpr int64_t kExecuteTimeoutNs = 90'000'000'000;

  // Called with the result of every request that ends; the default writes it (write_result).
  using FinishFn = std::function<void(int64_t id, bool ok, const std::string & reason)>;

  explicit VendorMoveL(NowFn now);

  // Set before the first activation.
  void set_logger(const rclcpp::Logger & logger) {logger_ = logger;}
  // taken_up: an accepted request is about to touch the robot. finish: replaces the default result handling.
  void set_hooks(std::function<void()> taken_up, FinishFn finish);
  // True once a stop is asked for (set by the one that runs the requests): a step then makes no further call (no
  // take-up, no MoveL, no switch back), so that the stop is the robot's next call; the request ends with the result
  // the step found, or its failure result.
  void set_stop_check(std::function<bool()> stop_asked) {stop_asked_ = std::move(stop_asked);}

  // At start-up: claims the folder of config for this component (held until destruction). A folder another
  // component holds, or one that cannot be locked, fails the start-up; a folder that cannot be used is claimed at
  // activation, where its error turns requests off.
  MoveLFolderLock::Outcome claim_folder(const MoveLConfig & config) {return folder_lock_.acquire(config);}
  // A start-up that failed after the claim leaves the folder to another component.
  void release_folder() {folder_lock_.release();}
  // The line that says why the folder of a claim that is not held cannot serve this component, and what to do.
  static std::string claim_error(const MoveLConfig & config, const MoveLFolderLock::Outcome & claim);

  // At activation: claims the folder unless held already (the folder its name names now), opens the files (an
  // error disables requests until the next activation, and is returned) and takes the request already in the file
  // as handled.
  std::optional<std::string> activate(const MoveLConfig & config);
  // Closes the files; a request still in progress gets a failure result first (the robot is being stopped).
  void deactivate();

  struct Poll
  {
    bool busy = false;      // this cycle belongs to a request
    bool finished = false;  // a request ended this cycle: its result is written
  };
  // One write cycle's look at the requests. back_mode is the robot mode to return to after a request.
  Poll poll(RobotHandle & robot, zelvar::jmk::Mode back_mode);

  int phase() const {return phase_;}
  int64_t last_id() const {return last_id_;}
  // The request that ends now switched the robot away from its joint mode (a refused request does not).
  bool request_ran() const {return ran_;}
  // Writes the result of a request, ends it and takes its id as handled.
  void write_result(int64_t id, bool ok, const std::string & reason);

private:
  Poll idle(RobotHandle & robot, zelvar::jmk::Mode back_mode);
  Poll switching(RobotHandle & robot, zelvar::jmk::Mode back_mode);
  Poll executing(RobotHandle & robot, zelvar::jmk::Mode back_mode);
  void issue(RobotHandle & robot, int64_t t);
  Poll fail_in_phase(RobotHandle & robot, zelvar::jmk::Mode back_mode, const char * what);
  Poll finish(int64_t id, bool ok, const std::string & reason);
  // Back to back_mode, unless a stop is asked for; switch_back also catches its failure.
  void go_back(RobotHandle & robot, zelvar::jmk::Mode back_mode);
  void switch_back(RobotHandle & robot, zelvar::jmk::Mode back_mode);
  bool stop_asked() const {return stop_asked_ && stop_asked_();}
  // Ends a request that has not reached a result yet when a stop is asked for (its failure result);
  // std::nullopt otherwise.
  std::optional<Poll> stopped(int64_t id);

  NowFn now_;
  rclcpp::Logger logger_;
  std::function<void()> taken_up_;
  FinishFn finish_;
  std::function<bool()> stop_asked_;
  MoveLConfig config_;
  MoveLFolderLock folder_lock_;
  MoveLFiles files_;
  LogThrottle<1> throttle_;
  zelvar::jmk::RobotStates states_;

  int phase_ = 0;
  int64_t active_id_ = -1;
  int64_t last_id_ = -1;
  // The request content (MoveLFiles::generation, which starts at 1) last looked at: the same stable content is
  // looked at once; 0 is none.
  unsigned long seen_generation_ = 0;
  double x_ = 0.0;
  double y_ = 0.0;
  double z_ = 0.0;
  double vel_ = 0.0;
  int keep_z_ = 0;
  std::string zone_;
  int toler_ = -1;
  bool ran_ = false;
  int64_t exec_deadline_ = 0;
  int64_t switch_deadline_ = 0;
};

}  // namespace zelvar_hardware
