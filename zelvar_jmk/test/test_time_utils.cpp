#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_point.hpp"
#include "zelvar/base/time_utils.hpp"

namespace {

using namespace zelvar::base;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TEST(Clock, MonotonicInWholeMicroseconds)
{
  double last = _Clock_CurrentTime();
  for (int i = 0; i < 10000; ++i) {
    const double now = _Clock_CurrentTime();
    ASSERT_GE(now, last);
    last = now;
  }
  const double s = _Clock_CurrentTime();
  const double ms = _Clock_CurrentTime_ms();
  EXPECT_NEAR(s * 1000.0, ms, 50.0);
  const double us = ms * 1000.0;
  EXPECT_NEAR(us, std::round(us), 1e-3);
}

TEST(Clock, DateTimeTexts)
{
  EXPECT_TRUE(std::regex_match(getDateTimeStr(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")))
      << getDateTimeStr();
  EXPECT_TRUE(std::regex_match(_Clock_CurrentTime_ISO8061(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST(Clock, DateTimeTextsFromManyThreads)
{
  // Concurrent callers each get a well-formed text (no shared conversion buffer).
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&bad] {
      for (int i = 0; i < 500; ++i) {
        tm parsed{};
        if (_Clock_Parse_ISO8061(_Clock_CurrentTime_ISO8061(), &parsed).value != QOR_OK) {
          ++bad;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(0, bad.load());
}

TEST(Clock, ParseIso8061)
{
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"2024-05-17 08:03:09", QOR_OK},
      {"2024-05-17 08:03:09.123", QOR_OK},  // characters after the seconds are ignored
      {"2024-05-17T08:03:09", QOR_FAULT},
      {"", QOR_FAULT},
      {"17/05/2024", QOR_FAULT},
  };
  for (const auto& c : cases) {
    tm out{};
    testing::internal::CaptureStdout();
    const QorSt st = _Clock_Parse_ISO8061(c.text, &out);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.code, st.value) << c.text;
    if (c.code == QOR_OK) {
      EXPECT_EQ(124, out.tm_year);
      EXPECT_EQ(4, out.tm_mon);
      EXPECT_EQ(17, out.tm_mday);
      EXPECT_EQ(8, out.tm_hour);
      EXPECT_EQ(3, out.tm_min);
      EXPECT_EQ(9, out.tm_sec);
      EXPECT_TRUE(printed.empty());
    } else {
      EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
      EXPECT_NE(std::string::npos, printed.find(std::strlen(c.text) == 0 ? "invalid input param"
                                                                          : "strptime failed to match the format of " +
                                                                                std::string(c.text)));
    }
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(QOR_FAULT, _Clock_Parse_ISO8061("2024-05-17 08:03:09", nullptr).value);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("invalid input param"));

  tm keep{};
  keep.tm_isdst = 7;  // not named by the format: left as the caller set it
  ASSERT_EQ(QOR_OK, _Clock_Parse_ISO8061("2024-05-17 08:03:09", &keep).value);
  EXPECT_EQ(7, keep.tm_isdst);
}

// Intervals of 50 ms: a call that slept would take at least one of them, and the calls that must not sleep have
// most of one as room for a loaded machine.
constexpr unsigned kIntervalMs = 50;
constexpr double kNoSleepMs = 0.8 * kIntervalMs;

std::chrono::milliseconds Intervals(double n) { return std::chrono::milliseconds(static_cast<long>(n * kIntervalMs)); }

TEST(LoopTimer, CatchesUpAfterAnOverrunAndKeepsPhase)
{
  LoopTimer timer;
  timer.updateCurrentTime();
  const auto anchor = timer.currentTime();
  timer.sleepInterval(kIntervalMs);  // deadline 1
  timer.sleepInterval(kIntervalMs);  // deadline 2
  EXPECT_GE(Clock::now(), anchor + Intervals(2));
  std::this_thread::sleep_for(Intervals(2.5));  // a body that overruns to past deadline 4.5
  auto t0 = Clock::now();
  timer.sleepInterval(kIntervalMs);  // 3: already past
  timer.sleepInterval(kIntervalMs);  // 4: already past
  EXPECT_LT(MsSince(t0), kNoSleepMs);
  timer.sleepInterval(kIntervalMs);  // 5: sleeps again
  EXPECT_GE(Clock::now(), anchor + Intervals(5));
  EXPECT_EQ(anchor + Intervals(5), timer.currentTime());
}

TEST(LoopTimer, SkipLateIntervalsBoundsTheCatchUpAndKeepsPhase)
{
  LoopTimer timer;
  timer.updateCurrentTime();
  const auto anchor = timer.currentTime();
  EXPECT_EQ(0u, timer.skipLateIntervals(kIntervalMs, 2));  // on schedule
  std::this_thread::sleep_for(Intervals(5.5));  // five or more deadlines pass
  EXPECT_EQ(0u, timer.skipLateIntervals(kIntervalMs, 1000));  // within the bound: all caught up
  EXPECT_EQ(anchor, timer.currentTime());
  const std::uint64_t skipped = timer.skipLateIntervals(kIntervalMs, 2);
  EXPECT_GE(skipped, 3u);
  const auto moved = timer.currentTime() - anchor;
  EXPECT_EQ(Intervals(static_cast<double>(skipped)), moved);  // whole intervals: same phase
  // Two late deadlines are left (three once the clock passes the next one): they come back to back.
  const auto t0 = Clock::now();
  timer.sleepInterval(kIntervalMs);
  timer.sleepInterval(kIntervalMs);
  EXPECT_LT(MsSince(t0), kNoSleepMs);
  timer.sleepInterval(kIntervalMs);
  timer.sleepInterval(kIntervalMs);
  EXPECT_GE(Clock::now(), timer.currentTime());
  EXPECT_EQ(0u, timer.skipLateIntervals(0, 0));  // no interval, nothing to skip
}

TEST(LoopTimer, LongIntervalsDoNotWrap)
{
  // 4295 ms is beyond 2^32 ns and would wrap to about 33 ms in 32-bit arithmetic. The sleep runs on a thread with
  // an SDK cancel state, so the test can end it early.
  zelvar::base::detail::CancelState cancel;
  LoopTimer timer;
  timer.updateCurrentTime();
  const auto anchor = timer.currentTime();
  std::atomic<bool> returned{false};
  std::thread t([&] {
    zelvar::base::detail::SetCurrentCancelState(&cancel);
    timer.sleepInterval(4295);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());
  cancel.markRequested();
  cancel.wake();
  t.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(anchor + std::chrono::milliseconds(4295), timer.currentTime());
}

TEST(LoopTimer, RelativeSleeps)
{
  auto t0 = Clock::now();
  LoopTimer::msleep(0);
  LoopTimer::usleep(0);
  LoopTimer::sleep(0);
  EXPECT_LT(MsSince(t0), 50.0);  // at once, with room for a loaded machine
  t0 = Clock::now();
  LoopTimer::msleep(20);
  EXPECT_GE(MsSince(t0), 20.0);
  t0 = Clock::now();
  LoopTimer::usleep(1500000 / 100);  // 15 ms
  EXPECT_GE(MsSince(t0), 15.0);
}

TEST(TimeStatistics, RunningValues)
{
  QorTimeStatistics stat("series");
  EXPECT_EQ("series", stat.name());
  EXPECT_EQ(0u, stat.count());
  EXPECT_EQ(std::numeric_limits<double>::lowest(), stat.max());
  EXPECT_EQ(std::numeric_limits<double>::max(), stat.min());

  for (double v : {3.0, 1.0, 2.0, 3.0, 1.0}) {
    stat.setCurAndCalc(v);
  }
  EXPECT_EQ(1.0, stat.cur());
  EXPECT_EQ(3.0, stat.max());
  EXPECT_EQ(1u, stat.maxIndex());  // a repeated extreme keeps its first index
  EXPECT_EQ(1.0, stat.min());
  EXPECT_EQ(2u, stat.minIndex());
  EXPECT_EQ(10.0, stat.total());
  EXPECT_EQ(2.0, stat.avg());
  EXPECT_EQ(5u, stat.count());

  stat.reset();
  EXPECT_EQ("", stat.name());
  EXPECT_EQ(0u, stat.count());
  stat.setCurAndCalc(-5.0);
  EXPECT_EQ(-5.0, stat.max());
  EXPECT_EQ(-5.0, stat.min());
  EXPECT_EQ(1u, stat.maxIndex());
  EXPECT_EQ(1u, stat.minIndex());
  EXPECT_EQ(-5.0, stat.avg());

  testing::internal::CaptureStdout();
  stat.printStatistics("\t");
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

}  // namespace
