// The robot's tool table: list, read, add, update, remove and switch tools, and identify the payload with the
// robot's calibration plans. Changes need the arm in IDLE and are followed by a 100 ms pause.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk {

class Robot;

class Tool
{
public:
  // Keeps a pointer to the robot, which must outlive the tool. Sends nothing.
  explicit Tool(const Robot& robot);
  virtual ~Tool();

  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  std::vector<std::string> list() const;
  bool exist(const std::string& name) const;
  // The current tool's name and parameters.
  std::string name() const;
  ToolParams params() const;
  ToolParams params(const std::string& name) const;

  void Add(const std::string& name, const ToolParams& params);
  void Update(const std::string& name, const ToolParams& params);
  // "Flange" cannot be removed.
  void Remove(const std::string& name);
  void Switch(const std::string& name);

  // Runs the robot's payload calibration plan (with or without a mounted tool) in plan execution mode, waits for it
  // to end and returns mass, centre of mass and inertia (tcp_location zero); the robot is back in IDLE afterwards.
  // Throws std::runtime_error when the plan is not seen running within 5 s of its acceptance, when the calibration
  // faults or when the connection is lost while it runs; std::logic_error on a lite instance.
  ToolParams CalibratePayloadParams(bool with_tool);

  class Impl;

private:
  std::unique_ptr<Impl> pimpl;
};

}  // namespace jmk
}  // namespace zelvar
