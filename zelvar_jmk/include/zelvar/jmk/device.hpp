// Devices that the robot server manages besides the arm (a gripper is one), known by name: which exist, whether
// each is enabled and connected, their parameters, enabling, disabling and commanding them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk {

class Robot;

class Device
{
public:
  // Shares the robot's connection and fetches the device list once; a device the robot gains later needs a new
  // Device. Throws std::runtime_error when the robot has no connection or the list is not delivered.
  explicit Device(const Robot& robot);
  virtual ~Device();

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device list fetched at construction, in the robot's order.
  std::vector<std::string> list() const;
  // Whether the name (exact, case-sensitive) is in that list. Sends nothing.
  bool exist(const std::string& name) const;
  // Ask the robot on every call. Throw std::invalid_argument for a name not in the list and std::runtime_error
  // when the robot does not answer.
  bool enabled(const std::string& name) const;
  bool connected(const std::string& name) const;
  // Parameters the robot reports with a supported type; the others are left out.
  std::map<std::string, DeviceParamValue> params(const std::string& name) const;

  void Enable(const std::string& name);
  void Disable(const std::string& name);
  // One request with every entry, in key order; an empty map is sent too. Doubles travel as floats: a NaN, an
  // infinity or a value beyond the float range throws std::invalid_argument and nothing is sent.
  void Command(const std::string& name, const std::map<std::string, DeviceCommandValue>& commands);

  class Impl;

private:
  std::unique_ptr<Impl> pimpl;
};

}  // namespace jmk
}  // namespace zelvar
