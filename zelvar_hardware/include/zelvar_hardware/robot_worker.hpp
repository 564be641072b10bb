// The plug-in's thread for every call that waits on the robot.
//
// The control cycle hands over what it wants (the robot mode its claimed commands need, the digital outputs) and
// reads what is already there (whether a MoveL request occupies the arm); it never waits, and no lock that the
// cycle takes is held across a remote call. The worker carries out, in this order per step: the MoveL request
// files and the MoveL itself, the mode switches with their retries (Enable and SwitchMode every 2 s while the
// robot is not operational or not in the wanted mode), and the digital outputs. It steps at 20 Hz, and at once
// when the cycle hands over something new. Lifecycle callbacks pause it to make their own calls; deactivation and
// the end of the component halt it first, so that they wait only for the call under way, never for queued work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <rclcpp/logger.hpp>

#include "zelvar/jmk/data.hpp"
#include "zelvar_hardware/log_throttle.hpp"
#include "zelvar_hardware/motion_guard.hpp"
#include "zelvar_hardware/robot_handle.hpp"
#include "zelvar_hardware/vendor_movel.hpp"
#include "zelvar_hardware/write_steps.hpp"

namespace zelvar_hardware
{

class RobotWorker
{
public:
  using NowFn = std::function<int64_t()>;  // steady time in ns

  static constexpr int64_t kRetryPeriodNs = 2'000'000'000;
  static constexpr std::chrono::milliseconds kStepPeriod{50};
  // No mode is wanted: no joint command kind was ever claimed.
  static constexpr int kNoMode = -1;

  RobotWorker(NowFn now, VendorMoveL & movel);
  ~RobotWorker();
  RobotWorker(const RobotWorker &) = delete;
  RobotWorker & operator=(const RobotWorker &) = delete;

  // Before the first step: the robot (outlives the worker), the configured joint mode and the logger.
  void configure(RobotHandle * robot, zelvar::jmk::Mode control_mode, const rclcpp::Logger & logger);
  // Steps on a thread of its own until stop_thread or destruction.
  void start_thread();
  void stop_thread();

  // Lifecycle side: waits for the step in progress and holds the worker until the lock goes.
  std::unique_lock<std::timed_mutex> pause() {return std::unique_lock<std::timed_mutex>(step_mutex_);}
  // The same, waiting at most `wait`: the lock is not owned when the step in progress took longer.
  std::unique_lock<std::timed_mutex> pause_for(std::chrono::milliseconds wait)
  {
    // Tries in short steps rather than with try_lock_for: a timed lock goes through pthread_mutex_clocklock, which
    // ThreadSanitizer does not follow, so that it would take the later unlock for a fault.
    std::unique_lock<std::timed_mutex> lock(step_mutex_, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.try_lock();
    }
    return lock;
  }
  // Never waits: the step in progress makes no further call after the one under way, and later steps only end an
  // open MoveL request and carry out a requested stop (as after set_active(false)).
  void halt();
  // With the worker paused: whether steps act (MoveL, supervision, outputs); on false an open MoveL request is
  // ended by the next step. On true, restarts is the robot's restart count activation began with: a robot restarted
  // since then is left alone.
  void set_active(bool active, uint64_t restarts = 0);
  // With the worker paused, at activation: digital outputs handed over before are not sent. A pending stop stays
  // until the activation succeeds (set_active(true)): a failed activation leaves it to be carried out.
  void reset_for_activation();
  // Asks for IDLE once the robot can take it (after a failed cycle or a stop that did not happen); dropped by the
  // next successful activation. Never waits.
  void request_stop();
  // Takes a pending stop request back (activation: the stop waits while activation runs, and is asked for again
  // with request_stop should activation fail).
  bool take_stop_request() {return stop_requested_.exchange(false, std::memory_order_acq_rel);}

  // ---- control cycle side: never waits ----
  // The robot mode the claimed commands need (IDLE when released). Tried at the next step, then every 2 s while the
  // robot is in another mode or not operational.
  void want_mode(zelvar::jmk::Mode mode);
  int wanted_mode() const {return mode_of(wanted_.load(std::memory_order_acquire));}
  // The modes the robot may be in by the worker's own doing, one bit each (mode_bit): the mode it holds the robot
  // in (seen in it since it switched it there, or bringing it back to it after a stop); else the mode it last
  // brought the robot to, the one it switches to or retries, and IDLE (its release, or the way through a switch).
  // Every mode while a MoveL has the robot, and before the first request. What a stop is follows from them
  // (stop_seen, motion_guard.hpp), at the claim's look and the cycle's as at the worker's own. Ask the robot first:
  // the worker adds a mode before it switches the robot there.
  uint32_t own_modes() const {return own_modes_.load(std::memory_order_acquire);}
  // Levels of the ports with a command; levels handed over before and not yet sent stay owed for the other ports.
  void want_outputs(const PortStates & outputs);
  // True from the moment a MoveL request is taken up until its result is written.
  bool movel_busy() const {return movel_busy_.load(std::memory_order_acquire);}
  // True from a request for a mode until the worker has made (or tried) the switch, and while it retries one: the
  // switch resets the command sequence and clears the commands on their way, so the cycle sends none meanwhile.
  bool switching() const
  {
    return switching_.load(std::memory_order_acquire) ||
           request_of(wanted_.load(std::memory_order_acquire)) !=
           mode_request_done_.load(std::memory_order_acquire);
  }

