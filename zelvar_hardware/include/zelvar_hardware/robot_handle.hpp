// The robot as the hardware plug-in uses it: the SDK calls it makes, behind one small interface, so that tests can
// put a scripted robot where the real one is not the point.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar_hardware
{

class RobotHandle
{
public:
  virtual ~RobotHandle() = default;

  virtual bool connected() const = 0;
  // Restarts of the robot seen since construction (its states coming from a robot program started anew).
  virtual uint64_t restarts() const = 0;
  virtual bool operational() const = 0;
  virtual int operational_status() const = 0;
  virtual bool fault() const = 0;
  virtual bool busy() const = 0;
  virtual zelvar::jmk::Mode mode() const = 0;
  // Fixed after construction; the reference stays valid for the handle's life.
  virtual const zelvar::jmk::RobotInfo & info() const = 0;
  // Copies the latest robot states into out.
  virtual void states(zelvar::jmk::RobotStates & out) const = 0;
  // The same, unless another thread stores or reads them that very moment: then false, out unchanged. Never waits
  // (the control cycle's copy).
  virtual bool try_states(zelvar::jmk::RobotStates & out) const = 0;
  virtual std::array<bool, zelvar::jmk::kIOPorts> digital_inputs() const = 0;

  virtual void Enable() = 0;
  virtual bool ClearFault(unsigned int timeout_sec) = 0;
  virtual void SwitchMode(zelvar::jmk::Mode mode) = 0;
  virtual void Stop() = 0;
  virtual void LockExternalAxes(bool lock) = 0;
  virtual void SendJointPosition(
    const std::vector<double> & positions, const std::vector<double> & velocities,
    const std::vector<double> & max_vel, const std::vector<double> & max_acc) = 0;
  virtual void StreamJointTorque(
    const std::vector<double> & torques, bool enable_gravity_comp, bool enable_soft_limits,
    double friction_comp_scale) = 0;
  virtual void SetDigitalOutputs(const std::map<unsigned int, bool> & outputs) = 0;
  virtual void ExecutePrimitive(
    const std::string & name, const std::map<std::string, zelvar::jmk::ParamValue> & params,
    bool block_until_started) = 0;
  virtual std::map<std::string, zelvar::jmk::ParamValue> primitive_states() const = 0;
};

// Makes the robot handle of a serial number and whitelist; throws what the robot's construction throws.
using RobotFactory =
  std::function<std::unique_ptr<RobotHandle>(const std::string & serial, const std::vector<std::string> & whitelist)>;

// The SDK robot (full instance, verbose).
std::unique_ptr<RobotHandle> make_sdk_robot(const std::string & serial, const std::vector<std::string> & whitelist);

// Waits, bounded, until the robot reports the mode: the states show a mode switch only after it returned.
bool wait_for_mode(const RobotHandle & robot, zelvar::jmk::Mode mode, std::chrono::milliseconds timeout);

}  // namespace zelvar_hardware
