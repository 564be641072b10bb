// The simulated robot behind a plain interface: its wire types and ROS's messages share a namespace, so no unit
// may see both.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

class SimulatedRobot
{
public:
  explicit SimulatedRobot(const std::string & serial);
  ~SimulatedRobot();
  SimulatedRobot(const SimulatedRobot &) = delete;
  SimulatedRobot & operator=(const SimulatedRobot &) = delete;

  // The TCP pose of the data stream: x, y, z, qw, qx, qy, qz.
  void set_tcp_pose(const std::array<float, 7> & pose);
  void set_digital_input(std::size_t port, bool value);
  // Last level set through the digital-output procedure (0 before any).
  int digital_output(std::size_t port) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
