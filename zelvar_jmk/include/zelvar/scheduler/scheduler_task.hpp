// One task of the scheduler: a thread that runs its function once (NO_PERIOD) or once per trigger (PERIODIC),
// measuring wake-up latency and run time of every periodic cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar/scheduler/posix_thread.hpp"
#include "zelvar/scheduler/semaphore.hpp"

namespace zelvar {
namespace scheduler {

// Wake-up latency of a periodic task: trigger (tick) time to the moment its thread woke, in seconds.
class SchedTaskLatency : public base::QorTimeStatistics
{
public:
  explicit SchedTaskLatency(const std::string& name) : base::QorTimeStatistics(name) {}
  ~SchedTaskLatency() override;

  // Written by the tick thread, read by the task thread.
  std::atomic<double> m_triggerTime{0.0};
  double m_wakeTime{0.0};
  double m_latency{0.0};
};

class SchedulerTask : public PosixThread
{
public:
  enum Type : int {
    NO_PERIOD = 0,
    PERIODIC = 1,
  };

  enum State : std::int32_t {
    TASK_CREATED = 1,
    TASK_RUNNING = 2,
    TASK_EXIT_REQUESTED = 4,
  };

  SchedulerTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr, Type type);
  SchedulerTask(std::function<QorSt()>&& fn, const std::string& name, Type type);
  // Ends the task's thread if it still runs: the thread uses this object. Destroyed by its own function, the
  // thread ends when that function returns.
  ~SchedulerTask() override;

  // Creates the task's thread unless it runs.
  QorSt start();
  // Hands one tick with its time to a periodic task.
  QorSt trigger(double now);
  // Ends the task's thread (cancel).
  QorSt triggerExit();
  // Waits until the thread has ended.
  QorSt waitForExit();
  // Short pause for a thread that has not begun yet.
  void waitForRunning();
  void printStatistics() const;

  // Thread bodies.
  QorSt noPeriodicTask();
  QorSt periodicTask();

  Type type() const { return m_type; }
  State state() const { return static_cast<State>(m_state.load()); }
  void setState(State state) { m_state.exchange(state); }
  // True while the thread body runs (and after a cancel, until waitForExit).
  bool isRunning() const { return m_running.load(); }
  // Statistics: read them on the task's own thread (inside its function) or after the thread has ended.
  const SchedTaskLatency& latencyStat() const { return m_latencyStat; }
  const base::PeriodStat& timeCostStat() const { return m_timeCostStat; }

private:
  QorSt runFunction();

  std::atomic<bool> m_running{false};
  // Shared with the running thread, so that a function which destroys its own task is not destroyed under it.
  std::shared_ptr<const std::function<QorSt()>> m_task;
  Type m_type;
  Semaphore m_semaphore;
  std::atomic<std::int32_t> m_state{TASK_CREATED};
  SchedTaskLatency m_latencyStat;
  base::PeriodStat m_timeCostStat;
};

}  // namespace scheduler
}  // namespace zelvar
