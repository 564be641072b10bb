/*
 * Keeps one process-wide, mutex-guarded list of events, each a text together with the id of the
 * thread that recorded it. events() returns a copy taken under the lock, and names() builds on
 * that copy, so callers never hold the lock themselves.
 */
#include "event_recorder.hpp"

namespace controller_manager_test
{

EventRecorder & EventRecorder::instance()
{
  static EventRecorder recorder;
  return recorder;
}

void EventRecorder::record(const std::string & what)
{
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(Event{what, std::this_thread::get_id()});
}

std::vector<Event> EventRecorder::events() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> EventRecorder::names() const
{
  std::vector<std::string> out;
  for (const auto & event : events()) {
    out.push_back(event.what);
  }
  return out;
}

void EventRecorder::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace controller_manager_test
