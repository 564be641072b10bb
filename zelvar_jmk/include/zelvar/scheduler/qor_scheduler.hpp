// Task scheduler: runs tasks each on a thread of its own, periodic ones woken every N ticks of an internal
// timer thread or of external ticks delivered by the user (1 ms each), non-periodic ones once when added.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelvar/jmk/qor_state.hpp"
#include "zelvar/scheduler/posix_thread.hpp"
#include "zelvar/scheduler/scheduler_task.hpp"
#include "zelvar/scheduler/scheduler_timer.hpp"

namespace zelvar {
namespace scheduler {

class QorScheduler
{
public:
  // Thread attributes of the internal timer thread.
  struct Attr
  {
    std::int32_t priority;
    std::int32_t cpu;
  };

  struct TaskTriggerInfo
  {
    std::shared_ptr<SchedulerTask> task;
    PosixThread::Attr attr;
    std::uint32_t countdown;
    std::uint32_t reload;
  };

  QorScheduler();
  QorScheduler(const QorScheduler&) = delete;
  QorScheduler& operator=(const QorScheduler&) = delete;
  // Uninitialises a scheduler that is still initialised: its threads use it.
  ~QorScheduler();

  // Internal ticks every interval_ms; the timer thread "Timer" gets attr's priority and processor.
  QorSt init(const Attr& attr, unsigned interval_ms);
  // Internal ticks with priority 48 on processor 1.
  QorSt init(unsigned interval_ms);
  // External ticks (1 ms each), delivered through getTimer()->onTimerSignal().
  QorSt init(const Attr& attr);

  bool isInitialized() const;
  bool isStarted() const;

  // Non-periodic task, started at once.
  std::shared_ptr<SchedulerTask> addTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr);
  std::shared_ptr<SchedulerTask> addTask(std::function<QorSt()>&& fn, const std::string& name);
  // Periodic task, triggered every period_ms (rounded down to whole ticks).
  std::shared_ptr<SchedulerTask> addTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr,
                                         unsigned period_ms);
  std::shared_ptr<SchedulerTask> addTask(std::function<QorSt()>&& fn, const std::string& name,
                                         unsigned period_ms);
  std::shared_ptr<SchedulerTask> addTask(std::function<void()>&& fn, const std::string& name, unsigned period_ms,
                                         int priority, int cpu);

  QorSt start();
  // stop and uninit end the tasks' threads: called from one of this scheduler's tasks they are refused (Fault,
  // nothing changed).
  QorSt stop();
  QorSt join();
  QorSt uninit();
  void printStatistics() const;
  // One tick's work; called by the tick source on its thread.
  QorSt triggerTasks();
  void preAllocateMem(std::size_t size);

  // The tick source (empty before the first init); with external ticks the user calls its onTimerSignal.
  std::shared_ptr<SchedulerTimer> getTimer() const { return m_timer; }

private:
  // True (after an error line) when the calling thread is one of this scheduler's tasks.
  bool refusedOnOwnTask(const char* operation) const;

  std::shared_ptr<SchedulerTimer> m_timer;
  Attr m_attr{48, 1};
  std::uint32_t m_interval{0};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_initialized{false};
  // Guards m_tasks and its counters against the tick; the tick holds it for one pass and allocates nothing.
  mutable std::mutex m_tasksMutex;
  std::vector<TaskTriggerInfo> m_tasks;
};

}  // namespace scheduler
}  // namespace zelvar
