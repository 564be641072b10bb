// The simulated robot with a moving arm and a gripper (which is also one of its tools), behind an interface of
// plain types: the robot protocol's wire types share namespaces with ROS messages, so they stay in sim_world.cpp.
#ifndef ZELVAR_GRIPPER__TEST__SIM_WORLD_HPP_
#define ZELVAR_GRIPPER__TEST__SIM_WORLD_HPP_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gripper_test
{

inline const std::string kSerial = "Tavin4-000123";
inline const std::string kGripper = "Zelvar-Gripper";

class SimWorld
{
public:
  // Samples travel over the loopback network as from a real robot.
  explicit SimWorld(bool enabled);
  ~SimWorld();

  // The robot program killed and started again at once: a new robot as at construction (the gripper neither its
  // tool nor initialised), whose states follow the old one's with hardly a gap.
  void Restart();

  // A fault that the clear-fault procedure removes; enabling that takes a while.
  void InjectFault();
  void SetEnableDelay(std::chrono::milliseconds delay);
  // A fault state set or removed directly.
  void SetFault(bool fault);
  // Whether the clear-fault procedure removes a fault (at once), or is accepted and leaves it.
  void SetFaultsClear(bool clear);

  // The next request of the procedure (the next gripper command) is answered late, or refused.
  void DelayNextRequest(uint16_t procedure_id, std::chrono::milliseconds delay);
  void DelayNextDeviceCommand(std::chrono::milliseconds delay);
  void FailNextDeviceCommand();
  void ClearReplyFaults();
  // Whether the delay or failure set for the next request of the procedure (the next gripper command) still waits
  // for that request to be served.
  bool ReplyFaultPending(uint16_t procedure_id) const;
  bool DeviceCommandFaultPending() const;

  // Operations requests since the log was last cleared: their procedure ids in order, and the number of string
  // arguments of each device command (procedure 42).
  void ClearLog();
  std::vector<uint16_t> RequestIds() const;
  size_t Count(uint16_t procedure_id) const;
  std::vector<size_t> DeviceCommandSizes() const;
  // Replies the robot has put on the wire to requests of the procedure.
  size_t Replies(uint16_t procedure_id) const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  bool Fault() const;
  bool Enabled() const;
  std::string CurrentTool() const;
  bool GripperEnabled() const;
  bool GripperInitialised() const;
  double GripperWidth() const;
  double GripperTargetWidth() const;

private:
  struct Impl;
  bool enabled_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gripper_test

#endif  // ZELVAR_GRIPPER__TEST__SIM_WORLD_HPP_