  // One step (the thread's loop, or a test that runs the worker itself).
  void run_once();

  // The worker's side of a MoveL request that is taken up (called by the MoveL handler, on the worker).
  // The robot is the MoveL's from here on, before it switches it: a claim meanwhile finds it in a mode of its own.
  void movel_taken_up()
  {
    own_modes_.store(kAnyMode, std::memory_order_release);
    movel_busy_.store(true, std::memory_order_release);
  }

  // The stops this worker sees, for the cycle's motion guard to follow: the worker enables, clears or switches the
  // robot back only once the guard is closed for them.
  StopHandOff & stops() {return stops_;}

private:
  enum Message : std::size_t
  {
    kSwitchFailed,
    kEnableFailed,
    kOutputsFailed,
    kStopWaits,
    kMessages
  };

  // The wanted mode and the number of the request that asked for it, in one word: a step never pairs one
  // request's number with another request's mode.
  static uint64_t wanted_word(int mode, uint32_t request)
  {
    return static_cast<uint64_t>(request) << 32 | static_cast<uint32_t>(mode);
  }
  static int mode_of(uint64_t word) {return static_cast<int32_t>(static_cast<uint32_t>(word));}
  static uint32_t request_of(uint64_t word) {return static_cast<uint32_t>(word >> 32);}

  // A step makes no further call once a stop is asked for or the robot was restarted since activation.
  bool halted() const {return !active_.load(std::memory_order_acquire) || restarted();}
  bool restarted() const {return robot_ != nullptr && robot_->restarts() != restarts_at_activation_;}
  void loop();
  void wake();
  void supervise(int64_t now);
  bool switch_to(zelvar::jmk::Mode mode);
  // At a new claim: whether the robot was found stopped by the rule, with `own` the modes before the claim (then
  // reported as a stop, and not switched).
  bool stopped_at_claim(uint32_t own);
  // A step while a MoveL has the robot: a robot that is not operational is a stop, reported for the cycle's first
  // look after the MoveL.
  void look_during_movel();
  uint32_t own_modes_now() const;
  void publish_own() {own_modes_.store(own_modes_now(), std::memory_order_release);}
  void end_switching();
  void outputs(int64_t now);
  void error_stop(int64_t now);

  NowFn now_;
  VendorMoveL & movel_;
  RobotHandle * robot_ = nullptr;
  zelvar::jmk::Mode control_mode_ = zelvar::jmk::NRT_JOINT_POSITION;
  rclcpp::Logger logger_;

  // Handed over by the cycle and the lifecycle callbacks.
  std::atomic<bool> active_{false};
  std::atomic<uint64_t> wanted_{wanted_word(kNoMode, 0)};
  std::atomic<uint64_t> outputs_{0};
  std::atomic<uint32_t> outputs_request_{0};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> movel_busy_{false};
  std::atomic<bool> switching_{false};
  std::atomic<uint32_t> own_modes_{kAnyMode};  // written by the worker (and by activation with the worker paused)

  // The worker's own state (under step_mutex_).
  std::timed_mutex step_mutex_;
  std::atomic<uint32_t> mode_request_done_{0};  // written by the worker only
  int64_t last_sw_;
  int64_t last_en_;
  bool in_wanted_mode_ = false;   // the robot was seen in the wanted mode since it was last asked for
  bool stop_seen_ = false;        // seen stopped (stop_seen) since it last ran in its mode
  StopHandOff stops_;
  int foreign_steps_ = 0;         // steps that found it operational in another mode since (a new request too)
  int taken_mode_ = kNoMode;      // the mode of the last request taken up
  int reached_mode_ = kNoMode;    // the mode its last switch (or MoveL) brought the robot to
  bool switch_failed_ = false;    // the switch asked for has not been made yet: said once
  uint32_t outputs_request_done_ = 0;
  uint64_t outputs_owed_ = 0;  // packed levels taken from the cycle and not yet taken by the robot
  bool outputs_failed_ = false;
  int64_t outputs_failed_at_ = 0;
  int64_t last_stop_try_;
  int64_t last_movel_poll_;
  bool movel_open_ = false;
  uint64_t restarts_at_activation_ = 0;  // the robot's restart count when the last activation began
  LogThrottle<kMessages> throttle_;

  // The thread.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zelvar_hardware
