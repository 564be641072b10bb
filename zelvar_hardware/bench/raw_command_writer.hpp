// A raw Fast DDS writer of the joint command record on a robot's motion-command topic, with the SDK's real-time
// profile: the yardstick of a plug-in cycle that sends. (Its wire types stay out of the units that see ROS.)
#pragma once

#include <memory>
#include <string>

namespace zelvar_hardware_bench
{

class RawCommandWriter
{
public:
  explicit RawCommandWriter(const std::string & serial);
  ~RawCommandWriter();
  // Writes one 7-joint position command; the time the write took on this thread, in microseconds.
  double write_us();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvar_hardware_bench
