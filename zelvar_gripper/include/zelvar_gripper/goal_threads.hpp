// The threads that execute goals: started on demand, reaped once finished, and all stopped and joined before the
// component that owns them goes.
#ifndef ZELVAR_GRIPPER__GOAL_THREADS_HPP_
#define ZELVAR_GRIPPER__GOAL_THREADS_HPP_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvar_gripper
{

class GoalThreads
{
public:
  GoalThreads() = default;
  ~GoalThreads();
  GoalThreads(const GoalThreads &) = delete;
  GoalThreads & operator=(const GoalThreads &) = delete;

  // Runs `body` (which must not throw) on a new thread; joins the threads that have finished meanwhile. Refused (false) once stopping.
  bool Start(std::function<void()> body);

  // Asks the running bodies to end (see stopping()) and waits for every thread. Must not run on a goal thread.
  void StopAndJoin();

  bool stopping() const {return stopping_.load();}
  // Threads not yet joined (finished ones included until the next Start).
  size_t size() const;

private:
  struct Entry
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mutex_;
  std::list<Entry> threads_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__GOAL_THREADS_HPP_
