#ifndef CONTROLLER_MANAGER_TEST__EVENT_RECORDER_HPP_
#define CONTROLLER_MANAGER_TEST__EVENT_RECORDER_HPP_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace controller_manager_test
{

struct Event
{
  std::string what;
  std::thread::id thread;
};

// What the test plug-ins did, in order, shared by the plug-in library and the tests.
class EventRecorder
{
public:
  static EventRecorder & instance();

  void record(const std::string & what);
  std::vector<Event> events() const;
  std::vector<std::string> names() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace controller_manager_test

#endif  // CONTROLLER_MANAGER_TEST__EVENT_RECORDER_HPP_
