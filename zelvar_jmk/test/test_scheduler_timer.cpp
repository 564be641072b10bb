#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/scheduler/scheduler_timer.hpp"

namespace {

using namespace zelvar::scheduler;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Cond>
bool WaitFor(Cond cond)
{
  const auto deadline = Clock::now() + 5s;
  while (!cond()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(200us);
  }
  return true;
}

const PosixThread::Attr kTimerAttr{"Timer", 0, -1};

// ---- external ticks ----

TEST(ExternalTimer, SignalsTickOnlyWhileEnabledAndRecordPeriods)
{
  std::atomic<int> calls{0};
  SchedulerTimerExternal timer("ExternalTimer", [&] {
    ++calls;
    return _MakeQorState(QOR_OK);
  }, kTimerAttr);
  EXPECT_EQ("ExternalTimer", timer.name());
  EXPECT_EQ(QOR_OK, timer.init().value);
  EXPECT_FALSE(timer.isRunning());
  timer.onTimerSignal();  // disabled: nothing called, nothing recorded
  EXPECT_EQ(0, calls.load());
  EXPECT_EQ(0u, timer.count());

  EXPECT_EQ(QOR_OK, timer.enable().value);
  EXPECT_TRUE(timer.isEnabled());
  EXPECT_TRUE(timer.isRunning());
  timer.onTimerSignal();  // first: no period yet
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(0u, timer.count());
  std::this_thread::sleep_for(5ms);
  timer.onTimerSignal();
  EXPECT_EQ(2, calls.load());
  EXPECT_EQ(1u, timer.count());
  EXPECT_GE(timer.cur(), 0.004);

  EXPECT_EQ(QOR_OK, timer.disable().value);
  EXPECT_FALSE(timer.isRunning());
  timer.onTimerSignal();
  EXPECT_EQ(2, calls.load());
  EXPECT_EQ(QOR_OK, timer.uninit().value);
}

TEST(ExternalTimer, FailingCallbackWarnsAndTickingGoesOn)
{
  const struct {
    std::function<QorSt()> callback;
    const char* printed;
  } cases[] = {
      {[] { return _MakeQorState(QOR_WARNING); }, "[ExternalTimer] m_onTimer() failed"},
      {[] { return _MakeQorState(QOR_FAULT); }, "[ExternalTimer] m_onTimer() failed"},
      {std::function<QorSt()>(), "No tick callback"},
  };
  for (const auto& c : cases) {
    SchedulerTimerExternal timer("ExternalTimer", c.callback, kTimerAttr);
    timer.init();
    timer.enable();
    testing::internal::CaptureStdout();
    timer.onTimerSignal();
    timer.onTimerSignal();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
    EXPECT_EQ(1u, timer.count());  // still recorded
  }
}

TEST(ExternalTimer, SignalsFromSeveralThreadsAreSerialised)
{
  int calls = 0;  // plain on purpose: ticks must not overlap
  SchedulerTimerExternal timer("ExternalTimer", [&] {
    ++calls;
    return _MakeQorState(QOR_OK);
  }, kTimerAttr);
  timer.init();
  timer.enable();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        timer.onTimerSignal();
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(4000, calls);
  EXPECT_EQ(3999u, timer.count());
}

// ---- internal ticks ----

struct Tick
{
  Clock::time_point deadline;
  Clock::time_point called;
  double slept;
};

TEST(InternalTimer, TicksOnAnAbsoluteScheduleAndCatchesUpAfterALateTick)
{
  // 50 ms ticks: a tick that slept would sleep up to one of them, and those that must not sleep have most of one as
  // room for a loaded machine.
  constexpr int kStallAt = 3;
  constexpr auto kInterval = 50ms;
  std::vector<Tick> ticks;
  ticks.reserve(64);
  std::atomic<int> count{0};
  SchedulerTimerInternal* self = nullptr;
  SchedulerTimerInternal timer(
      "InternalTimer",
      [&] {
        // On the timer thread: its schedule and statistics are safe to read here.
        ticks.push_back(Tick{self->loopTimer().currentTime(), Clock::now(), self->cur()});
        if (count.load() == kStallAt) {
          std::this_thread::sleep_for(kInterval * 5 / 2);  // a tick whose work overruns two and a half intervals
        }
        ++count;
        return _MakeQorState(QOR_OK);
      },
      kTimerAttr, static_cast<unsigned>(kInterval.count()));
  self = &timer;
  ASSERT_EQ(QOR_OK, timer.init().value);
  ASSERT_TRUE(WaitFor([&] { return timer.isRunning(); }));
  ASSERT_EQ(QOR_OK, timer.enable().value);
  ASSERT_TRUE(WaitFor([&] { return count.load() >= 8; }));
  ASSERT_EQ(QOR_OK, timer.uninit().value);
  EXPECT_FALSE(timer.isRunning());

  ASSERT_GE(ticks.size(), 8u);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].called, ticks[i].deadline) << "tick " << i << " came early";
    if (i > 0) {
      EXPECT_EQ(ticks[i - 1].deadline + kInterval, ticks[i].deadline) << "tick " << i;  // no drift, no skip
    }
  }
  // The two ticks whose deadlines passed during the overrun follow without sleeping.
  for (int i = kStallAt + 1; i <= kStallAt + 2; ++i) {
    EXPECT_LT(ticks[i].deadline, ticks[kStallAt].called + kInterval * 5 / 2);
    EXPECT_LT(ticks[i].slept, 0.8 * std::chrono::duration<double>(kInterval).count()) << "tick " << i;
  }
}

