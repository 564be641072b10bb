// The robot's named work coordinate systems: list them, test a name, read a pose, and add, update or remove one.
// Changes need the arm in IDLE.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk {

class Robot;

class WorkCoord
{
public:
  // Keeps a pointer to the robot, which must outlive this object. Sends nothing.
  explicit WorkCoord(const Robot& robot);
  virtual ~WorkCoord();

  WorkCoord(const WorkCoord&) = delete;
  WorkCoord& operator=(const WorkCoord&) = delete;

  // Names in the robot's order.
  std::vector<std::string> list() const;
  // Exact, case-sensitive match.
  bool exist(const std::string& name) const;
  // x, y, z, qw, qx, qy, qz as the robot stores them.
  std::array<double, kPoseSize> pose(const std::string& name) const;

  // The pose travels as floats: every value must be finite and within the float range.
  // Throws std::logic_error (not IDLE), std::invalid_argument (pose, name taken or missing), std::runtime_error.
  void Add(const std::string& name, const std::array<double, kPoseSize>& pose);
  void Update(const std::string& name, const std::array<double, kPoseSize>& pose);
  void Remove(const std::string& name);

  class Impl;

private:
  std::unique_ptr<Impl> pimpl;
};

}  // namespace jmk
}  // namespace zelvar
