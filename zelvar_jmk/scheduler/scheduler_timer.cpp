#include "zelvar/scheduler/scheduler_timer.hpp"

#include "base/cancel_point.hpp"
#include "zelvar/base/log.hpp"

namespace zelvar {
namespace scheduler {

// ---- SchedulerTimer ----

SchedulerTimer::SchedulerTimer(const std::string& statName, std::function<QorSt()> onTimer)
  : base::QorTimeStatistics(statName), m_onTimer(std::move(onTimer))
{
}

SchedulerTimer::~SchedulerTimer() = default;

QorSt SchedulerTimer::enable()
{
  m_enabled.exchange(true);
  return _MakeQorState(QOR_OK);
}

bool SchedulerTimer::isEnabled() const
{
  return m_enabled.load();
}

QorSt SchedulerTimer::disable()
{
  m_enabled.exchange(false);
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimer::callOnTimer()
{
  if (!m_onTimer) {
    base::log::error("[{}] No tick callback", m_name);
    return _MakeQorState(QOR_FAULT);
  }
  return base::detail::CallGuarded(m_onTimer, [this](const char* what) {
    base::log::error("[{}] Tick callback failed with an exception: {}", m_name, what);
    return _MakeQorState(QOR_FAULT);
  });
}

// ---- SchedulerTimerInternal ----

SchedulerTimerInternal::SchedulerTimerInternal(const std::string& statName, std::function<QorSt()> onTimer,
                                               const PosixThread::Attr& threadAttr, unsigned int intervalMs)
  : SchedulerTimer(statName, std::move(onTimer)), m_threadAttr(threadAttr), m_interval(intervalMs)
{
}

SchedulerTimerInternal::~SchedulerTimerInternal()
{
  uninit();
}

QorSt SchedulerTimerInternal::init()
{
  base::_AdjustClockPeriod();
  // A previous timer thread ends before its task object goes; the new loop anchors its schedule afresh.
  m_timerTask.reset();
  m_timerInitialized.exchange(false);
  m_timerTask = std::make_unique<SchedulerTask>([this] { return timerLoop(); }, m_threadAttr,
                                                SchedulerTask::NO_PERIOD);
  const QorSt st = m_timerTask->start();
  if (st.value > 299999) {
    return st;
  }
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimerInternal::uninit()
{
  if (m_timerTask) {
    // Also joins a thread that has ended by itself after a failed tick.
    QorSt st = m_timerTask->triggerExit();
    if (st.value > 299999) {
      return st;
    }
    st = m_timerTask->waitForExit();
    if (st.value > 299999) {
      return st;
    }
  }
  return _MakeQorState(QOR_OK);
}

bool SchedulerTimerInternal::isRunning() const
{
  return m_timerTask && m_timerTask->isRunning();
}

void SchedulerTimerInternal::onTimerSignal() {}

QorSt SchedulerTimerInternal::timerLoop()
{
  // Ends by itself at a cancel request (the wait returns at once), never inside a tick's work.
  base::detail::NoCancel no_cancel;
  while (!base::detail::CancelRequested()) {
    waitTimer();
    if (base::detail::CancelRequested()) {
      break;
    }
    if (m_enabled.load()) {
      const QorSt st = callOnTimer();
      if (st.value > 299999) {
        return st;
      }
    }
  }
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimerInternal::waitTimer()
{
  if (!m_timerInitialized.load()) {
    m_loopTimer.updateCurrentTime();
    m_timerInitialized.exchange(true);
  }
  m_tickBegin = base::_Clock_CurrentTime();
  // After a stall (a suspended process, an overloaded machine) only the last few ticks are caught up: thousands of
  // ticks back to back would wake every task as often.
  const std::uint64_t skipped = m_loopTimer.skipLateIntervals(m_interval, kMaxLateTicks);
  if (skipped > 0) {
    m_missedTicks.fetch_add(skipped);
    m_unreportedTicks += skipped;
    // One line per second at most: a machine that keeps stalling the timer must not also flood the console.
    const double now = base::_Clock_CurrentTime();
    if (now - m_lastReport >= 1.0) {
      base::log::warn("[{}] Schedule fell behind: {} ticks skipped, the last {} caught up", m_name,
                      m_unreportedTicks, static_cast<unsigned int>(kMaxLateTicks));
      m_unreportedTicks = 0;
      m_lastReport = now;
    }
  }
  m_loopTimer.sleepInterval(m_interval);
  m_tickEnd = base::_Clock_CurrentTime();
  setCurAndCalc(m_tickEnd - m_tickBegin);
  return _MakeQorState(QOR_OK);
}

// ---- SchedulerTimerExternal ----

SchedulerTimerExternal::SchedulerTimerExternal(const std::string& statName, std::function<QorSt()> onTimer,
                                               const PosixThread::Attr& threadAttr)
  : SchedulerTimer(statName, std::move(onTimer)), m_threadAttr(threadAttr)
{
}

SchedulerTimerExternal::~SchedulerTimerExternal()
{
  if (m_timerInitialized.load()) {
    uninit();
  }
}

QorSt SchedulerTimerExternal::init()
{
  m_timerInitialized.exchange(true);
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimerExternal::uninit()
{
  m_timerInitialized.exchange(false);
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimerExternal::enable()
{
  SchedulerTimer::enable();
  m_running.exchange(true);
  return _MakeQorState(QOR_OK);
}

QorSt SchedulerTimerExternal::disable()
{
  SchedulerTimer::disable();
  m_running.exchange(false);
  return _MakeQorState(QOR_OK);
}

bool SchedulerTimerExternal::isRunning() const
{
  return m_running.load();
}

void SchedulerTimerExternal::onTimerSignal()
{
  if (!m_enabled.load()) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_signalMutex);
  if (callOnTimer().value != QOR_OK) {
    base::log::warn("[ExternalTimer] m_onTimer() failed");
  }
  if (m_firstTick) {
    m_firstTick = false;
    m_lastTickTime = base::_Clock_CurrentTime();
    return;
  }
  m_curTickTime = base::_Clock_CurrentTime();
  setCurAndCalc(m_curTickTime - m_lastTickTime);
  m_lastTickTime = m_curTickTime;
}

}  // namespace scheduler
}  // namespace zelvar
