// The robot's events as the client keeps them: the newest kMaxEvents, oldest first. Appended on the reception
// thread and copied whole on callers' threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk_impl {

class EventList
{
public:
  // A robot reports events when something happens to it (faults, warnings, state changes), a few a minute at
  // most in normal work; this keeps days of them. A robot that floods its log must not grow the client's memory
  // without end, so once the list is full each new event drops the oldest.
  static constexpr std::size_t kMaxEvents = 10000;

  void Append(zelvar::jmk::RobotEvent event);
  // The kept events, oldest first, each whole.
  std::vector<zelvar::jmk::RobotEvent> Copy() const;

private:
  mutable std::mutex mutex_;
  std::deque<zelvar::jmk::RobotEvent> events_;  // guarded by mutex_
};

}  // namespace jmk_impl
}  // namespace zelvar
