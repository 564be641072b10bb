/*
 * Keeps a bounded event history behind a mutex: Append drops the oldest event once kMaxEvents are
 * held, and Copy takes a snapshot under the same lock.
 */
#include "event_list.hpp"

#include <utility>

namespace zelvar {
namespace jmk_impl {

void EventList::Append(zelvar::jmk::RobotEvent event)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.size() == kMaxEvents) {
    events_.pop_front();
  }
  events_.push_back(std::move(event));
}

std::vector<zelvar::jmk::RobotEvent> EventList::Copy() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return {events_.begin(), events_.end()};
}

}  // namespace jmk_impl
}  // namespace zelvar
