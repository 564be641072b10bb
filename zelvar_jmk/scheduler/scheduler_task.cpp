#include "zelvar/scheduler/scheduler_task.hpp"

#include "base/cancel_point.hpp"
#include "zelvar/base/log.hpp"

namespace zelvar {
namespace scheduler {

SchedTaskLatency::~SchedTaskLatency() = default;

SchedulerTask::SchedulerTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr, Type type)
  : PosixThread(attr)
  , m_task(std::make_shared<const std::function<QorSt()>>(std::move(fn)))
  , m_type(type)
  , m_latencyStat(attr.name + "][latency")
  , m_timeCostStat(attr.name + "][timeCost")
{
  m_cooperativeBody = true;  // the bodies below end when their waits report a cancel
  m_semaphore.init(attr.name);
}

SchedulerTask::SchedulerTask(std::function<QorSt()>&& fn, const std::string& name, Type type)
  : SchedulerTask(std::move(fn), PosixThread::Attr{name, 1, -1}, type)
{
}

SchedulerTask::~SchedulerTask()
{
  triggerExit();
  PosixThread::join();
}

QorSt SchedulerTask::start()
{
  // isAlive covers a new thread that has not set m_running yet: it is never given a second one.
  if (m_running.load() || isAlive()) {
    return _MakeQorState(QOR_OK);
  }
  QorSt st;
  switch (m_type) {
    // The thread shares the task function: a function that lets go of the last reference to its own task runs
    // on to its end.
    case NO_PERIOD:
      m_state.exchange(TASK_RUNNING);
      st = create([this, keep = m_task] {
        (void)keep;
        return noPeriodicTask();
      });
      break;
    case PERIODIC:
      m_state.exchange(TASK_RUNNING);
      st = create([this, keep = m_task] {
        (void)keep;
        return periodicTask();
      });
      break;
    default:
      base::log::error("[Scheduler] Task trigger type [{}] is not supported", static_cast<int>(m_type));
      return _MakeQorState(QOR_FAULT);
  }
  if (st.value > 299999) {
    return st;
  }
  waitForRunning();
  return _MakeQorState(QOR_OK);
}

void SchedulerTask::waitForRunning()
{
  if (!m_running.load()) {
    base::LoopTimer::usleep(100);
  }
}

QorSt SchedulerTask::runFunction()
{
  const std::function<QorSt()>& fn = *m_task;  // the thread's body holds a share of it
  if (!fn) {
    base::log::error("[Scheduler] Task [{}] has no function", m_attr.name);
    return _MakeQorState(QOR_FAULT);
  }
  base::detail::CancelState* cancel = base::detail::CurrentCancelState();
  cancel->m_inUserCode.store(true);
  if (cancel->requested()) {
    cancel->m_inUserCode.store(false);
    return _MakeQorState(QOR_FAULT);  // ending: the function is not started any more
  }
  const QorSt st = base::detail::CallGuarded(
      [&fn] {
        // Inside the task function a cancel may also end the thread at the C library's cancellation points.
        base::detail::CancelPoint cancel_point;
        return fn();
      },
      [this](const char* what) {
        if (base::detail::OwnerReleased()) {
          base::log::error("[Scheduler] Task failed with an exception: {}", what);
        } else {
          base::log::error("[Scheduler] Task [{}] failed with an exception: {}", m_attr.name, what);
        }
        return _MakeQorState(QOR_FAULT);
      });
  if (base::detail::OwnerReleased()) {
    return st;  // the function destroyed its own task: nothing of it may be touched any more
  }
  cancel->m_inUserCode.store(false);
  return st;
}

QorSt SchedulerTask::noPeriodicTask()
{
  m_running.exchange(true);
  const QorSt st = runFunction();
  if (base::detail::OwnerReleased()) {
    return _MakeQorState(st.value == QOR_OK ? QOR_OK : QOR_FAULT);
  }
  m_running.exchange(false);
  return _MakeQorState(st.value == QOR_OK ? QOR_OK : QOR_FAULT);
}

QorSt SchedulerTask::periodicTask()
{
  m_running.exchange(true);
  while (m_state.load() == TASK_RUNNING) {
    const QorSt wait = m_semaphore.wait();
    if (wait.value > 299999) {
      m_running.exchange(false);
      return wait;
    }
    const double now = base::_Clock_CurrentTime();
    const double latency = now - m_latencyStat.m_triggerTime.load(std::memory_order_acquire);
    m_latencyStat.m_wakeTime = now;
    m_latencyStat.m_latency = latency;
    if (latency < -1e-6) {
      base::log::warn("Current latency is negative: {}", latency);
    }
    m_latencyStat.setCurAndCalc(latency);

    m_timeCostStat.m_startTime = base::_Clock_CurrentTime();
    const QorSt st = runFunction();
    if (base::detail::OwnerReleased()) {
      return _MakeQorState(QOR_FAULT);  // the task is gone: so is its loop
    }
    m_timeCostStat.m_endTime = base::_Clock_CurrentTime();
    m_timeCostStat.setCurAndCalc(m_timeCostStat.m_endTime - m_timeCostStat.m_startTime);
    if (st.value != QOR_OK) {
      m_running.exchange(false);
      return _MakeQorState(QOR_FAULT);
    }
  }
  m_running.exchange(false);
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTask::trigger(double now)
{
  if (m_type == NO_PERIOD) {
    base::log::error("[Scheduler] Periodic task is not allowed under current configuration");
    return _MakeQorState(QOR_FAULT);
  }
  m_latencyStat.m_triggerTime.store(now, std::memory_order_release);
  return m_semaphore.post();
}

QorSt SchedulerTask::triggerExit()
{
  return cancel();
}

QorSt SchedulerTask::waitForExit()
{
  const QorSt st = PosixThread::join();
  if (st.value > 299999) {
    return st;
  }
  m_running.exchange(false);
  return _MakeQorState(QOR_OK);
}

void SchedulerTask::printStatistics() const
{
  if (m_type != NO_PERIOD) {
    m_latencyStat.printStatistics("\t");
    m_timeCostStat.printStatistics("\t");
  }
}

}  // namespace scheduler
}  // namespace zelvar