TEST(InternalTimer, CatchUpAfterAStallIsBounded)
{
  // 1 ms ticks; one tick's work stalls for 300 ms. Only the last few missed ticks follow back to back.
  constexpr int kStallAt = 5;
  std::vector<Tick> ticks;
  ticks.reserve(4096);
  std::atomic<int> count{0};
  SchedulerTimerInternal* self = nullptr;
  SchedulerTimerInternal timer(
      "InternalTimer",
      [&] {
        ticks.push_back(Tick{self->loopTimer().currentTime(), Clock::now(), self->cur()});
        if (count.load() == kStallAt) {
          std::this_thread::sleep_for(300ms);
        }
        ++count;
        return _MakeQorState(QOR_OK);
      },
      kTimerAttr, 1);
  self = &timer;
  testing::internal::CaptureStdout();
  ASSERT_EQ(QOR_OK, timer.init().value);
  ASSERT_TRUE(WaitFor([&] { return timer.isRunning(); }));
  ASSERT_EQ(QOR_OK, timer.enable().value);
  ASSERT_TRUE(WaitFor([&] { return count.load() >= kStallAt + 60; }));
  ASSERT_EQ(QOR_OK, timer.uninit().value);
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_GT(ticks.size(), static_cast<std::size_t>(kStallAt + 1));
  const Clock::time_point stall_end = ticks[kStallAt].called + 300ms;
  int burst = 0;  // ticks called within 3 ms of the stall's end
  for (std::size_t i = kStallAt + 1; i < ticks.size(); ++i) {
    burst += ticks[i].called < stall_end + 3ms ? 1 : 0;
    // Skipping moves the schedule by whole ticks: the phase stays.
    EXPECT_EQ(0, ((ticks[i].deadline - ticks[0].deadline) % 1ms).count()) << i;
    EXPECT_GT(ticks[i].deadline, ticks[i - 1].deadline) << i;
  }
  EXPECT_LE(burst, static_cast<int>(SchedulerTimerInternal::kMaxLateTicks) + 5);
  EXPECT_GE(timer.missedTicks(), 200u);
  EXPECT_NE(std::string::npos, out.find("[InternalTimer] Schedule fell behind: ")) << out;
}

TEST(InternalTimer, DisabledKeepsWakingWithoutCallingBack)
{
  std::atomic<int> calls{0};
  SchedulerTimerInternal timer("InternalTimer", [&] {
    ++calls;
    return _MakeQorState(QOR_OK);
  }, kTimerAttr, 2);
  EXPECT_FALSE(timer.isRunning());  // before init
  ASSERT_EQ(QOR_OK, timer.init().value);
  ASSERT_TRUE(WaitFor([&] { return timer.isRunning(); }));
  timer.onTimerSignal();  // no effect on the internal timer
  // The thread records the time slept in each tick (read here only as a progress hint; checked after the end).
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(QOR_OK, timer.uninit().value);
    if (timer.count() >= 5u) {
      break;
    }
    ASSERT_EQ(QOR_OK, timer.init().value);
  }
  EXPECT_EQ(0, calls.load());
  EXPECT_GE(timer.count(), 5u);
  EXPECT_GT(timer.avg(), 0.0);
}

TEST(InternalTimer, FailingCallbackEndsTheTimerThread)
{
  std::atomic<int> calls{0};
  SchedulerTimerInternal timer("InternalTimer", [&] {
    return _MakeQorState(++calls == 3 ? QOR_FAULT : QOR_OK);
  }, kTimerAttr, 1);
  ASSERT_EQ(QOR_OK, timer.init().value);
  ASSERT_EQ(QOR_OK, timer.enable().value);
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 3 && !timer.isRunning(); }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(3, calls.load());  // no ticks after the failure
  EXPECT_EQ(QOR_OK, timer.uninit().value);

  // A fresh init starts a new thread on a fresh schedule.
  calls = 10;
  ASSERT_EQ(QOR_OK, timer.init().value);
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 15; }));
  EXPECT_TRUE(timer.isRunning());
}  // destroyed while running: the destructor ends the thread

}  // namespace
