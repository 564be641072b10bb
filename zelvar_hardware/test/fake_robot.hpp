// A scripted robot for the plug-in tests where the robot is not the point: status values the test sets, a record
// of every command, and failures on demand.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelvar_hardware/robot_handle.hpp"

namespace zelvar_hardware_test
{

struct FakeRobotState
{
  // Held by every call of the robot; a test that lets the plug-in's worker thread run takes it to look or change.
  mutable std::recursive_mutex mutex;
  bool connected = true;
  uint64_t restarts = 0;
  bool operational = true;
  int operational_status = 1;
  bool fault = false;
  bool busy = false;
  zelvar::jmk::Mode mode = zelvar::jmk::IDLE;
  zelvar::jmk::RobotInfo info;
  zelvar::jmk::RobotStates states;
  std::array<bool, zelvar::jmk::kIOPorts> inputs{};
  std::map<std::string, zelvar::jmk::ParamValue> primitive_states;

  // Behaviour.
  bool clear_fault_result = true;     // ClearFault clears the fault and returns this
  bool clear_fault_takes_its_time = false;  // a fault that stays: ClearFault(t) checks for t seconds, as the SDK's
  int fault_after_enables = -1;       // Enable calls until the robot reports a fault that is not enabled (-1: never)
  int restart_after_reads = -1;       // the robot restarts right after this many reads of its restart count
  bool switch_takes_effect = true;    // SwitchMode changes mode
  bool states_taken = false;          // another thread stores or reads the states: try_states gets nothing
  int operational_after_enables = 0;  // Enable calls until operational (0: at once)
  // SendJointPosition refuses targets beyond this (the SDK: values that do not fit a float).
  double joint_limit = std::numeric_limits<float>::max();
  std::function<void(const std::string & call)> fail;  // may throw for the named call

  // Record.
  std::vector<std::string> calls;     // every command, by name
  std::vector<int> switched_modes;
  std::vector<unsigned int> clear_fault_timeouts;
  std::vector<std::vector<double>> positions, velocities, max_vel, max_acc, torques;
  std::vector<std::map<unsigned int, bool>> outputs;
  std::vector<std::map<std::string, zelvar::jmk::ParamValue>> primitives;
  int enables = 0;
  int restart_reads = 0;
  std::size_t calls_at_restart = 0;   // calls made before the last restart
  bool restart_seen = false;          // a read of the restart count has returned the last restart
  std::size_t calls_at_restart_seen = 0;

  // Back at once as a new robot: not enabled, no fault, in IDLE; its states go on.
  void restart()
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ++restarts;
    operational = false;
    operational_status = 4;
    fault = false;
    mode = zelvar::jmk::IDLE;
    calls_at_restart = calls.size();
    restart_seen = false;
  }
  // The calls made since the last restart, and since a read of the restart count first returned it.
  std::vector<std::string> calls_since_restart() const {return calls_since(calls_at_restart);}
  std::vector<std::string> calls_since_restart_seen() const {return calls_since(calls_at_restart_seen);}
  std::vector<std::string> calls_since(std::size_t made) const
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(made, calls.size())), calls.end()};
  }

  int count(const std::string & call) const
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    int n = 0;
    for (const auto & c : calls) {
      n += c == call;
    }
    return n;
  }
};

class FakeRobot : public zelvar_hardware::RobotHandle
{
  using Lock = std::lock_guard<std::recursive_mutex>;

public:
  explicit FakeRobot(std::shared_ptr<FakeRobotState> s)
  : s_(std::move(s)) {}

  bool connected() const override {Lock l(s_->mutex); return s_->connected;}
  uint64_t restarts() const override
  {
    Lock l(s_->mutex);
    const uint64_t seen = s_->restarts;
    if (seen > 0 && !s_->restart_seen) {
      s_->restart_seen = true;
      s_->calls_at_restart_seen = s_->calls.size();
    }
    if (++s_->restart_reads == s_->restart_after_reads) {
      s_->restart();
    }
    return seen;
  }
  bool operational() const override {Lock l(s_->mutex); return s_->operational;}
  int operational_status() const override {Lock l(s_->mutex); return s_->operational_status;}
  bool fault() const override {Lock l(s_->mutex); return s_->fault;}
  bool busy() const override {Lock l(s_->mutex); return s_->busy;}
  zelvar::jmk::Mode mode() const override {Lock l(s_->mutex); return s_->mode;}
  const zelvar::jmk::RobotInfo & info() const override {return s_->info;}
  void states(zelvar::jmk::RobotStates & out) const override {Lock l(s_->mutex); out = s_->states;}
  bool try_states(zelvar::jmk::RobotStates & out) const override
  {
    Lock l(s_->mutex);
    if (s_->states_taken) {
      return false;
    }
    out = s_->states;
    return true;
  }
  std::array<bool, zelvar::jmk::kIOPorts> digital_inputs() const override {Lock l(s_->mutex); return s_->inputs;}

