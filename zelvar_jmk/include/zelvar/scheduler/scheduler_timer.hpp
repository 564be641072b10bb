// Tick sources of the scheduler: an internal timer thread on an absolute schedule, or external signals
// delivered by the user. Each calls its tick callback once per tick while enabled and keeps statistics of its
// ticks (internal: time slept per tick; external: time between two signals).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar/scheduler/posix_thread.hpp"
#include "zelvar/scheduler/scheduler_task.hpp"

namespace zelvar {
namespace scheduler {

class SchedulerTimer : public base::QorTimeStatistics
{
public:
  SchedulerTimer(const std::string& statName, std::function<QorSt()> onTimer);
  ~SchedulerTimer() override;

  virtual QorSt init() = 0;
  virtual QorSt uninit() = 0;
  virtual QorSt enable();
  virtual bool isEnabled() const;
  virtual QorSt disable();
  virtual bool isRunning() const = 0;
  virtual void onTimerSignal() = 0;

protected:
  // The callback's status; an empty callback counts as a failure.
  QorSt callOnTimer();

  std::function<QorSt()> m_onTimer;
  std::atomic<bool> m_timerInitialized{false};
  std::atomic<bool> m_enabled{false};
  double m_tickBegin{0.0};
  double m_tickEnd{0.0};
};

class SchedulerTimerInternal : public SchedulerTimer
{
public:
  SchedulerTimerInternal(const std::string& statName, std::function<QorSt()> onTimer,
                         const PosixThread::Attr& threadAttr, unsigned int intervalMs);
  // Ends the timer thread if it still runs: it uses this object.
  ~SchedulerTimerInternal() override;

  // Starts the timer thread; it waits ticks and calls back only while enabled.
  QorSt init() override;
  // Ends the timer thread.
  QorSt uninit() override;
  bool isRunning() const override;
  void onTimerSignal() override;

  // Body of the timer thread: ends when a callback fails.
  QorSt timerLoop();
  // One tick's wait on the absolute schedule.
  QorSt waitTimer();

  // Ticks the timer catches up back to back after a stall; older missed ticks are skipped (the schedule keeps its
  // phase), reported in one warning line per second at most.
  static constexpr std::uint64_t kMaxLateTicks = 10;
  // Ticks skipped so far.
  std::uint64_t missedTicks() const { return m_missedTicks.load(); }

  // The schedule, for the timer thread itself (inside the callback) or after the thread has ended.
  const base::LoopTimer& loopTimer() const { return m_loopTimer; }
  unsigned int interval() const { return m_interval; }

private:
  PosixThread::Attr m_threadAttr;
  std::unique_ptr<SchedulerTask> m_timerTask;
  unsigned int m_interval;
  base::LoopTimer m_loopTimer;
  std::atomic<std::uint64_t> m_missedTicks{0};
  // Skipped ticks not yet reported, and when the last report was printed (timer thread only).
  std::uint64_t m_unreportedTicks{0};
  double m_lastReport{-1e9};
};

class SchedulerTimerExternal : public SchedulerTimer
{
public:
  SchedulerTimerExternal(const std::string& statName, std::function<QorSt()> onTimer,
                         const PosixThread::Attr& threadAttr);
  ~SchedulerTimerExternal() override;

  QorSt init() override;
  QorSt uninit() override;
  QorSt enable() override;
  QorSt disable() override;
  bool isRunning() const override;
  // One tick: calls the callback while enabled. Safe to call from several threads; ticks are serialised.
  void onTimerSignal() override;

private:
  PosixThread::Attr m_threadAttr;
  std::atomic<bool> m_running{false};
  bool m_firstTick{true};
  double m_lastTickTime{0.0};
  double m_curTickTime{0.0};
  std::mutex m_signalMutex;
};

}  // namespace scheduler
}  // namespace zelvar
