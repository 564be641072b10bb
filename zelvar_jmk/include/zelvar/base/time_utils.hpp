// Time utilities: monotonic clock readings, local date-time texts, a fixed-rate loop sleeper and running
// statistics of timing samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace base {

// Monotonic time in seconds, in whole microseconds.
double _Clock_CurrentTime();
// The same in milliseconds.
double _Clock_CurrentTime_ms();
// Local date and time as "YYYY-MM-DD_HH-MM-SS".
std::string getDateTimeStr();
// Local date and time as "YYYY-MM-DD HH:MM:SS".
std::string _Clock_CurrentTime_ISO8061();
// Parses "YYYY-MM-DD HH:MM:SS" into *out (fields the format does not name keep their values). Fault on a null
// out, an empty text or a text that does not match.
QorSt _Clock_Parse_ISO8061(const std::string& text, tm* out);
// Nothing to adjust on this platform.
void _AdjustClockPeriod();

// Holds a fixed-rate loop on an absolute schedule: the deadline advances by exactly one interval per call, so
// periods keep their phase and a late loop runs back to back until it has caught up.
class LoopTimer
{
public:
  LoopTimer();
  virtual ~LoopTimer();

  // Anchors the schedule at the present time.
  void updateCurrentTime();
  // Advances the deadline by intervalMs and sleeps until it, if it lies ahead.
  void sleepInterval(unsigned int intervalMs);
  // Moves the schedule on by whole intervals so that at most `keep` deadlines of the next sleepInterval calls lie
  // in the past (the phase stays); returns how many deadlines were skipped. A loop that may stall calls it before
  // sleepInterval to bound its catch-up.
  std::uint64_t skipLateIntervals(unsigned int intervalMs, std::uint64_t keep);
  // The current deadline (after the first sleepInterval), for the loop's own thread.
  std::chrono::steady_clock::time_point currentTime() const { return m_currentTime; }

  // Relative sleeps; 0 returns at once.
  static void usleep(unsigned int us);
  static void msleep(unsigned int ms);
  static void sleep(unsigned int s);

private:
  std::chrono::steady_clock::time_point m_currentTime;
};

// Running statistics of a series of timing samples. Written by one thread; read it from that thread or after the
// writer has ended.
class QorTimeStatistics
{
public:
  explicit QorTimeStatistics(const std::string& name);
  virtual ~QorTimeStatistics();

  void reset();
  void setCurAndCalc(double value);
  void printStatistics(const std::string& prefix) const;

  const std::string& name() const { return m_name; }
  double cur() const { return m_cur; }
  double max() const { return m_max; }
  double min() const { return m_min; }
  double avg() const { return m_avg; }
  double total() const { return m_total; }
  std::uint64_t count() const { return m_count; }
  std::uint64_t maxIndex() const { return m_maxIndex; }
  std::uint64_t minIndex() const { return m_minIndex; }

protected:
  std::string m_name;
  double m_cur{0.0};
  double m_max{std::numeric_limits<double>::lowest()};
  double m_min{std::numeric_limits<double>::max()};
  double m_avg{0.0};
  double m_total{0.0};
  std::uint64_t m_count{0};
  std::uint64_t m_maxIndex{0};
  std::uint64_t m_minIndex{0};
};

// Run-time statistics of a task: start and end of its last run, in seconds.
class PeriodStat : public QorTimeStatistics
{
public:
  explicit PeriodStat(const std::string& name) : QorTimeStatistics(name) {}
  ~PeriodStat() override;

  double m_startTime{0.0};
  double m_endTime{0.0};
};

}  // namespace base
}  // namespace zelvar
