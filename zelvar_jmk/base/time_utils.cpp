/*
 * Steady-clock readings, local-time text and parsing, relative and absolute sleeps, a fixed-period
 * LoopTimer and running time statistics. On an SDK thread every sleep waits on the thread's
 * CancelState with platform cancellation off, so a cancel request ends it early; TestCancel then
 * acts on the cancellation where user code has it enabled. Other threads sleep with
 * clock_nanosleep or nanosleep and resume after signals. LoopTimer keeps an absolute deadline that
 * each sleepInterval advances by one interval.
 */
#include "zelvar/base/time_utils.hpp"

#include <cerrno>
#include <cstdint>
#include <time.h>

#include "base/cancel_point.hpp"
#include "zelvar/base/log.hpp"

namespace zelvar {
namespace base {

namespace {

std::int64_t SteadyMicroseconds()
{
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  return ns / 1000;
}

// strftime returns 0 when the text does not fit, which leaves an empty string.
std::string LocalTimeText(const char* format, std::size_t size)
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);  // reentrant: callers on several threads do not share a result buffer
  std::string buf(size, '\0');
  const std::size_t n = std::strftime(&buf[0], size, format, &local);
  buf.resize(n);
  return buf;
}

// Sleeps until an absolute point of the monotonic clock (the steady clock's source). On an SDK thread the sleep
// ends early on a cancel request.
void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
  if (detail::CancelState* state = detail::CurrentCancelState()) {
    {
      // With cancellation off, it cannot act inside the condition-variable wait while the mutex is
      // held.
      detail::NoCancel no_cancel;
      state->sleepUntil(deadline);
    }
    detail::TestCancel();
    return;
  }
  // The epoch count is read as nanoseconds of CLOCK_MONOTONIC.
  const std::int64_t ns = deadline.time_since_epoch().count();
  timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  // clock_nanosleep returns the error number itself; retrying with the same absolute deadline adds
  // no drift.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Relative sleep, resumed with the remaining time after a signal.
void RelativeSleep(std::int64_t seconds, std::int64_t nanoseconds)
{
  if (seconds == 0 && nanoseconds == 0) {
    return;
  }
  // Turned into an absolute deadline so that a cancel request can wake the sleep.
  if (detail::CurrentCancelState() != nullptr) {
    SleepUntil(std::chrono::steady_clock::now() + std::chrono::seconds(seconds) +
               std::chrono::nanoseconds(nanoseconds));
    return;
  }
  timespec req{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
  timespec rem{};
  // nanosleep reports failure through errno; rem carries the unslept time into the retry.
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) {
    req = rem;
  }
}

}  // namespace

double _Clock_CurrentTime()
{
  // Whole microseconds, so one microsecond is the resolution.
  return static_cast<double>(SteadyMicroseconds()) * 1e-6;
}

double _Clock_CurrentTime_ms()
{
  return static_cast<double>(SteadyMicroseconds()) * 0.001;
}

std::string getDateTimeStr()
{
  return LocalTimeText("%F_%H-%M-%S", 32);
}

std::string _Clock_CurrentTime_ISO8061()
{
  return LocalTimeText("%Y-%m-%d %H:%M:%S", 80);
}

QorSt _Clock_Parse_ISO8061(const std::string& text, tm* out)
{
  if (out == nullptr || text.empty()) {
    log::error("invalid input param");
    return _MakeQorState(QOR_FAULT);
  }
  // Fields of *out outside the format are not set here, and text after the matched part still
  // succeeds.
  if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", out) == nullptr) {
    log::error("strptime failed to match the format of {}", text);
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

void _AdjustClockPeriod() {}

// ---- LoopTimer ----

LoopTimer::LoopTimer() : m_currentTime(std::chrono::steady_clock::now()) {}

LoopTimer::~LoopTimer() = default;

// Restarts the schedule from now; sleepInterval advances from the stored deadline, not from the
// time of the call.
void LoopTimer::updateCurrentTime()
{
  m_currentTime = std::chrono::steady_clock::now();
}

// With a 10 ms interval and 3 ms of work per loop, each call sleeps about 7 ms, so the period
// stays fixed.
void LoopTimer::sleepInterval(unsigned int intervalMs)
{
  // 64-bit nanoseconds: long intervals do not wrap.
  m_currentTime += std::chrono::nanoseconds(static_cast<std::int64_t>(intervalMs) * 1000000LL);
  detail::TestCancel();
  if (std::chrono::steady_clock::now() >= m_currentTime) {
    return;  // behind schedule: no sleep until caught up
  }
  // Absolute wait: no drift from the time between the clock read and the sleep call.
  SleepUntil(m_currentTime);
}

std::uint64_t LoopTimer::skipLateIntervals(unsigned int intervalMs, std::uint64_t keep)
{
  if (intervalMs == 0) {
    // A zero interval would divide by zero below.
    return 0;
  }
  const std::int64_t interval = static_cast<std::int64_t>(intervalMs) * 1000000LL;
  const std::int64_t behind = (std::chrono::steady_clock::now() - m_currentTime).count();
  // Deadlines m_currentTime + k * interval (k >= 1) at or before now.
  const std::uint64_t late = behind >= interval ? static_cast<std::uint64_t>(behind / interval) : 0;
  if (late <= keep) {
    return 0;
  }
  const std::uint64_t skipped = late - keep;
  m_currentTime += std::chrono::nanoseconds(static_cast<std::int64_t>(skipped) * interval);
  return skipped;
}

void LoopTimer::usleep(unsigned int us)
{
  // Splits the value so nanoseconds stay below one second: 2500000 us becomes 2 s and 500000000
  // ns.
  RelativeSleep(us / 1000000U, static_cast<std::int64_t>(us % 1000000U) * 1000);
}

void LoopTimer::msleep(unsigned int ms)
{
  RelativeSleep(ms / 1000U, static_cast<std::int64_t>(ms % 1000U) * 1000000);
}

void LoopTimer::sleep(unsigned int s)
{
  RelativeSleep(s, 0);
}

// ---- QorTimeStatistics ----

QorTimeStatistics::QorTimeStatistics(const std::string& name) : m_name(name) {}

QorTimeStatistics::~QorTimeStatistics() = default;

void QorTimeStatistics::reset()
{
  m_name.clear();
  m_cur = 0.0;
  // Extremes start at the opposite limits, so the first value sets both.
  m_max = std::numeric_limits<double>::lowest();
  m_min = std::numeric_limits<double>::max();
  m_avg = 0.0;
  m_total = 0.0;
  m_count = 0;
  m_maxIndex = 0;
  m_minIndex = 0;
}

void QorTimeStatistics::setCurAndCalc(double value)
{
  m_count += 1;
  m_cur = value;
  if (value > m_max) {
    m_max = value;
    // Indices are 1-based sample numbers; strict comparisons keep the earliest sample on ties.
    m_maxIndex = m_count;
  }
  if (value < m_min) {
    m_min = value;
    m_minIndex = m_count;
  }
  m_total += value;
  m_avg = m_total / static_cast<double>(m_count);
}

void QorTimeStatistics::printStatistics(const std::string& /*prefix*/) const {}

PeriodStat::~PeriodStat() = default;

}  // namespace base
}  // namespace zelvar