  void Enable() override
  {
    call("Enable");
    Lock l(s_->mutex);
    ++s_->enables;
    if (s_->fault_after_enables >= 0 && s_->enables > s_->fault_after_enables) {
      s_->fault = true;
      s_->operational = false;
      s_->operational_status = 4;
    } else if (s_->enables > s_->operational_after_enables) {
      s_->operational = true;
      s_->operational_status = 1;
    }
  }
  bool ClearFault(unsigned int timeout_sec) override
  {
    call("ClearFault");
    bool takes_its_time = false;
    {
      Lock l(s_->mutex);
      s_->clear_fault_timeouts.push_back(timeout_sec);
      if (s_->clear_fault_result) {
        s_->fault = false;
      }
      takes_its_time = !s_->clear_fault_result && s_->clear_fault_takes_its_time;
    }
    if (takes_its_time) {
      std::this_thread::sleep_for(std::chrono::seconds(timeout_sec));
    }
    Lock l(s_->mutex);
    return s_->clear_fault_result;
  }
  void SwitchMode(zelvar::jmk::Mode mode) override
  {
    call("SwitchMode");
    Lock l(s_->mutex);
    s_->switched_modes.push_back(static_cast<int>(mode));
    if (s_->switch_takes_effect) {
      s_->mode = mode;
    }
  }
  void Stop() override
  {
    call("Stop");
    Lock l(s_->mutex);
    s_->mode = zelvar::jmk::IDLE;
  }
  void LockExternalAxes(bool) override {call("LockExternalAxes");}
  void SendJointPosition(
    const std::vector<double> & positions, const std::vector<double> & velocities,
    const std::vector<double> & max_vel, const std::vector<double> & max_acc) override
  {
    call("SendJointPosition");
    Lock l(s_->mutex);
    for (double p : positions) {
      if (!(std::fabs(p) <= s_->joint_limit)) {
        throw std::invalid_argument("[zelvar::jmk::Robot::SendJointPosition] Input parameter [positions] contains value outside the valid range");
      }
    }
    s_->positions.push_back(positions);
    s_->velocities.push_back(velocities);
    s_->max_vel.push_back(max_vel);
    s_->max_acc.push_back(max_acc);
  }
  void StreamJointTorque(const std::vector<double> & torques, bool, bool, double) override
  {
    call("StreamJointTorque");
    Lock l(s_->mutex);
    s_->torques.push_back(torques);
  }
  void SetDigitalOutputs(const std::map<unsigned int, bool> & outputs) override
  {
    call("SetDigitalOutputs");
    Lock l(s_->mutex);
    s_->outputs.push_back(outputs);
  }
  void ExecutePrimitive(
    const std::string & name, const std::map<std::string, zelvar::jmk::ParamValue> & params, bool) override
  {
    call("ExecutePrimitive:" + name);
    Lock l(s_->mutex);
    s_->primitives.push_back(params);
  }
  std::map<std::string, zelvar::jmk::ParamValue> primitive_states() const override
  {
    const_cast<FakeRobot *>(this)->call("primitive_states");
    Lock l(s_->mutex);
    return s_->primitive_states;
  }

private:
  // The failure hook runs without the lock: it may hold the call until the test lets it go.
  void call(const std::string & name)
  {
    std::function<void(const std::string &)> fail;
    {
      Lock l(s_->mutex);
      fail = s_->fail;
    }
    if (fail) {
      fail(name);
    }
    Lock l(s_->mutex);
    s_->calls.push_back(name);
  }
  std::shared_ptr<FakeRobotState> s_;
};

// A seven-joint arm at rest, operational, in IDLE, states stamped at 1 s.
inline std::shared_ptr<FakeRobotState> seven_joint_arm(std::size_t external_axes = 0)
{
  auto s = std::make_shared<FakeRobotState>();
  const std::size_t dof = 7 + external_axes;
  s->info.DoF = dof;
  s->info.DoF_e = external_axes;
  s->info.DoF_m = 7;
  s->states.timestamp = {1, 0};
  for (auto * v : {&s->states.q, &s->states.theta, &s->states.dq, &s->states.dtheta, &s->states.tau,
      &s->states.tau_des, &s->states.tau_dot, &s->states.tau_ext, &s->states.tau_interact,
      &s->states.temperature})
  {
    v->assign(dof, 0.0);
  }
  s->states.tcp_pose = {0.4, 0.0, 0.5, 0.0, 1.0, 0.0, 0.0};  // TCP pointing down
  return s;
}

}  // namespace zelvar_hardware_test
