// Detects a robot that stopped sending new states: the robot's time stamp of the states has not changed for more
// than 0.5 s of the local steady clock.
#pragma once

#include <cstdint>

namespace zelvar_hardware
{

class StaleStatesDetector
{
public:
  static constexpr int64_t kStaleAfterNs = 500'000'000;

  // Records one sample's robot time stamp seen at now_ns. Returns the time since the stamp last changed when that
  // exceeds the limit (the states are stale), else 0.
  int64_t update(int64_t robot_stamp_ns, int64_t now_ns)
  {
    if (robot_stamp_ns != last_robot_stamp_) {
      last_robot_stamp_ = robot_stamp_ns;
      last_stamp_change_ = now_ns;
      return 0;
    }
    if (last_stamp_change_ != 0 && now_ns - last_stamp_change_ > kStaleAfterNs) {
      return now_ns - last_stamp_change_;
    }
    return 0;
  }

private:
  int64_t last_robot_stamp_ = 0;
  int64_t last_stamp_change_ = 0;
};

}  // namespace zelvar_hardware
