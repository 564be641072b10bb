/*
 * Tests for a task object that runs one function on its own thread, either once per trigger
 * (PERIODIC) or once per start (NO_PERIOD). trigger(time) wakes a periodic loop; each run records
 * latency, the wake-up time minus the trigger time, and the time the run took, in two named
 * statistics. Ending a periodic task takes an exit-requested state, then triggerExit and
 * waitForExit; a NO_PERIOD task goes straight to triggerExit, which also ends a function that
 * never returns. Tests run across threads, so each step polls with WaitFor, and printed warnings
 * are checked by capturing standard output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/scheduler/scheduler_task.hpp"

namespace {

using namespace zelvar::scheduler;
using namespace std::chrono_literals;
using zelvar::base::_Clock_CurrentTime;

// Polls every 200 µs for up to 5 s and returns false on timeout, so an ASSERT on the result turns
// a hang into a failure.
template <typename Cond>
bool WaitFor(Cond cond)
{
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(200us);
  }
  return true;
}

QorSt Ok()
{
  return _MakeQorState(QOR_OK);
}

// Ends a task the way the scheduler does.
void End(SchedulerTask& task)
{
  if (task.type() == SchedulerTask::PERIODIC) {
    task.setState(SchedulerTask::TASK_EXIT_REQUESTED);
  }
  EXPECT_EQ(QOR_OK, task.triggerExit().value);
  EXPECT_EQ(QOR_OK, task.waitForExit().value);
  EXPECT_FALSE(task.isRunning());
}

// Given only a name, a task gets priority 1 and cpu -1, starts in TASK_CREATED and names its
// statistics after the task.
TEST(SchedulerTask, ConstructionDefaults)
{
  SchedulerTask task([] { return Ok(); }, "named", SchedulerTask::PERIODIC);
  EXPECT_EQ("named", task.attr().name);
  EXPECT_EQ(1, task.attr().priority);
  EXPECT_EQ(-1, task.attr().cpu);
  EXPECT_EQ(SchedulerTask::TASK_CREATED, task.state());
  EXPECT_EQ("named][latency", task.latencyStat().name());
  EXPECT_EQ("named][timeCost", task.timeCostStat().name());
  EXPECT_FALSE(task.isRunning());
}

TEST(SchedulerTask, PeriodicRunsOncePerTriggerAndMeasures)
{
  std::atomic<int> runs{0};
  std::atomic<double> seen_trigger{0.0};
  SchedulerTask* self = nullptr;
  // The function reads the trigger time from its own task's latency statistic; self is captured by
  // reference and set after construction, since the task cannot be referred to while it is being
  // built.
  SchedulerTask task(
      [&] {
        seen_trigger = self->latencyStat().m_triggerTime.load();
        ++runs;
        return Ok();
      },
      PosixThread::Attr{"periodic", 0, -1}, SchedulerTask::PERIODIC);
  self = &task;
  ASSERT_EQ(QOR_OK, task.start().value);
  EXPECT_EQ(SchedulerTask::TASK_RUNNING, task.state());
  // start sets TASK_RUNNING at once, but isRunning is polled because the thread may report running
  // only after start has returned.
  ASSERT_TRUE(WaitFor([&] { return task.isRunning(); }));
  EXPECT_EQ(QOR_OK, task.start().value);  // running: no second thread

  for (int i = 1; i <= 5; ++i) {
    const double now = _Clock_CurrentTime();
    // Each run must see exactly the time passed to its trigger, and a run must finish before the
    // next trigger is sent.
    ASSERT_EQ(QOR_OK, task.trigger(now).value);
    ASSERT_TRUE(WaitFor([&] { return runs.load() == i; }));
    EXPECT_EQ(now, seen_trigger.load());
  }
  End(task);
  // Five triggers give five samples in each statistic; minimum latency is non-negative because
  // each trigger carries the time of its own call.
  EXPECT_EQ(5u, task.latencyStat().count());
  EXPECT_EQ(5u, task.timeCostStat().count());
  EXPECT_GE(task.latencyStat().min(), 0.0);
  EXPECT_GE(task.timeCostStat().min(), 0.0);
  EXPECT_EQ(5, runs.load());
}

TEST(SchedulerTask, TriggersWhileBusyAreCountedAndCaughtUp)
{
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  SchedulerTask task(
      [&] {
        // Only the first run blocks, holding the thread while three more triggers arrive.
        if (++runs == 1) {
          while (!release.load()) {
            std::this_thread::sleep_for(100us);
          }
        }
        return Ok();
      },
      PosixThread::Attr{"busy", 0, -1}, SchedulerTask::PERIODIC);
  ASSERT_EQ(QOR_OK, task.start().value);
  ASSERT_EQ(QOR_OK, task.trigger(_Clock_CurrentTime()).value);
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 1; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(QOR_OK, task.trigger(_Clock_CurrentTime()).value);  // arrive while the first run is busy
  }
  release = true;
  // 1 + 3 = 4 runs: triggers that arrive during a run are counted and run one after another once
  // it returns.
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 4; }));  // none lost, run back to back
  End(task);
}

TEST(SchedulerTask, NoPeriodRunsOnceAndCanBeStartedAgain)
{
  std::atomic<int> runs{0};
  SchedulerTask task(
      [&] {
        ++runs;
        return Ok();
      },
      PosixThread::Attr{"once", 0, -1}, SchedulerTask::NO_PERIOD);
  ASSERT_EQ(QOR_OK, task.start().value);
  // A NO_PERIOD task runs once on start, then its thread is neither running nor alive.
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 1 && !task.isRunning() && !task.isAlive(); }));
  ASSERT_EQ(QOR_OK, task.start().value);  // function returned: a new thread runs it again
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 2; }));
  EXPECT_EQ(QOR_OK, task.waitForExit().value);

  testing::internal::CaptureStdout();
  // Triggering a NO_PERIOD task is a Fault and prints this message.
  EXPECT_EQ(QOR_FAULT, task.trigger(_Clock_CurrentTime()).value);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[Scheduler] Periodic task is not allowed under current configuration"));

  testing::internal::CaptureStdout();
  task.printStatistics();
  // A NO_PERIOD task prints no statistics.
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(SchedulerTask, FailuresEndTheThreadWithoutEndingTheProcess)
{
  const struct {
    const char* name;
    SchedulerTask::Type type;
    std::function<QorSt()> fn;
    const char* printed;
  } cases[] = {
      {"warns", SchedulerTask::PERIODIC, [] { return _MakeQorState(QOR_WARNING); }, ""},
      {"throws", SchedulerTask::PERIODIC, []() -> QorSt { throw std::runtime_error("bad value"); },
       "[Scheduler] Task [throws] failed with an exception: bad value"},
      {"throws-int", SchedulerTask::NO_PERIOD, []() -> QorSt { throw 42; },
       "[Scheduler] Task [throws-int] failed with an exception: unknown exception"},
      {"empty", SchedulerTask::PERIODIC, std::function<QorSt()>(), "[Scheduler] Task [empty] has no function"},
      {"empty-once", SchedulerTask::NO_PERIOD, std::function<QorSt()>(),
       "[Scheduler] Task [empty-once] has no function"},
  };
  for (const auto& c : cases) {
    // The table is const, so the function is copied before being moved into the task.
    auto fn = c.fn;
    SchedulerTask task(std::move(fn), PosixThread::Attr{c.name, 0, -1}, c.type);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QOR_OK, task.start().value) << c.name;
    // A periodic task needs a trigger to run its failing cycle; a NO_PERIOD task runs it on start.
    if (c.type == SchedulerTask::PERIODIC) {
      ASSERT_TRUE(WaitFor([&] { return task.isRunning(); })) << c.name;
      ASSERT_EQ(QOR_OK, task.trigger(_Clock_CurrentTime()).value);
    }
    // The thread ends after the failing cycle.
    ASSERT_TRUE(WaitFor([&] { return !task.isAlive(); })) << c.name;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(task.isRunning()) << c.name;
    // The warning row expects the empty text, which find always locates, so that row only checks
    // that the thread ends.
    EXPECT_NE(std::string::npos, out.find(c.printed)) << c.name << ": " << out;
    EXPECT_EQ(QOR_OK, task.waitForExit().value);
  }
}

// The function sets TASK_EXIT_REQUESTED on its own task during a cycle; the loop returns after
// that cycle without any triggerExit call.
TEST(SchedulerTask, ExitRequestedLoopReturnsAfterItsCycle)
{
  std::atomic<bool> in_cycle{false};
  std::atomic<bool> release{false};
  SchedulerTask* self = nullptr;
  SchedulerTask task(
      [&] {
        in_cycle = true;
        while (!release.load()) {
          std::this_thread::sleep_for(100us);
        }
        self->setState(SchedulerTask::TASK_EXIT_REQUESTED);
        return Ok();
      },
      PosixThread::Attr{"leaving", 0, -1}, SchedulerTask::PERIODIC);
  self = &task;
  ASSERT_EQ(QOR_OK, task.start().value);
  ASSERT_EQ(QOR_OK, task.trigger(_Clock_CurrentTime()).value);
  ASSERT_TRUE(WaitFor([&] { return in_cycle.load(); }));
  release = true;
  ASSERT_TRUE(WaitFor([&] { return !task.isAlive(); }));  // returned normally after the cycle
  EXPECT_FALSE(task.isRunning());
  EXPECT_EQ(QOR_OK, task.waitForExit().value);
}

TEST(SchedulerTask, NegativeLatencyWarning)
{
  std::atomic<int> runs{0};
  SchedulerTask task(
      [&] {
        ++runs;
        return Ok();
      },
      PosixThread::Attr{"early", 0, -1}, SchedulerTask::PERIODIC);
  ASSERT_EQ(QOR_OK, task.start().value);
  testing::internal::CaptureStdout();
  // A trigger time a second ahead of the wake-up.
  ASSERT_EQ(QOR_OK, task.trigger(_Clock_CurrentTime() + 1.0).value);
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 1; }));
  const std::string out = testing::internal::GetCapturedStdout();
  // The wake-up comes a little after the trigger call, so the value is just above -1 s.
  EXPECT_NE(std::string::npos, out.find("Current latency is negative: -0.")) << out;
  End(task);
  // cur still holds that last sample, just above -1 s, after the task has ended.
  EXPECT_LT(task.latencyStat().cur(), -0.9);
}

// A task function that never returns, sleeping through the SDK (ends at its sleep) or through the C library (ends
// at the C library's cancellation point).
void ExpectCancelEnds(std::function<void()> sleep)
{
  // The function loops forever, so only triggerExit can end it; afterwards the thread must be
  // neither running nor alive.
  std::atomic<bool> entered{false};
  SchedulerTask task(
      [&] {
        entered = true;
        while (true) {
          sleep();
        }
        return Ok();
      },
      PosixThread::Attr{"forever", 0, -1}, SchedulerTask::NO_PERIOD);
  ASSERT_EQ(QOR_OK, task.start().value);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  EXPECT_EQ(QOR_OK, task.triggerExit().value);
  EXPECT_EQ(QOR_OK, task.waitForExit().value);
  EXPECT_FALSE(task.isRunning());
  EXPECT_FALSE(task.isAlive());
}

TEST(SchedulerTask, CancelEndsAFunctionThatNeverReturns)
{
  ExpectCancelEnds([] { zelvar::base::LoopTimer::msleep(1); });
  ExpectCancelEnds([] {
    // The semaphore is never posted, so wait blocks until the task is cancelled.
    Semaphore never;
    never.init("never");
    never.wait();
  });
}

TEST(SchedulerTask, CancelEndsAFunctionAtACLibraryCancellationPoint)
{
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer cannot follow the unwinding that starts inside the C library (it keeps stale stack poison
  // and reports it later); the SDK's own waits clear it and are covered above.
  GTEST_SKIP() << "not supported by AddressSanitizer";
#endif
  ExpectCancelEnds([] { std::this_thread::sleep_for(1ms); });
}

TEST(SchedulerTask, DestroyingATaskEndsItsThread)
{
  // A started periodic task that was never triggered is destroyed here; reaching SUCCEED shows
  // destruction neither hangs nor crashes.
  auto task = std::make_unique<SchedulerTask>([] { return Ok(); }, PosixThread::Attr{"waits", 0, -1},
                                              SchedulerTask::PERIODIC);
  ASSERT_EQ(QOR_OK, task->start().value);
  ASSERT_TRUE(WaitFor([&] { return task->isRunning(); }));
  task.reset();
  SUCCEED();
}

TEST(SchedulerTask, TaskDestroyedByItsOwnFunctionFinishesThatRun)
{
  // The function lets go of the last reference to its own task, then still reads what it holds by value. A
  // periodic task's loop ends with that run, a non-periodic task's body returns.
  for (const auto type : {SchedulerTask::NO_PERIOD, SchedulerTask::PERIODIC}) {
    std::shared_ptr<SchedulerTask> holder;
    std::atomic<bool> go{false}, done{false};
    std::string seen;
    const std::string text(300, 'z');
    std::atomic<int> runs{0};
    // text is captured by value and the rest by reference; runs keeps a second trigger from
    // running the released task's body again.
    holder = std::make_shared<SchedulerTask>(
        [text, &holder, &go, &done, &seen, &runs] {
          if (++runs > 1) {
            return Ok();  // later triggers never reach a released task
          }
          WaitFor([&] { return go.load(); });  // the test's own calls on the task have returned
          holder.reset();
          seen = text;
          done = true;  // the last thing that touches the test's state
          return Ok();
        },
        PosixThread::Attr{"self-release", 0, -1}, type);
    // The test calls the task through a raw pointer, so holder is the only owner and the
    // function's reset drops the last reference.
    SchedulerTask* raw = holder.get();
    if (type == SchedulerTask::PERIODIC) {
      ASSERT_EQ(QOR_OK, raw->start().value);
      ASSERT_TRUE(WaitFor([&] { return raw->isRunning(); }));
      raw->trigger(_Clock_CurrentTime());
    } else {
      ASSERT_EQ(QOR_OK, raw->start().value);
    }
    go = true;
    // done is set after seen, so once it is true the test can compare the copied text and the run
    // count.
    ASSERT_TRUE(WaitFor([&] { return done.load(); })) << type;
    EXPECT_EQ(text, seen) << type;
    EXPECT_EQ(1, runs.load()) << type;
  }
}

}  // namespace
