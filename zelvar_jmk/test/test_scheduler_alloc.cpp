// The tick path (tick source, task list pass, trigger, task wake-up and statistics) allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/scheduler/qor_scheduler.hpp"
#include "zelvar/scheduler/scheduler_timer.hpp"
#include "zelvar_test/alloc_counter.hpp"

namespace {

using namespace zelvar::scheduler;
using namespace std::chrono_literals;

template <typename Cond>
bool WaitFor(Cond cond)
{
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(100us);
  }
  return true;
}

struct Counters
{
  std::vector<std::unique_ptr<std::atomic<int>>> runs;
};

void AddTasks(QorScheduler& sched, Counters& c, int n)
{
  for (int i = 0; i < n; ++i) {
    c.runs.push_back(std::make_unique<std::atomic<int>>(0));
    std::atomic<int>* r = c.runs.back().get();
    sched.addTask(
        [r] {
          ++*r;
          return _MakeQorState(QOR_OK);
        },
        PosixThread::Attr{"t" + std::to_string(i), 0, -1}, static_cast<unsigned>(1 + i % 3));
  }
}

TEST(SchedulerAllocation, ExternalTicksAllocateNothing)
{
  QorScheduler sched;
  ASSERT_EQ(QOR_OK, sched.init(QorScheduler::Attr{0, -1}).value);
  Counters c;
  AddTasks(sched, c, 6);
  ASSERT_EQ(QOR_OK, sched.start().value);
  auto timer = sched.getTimer();
  auto total = [&] {
    int sum = 0;
    for (const auto& r : c.runs) {
      sum += r->load();
    }
    return sum;
  };
  // Expected runs after n ticks: periods 1, 2, 3 twice each.
  auto expected = [](int n) { return 2 * (n + n / 2 + n / 3); };
  for (int n = 1; n <= 6; ++n) {  // warm-up
    timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return total() == expected(n); }));
  }
  zelvar_test::StartAllocationCount();
  for (int n = 7; n <= 306; ++n) {
    timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return total() == expected(n); })) << n;
  }
  EXPECT_EQ(0u, zelvar_test::StopAllocationCount());
  EXPECT_EQ(QOR_OK, sched.uninit().value);
}

TEST(SchedulerAllocation, InternalTicksAllocateNothing)
{
  QorScheduler sched;
  ASSERT_EQ(QOR_OK, sched.init(QorScheduler::Attr{0, -1}, 1).value);
  Counters c;
  AddTasks(sched, c, 6);
  ASSERT_EQ(QOR_OK, sched.start().value);
  ASSERT_TRUE(WaitFor([&] { return c.runs[0]->load() > 5; }));
  // Windows of 150 ticks. A loaded machine can stall the timer, and its "fell behind" line (a slow path by design)
  // allocates: a window in which ticks were skipped says nothing about the tick path and is measured again.
  auto timer = std::dynamic_pointer_cast<SchedulerTimerInternal>(sched.getTimer());
  ASSERT_NE(nullptr, timer);
  bool measured = false;
  for (int window = 0; window < 20 && !measured; ++window) {
    const int before = c.runs[0]->load();
    const std::uint64_t missed = timer->missedTicks();
    zelvar_test::StartAllocationCount();
    const bool ticked = WaitFor([&] { return c.runs[0]->load() - before > 150; });
    const std::uint64_t allocations = zelvar_test::StopAllocationCount();
    ASSERT_TRUE(ticked);
    if (timer->missedTicks() == missed) {
      measured = true;
      EXPECT_EQ(0u, allocations);
    }
  }
  if (!measured) {
    GTEST_SKIP() << "every window had a stalled timer: the machine is too loaded to count the tick path alone";
  }
  EXPECT_EQ(QOR_OK, sched.uninit().value);
}

}  // namespace
