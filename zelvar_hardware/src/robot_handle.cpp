/*
 * Puts the vendor SDK robot behind the RobotHandle interface, so the rest of the component works
 * against that interface. Each SdkRobot method forwards one call to the SDK robot unchanged,
 * except info(), which returns a copy taken once at construction. make_sdk_robot hands the caller
 * sole ownership of a new handle. wait_for_mode is a free helper that polls any handle's mode
 * until it matches or a deadline passes.
 */
#include "zelvar_hardware/robot_handle.hpp"

#include <thread>

#include "zelvar/jmk/robot.hpp"

namespace zelvar_hardware
{

namespace
{

class SdkRobot final : public RobotHandle
{
public:
  // robot_ is declared before info_, so it is built first and info_ can be filled from it in the
  // same initializer list.
  SdkRobot(const std::string & serial, const std::vector<std::string> & whitelist)
  : robot_(serial, whitelist, true, false), info_(robot_.info()) {}

  bool connected() const override {return robot_.connected();}
  uint64_t restarts() const override {return robot_.restarts();}
  bool operational() const override {return robot_.operational();}
  int operational_status() const override {return static_cast<int>(robot_.operational_status());}
  bool fault() const override {return robot_.fault();}
  bool busy() const override {return robot_.busy();}
  zelvar::jmk::Mode mode() const override {return robot_.mode();}
  // The returned reference stays valid as long as this handle lives.
  const zelvar::jmk::RobotInfo & info() const override {return info_;}
  void states(zelvar::jmk::RobotStates & out) const override {robot_.states(out);}
  bool try_states(zelvar::jmk::RobotStates & out) const override {return robot_.try_states(out);}
  std::array<bool, zelvar::jmk::kIOPorts> digital_inputs() const override {return robot_.digital_inputs();}

  void Enable() override {robot_.Enable();}
  bool ClearFault(unsigned int timeout_sec) override {return robot_.ClearFault(timeout_sec);}
  void SwitchMode(zelvar::jmk::Mode mode) override {robot_.SwitchMode(mode);}
  void Stop() override {robot_.Stop();}
  void LockExternalAxes(bool lock) override {robot_.LockExternalAxes(lock);}
  void SendJointPosition(
    const std::vector<double> & positions, const std::vector<double> & velocities,
    const std::vector<double> & max_vel, const std::vector<double> & max_acc) override
  {
    robot_.SendJointPosition(positions, velocities, max_vel, max_acc);
  }
  void StreamJointTorque(
    const std::vector<double> & torques, bool enable_gravity_comp, bool enable_soft_limits,
    double friction_comp_scale) override
  {
    robot_.StreamJointTorque(torques, enable_gravity_comp, enable_soft_limits, friction_comp_scale);
  }
  void SetDigitalOutputs(const std::map<unsigned int, bool> & outputs) override {robot_.SetDigitalOutputs(outputs);}
  void ExecutePrimitive(
    const std::string & name, const std::map<std::string, zelvar::jmk::ParamValue> & params,
    bool block_until_started) override
  {
    robot_.ExecutePrimitive(name, params, block_until_started);
  }
  std::map<std::string, zelvar::jmk::ParamValue> primitive_states() const override
  {
    return robot_.primitive_states();
  }

private:
  zelvar::jmk::Robot robot_;
  const zelvar::jmk::RobotInfo info_;  // never changes: read once, not copied every cycle
};

}  // namespace

std::unique_ptr<RobotHandle> make_sdk_robot(const std::string & serial, const std::vector<std::string> & whitelist)
{
  return std::make_unique<SdkRobot>(serial, whitelist);
}

// The mode is checked before the deadline, so a robot already in the mode returns true even with a
// zero timeout. With 1000 ms the mode is polled about every 1 ms, and false comes only once the
// steady clock passes the deadline with the mode still different.
bool wait_for_mode(const RobotHandle & robot, zelvar::jmk::Mode mode, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (robot.mode() != mode) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zelvar_hardware
