#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/scheduler/qor_scheduler.hpp"

namespace {

using namespace zelvar::scheduler;
using namespace std::chrono_literals;

template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = 5000ms)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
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

// Counts its runs and remembers the trigger time of its last run.
struct Probe
{
  std::atomic<int> runs{0};
  std::atomic<double> trigger{0.0};
  std::shared_ptr<SchedulerTask> task;
  // Set by Hold once addTask has returned; a task may run before that.
  std::atomic<SchedulerTask*> self{nullptr};

  std::function<QorSt()> fn()
  {
    return [this] {
      // The task reads its own statistics on its own thread.
      SchedulerTask* t = self.load();
      trigger = t != nullptr ? t->latencyStat().m_triggerTime.load() : 0.0;
      ++runs;
      return Ok();
    };
  }

  void Hold(std::shared_ptr<SchedulerTask> t)
  {
    task = std::move(t);
    self = task.get();
  }
};

const QorScheduler::Attr kQuietTimer{0, -1};  // normal priority, any processor

template <typename Fn>
std::string CaptureOut(Fn fn)
{
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

TEST(QorScheduler, BeforeInit)
{
  QorScheduler sched;
  std::string out = CaptureOut([&] { EXPECT_EQ(QOR_FAULT, sched.init(0).value); });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] Period cannot be 0"));
  EXPECT_FALSE(sched.isInitialized());
  EXPECT_EQ(nullptr, sched.getTimer());

  out = CaptureOut([&] { EXPECT_EQ(QOR_FAULT, sched.start().value); });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] Scheduler not initialized"));
  EXPECT_EQ(QOR_OK, sched.stop().value);
  EXPECT_EQ(QOR_OK, sched.join().value);
  EXPECT_EQ(QOR_OK, sched.uninit().value);

  // No interval yet: a period cannot be turned into ticks.
  EXPECT_THROW(sched.addTask([] { return Ok(); }, "p", 10), std::logic_error);
  // Nothing to ask for statistics yet, but the warning still comes.
  out = CaptureOut([&] { sched.printStatistics(); });
  EXPECT_NE(std::string::npos, out.find("Scheduler not started yet"));
  sched.preAllocateMem(1 << 20);

  // Empty functions are refused by every variant.
  EXPECT_THROW(sched.addTask(std::function<QorSt()>(), "e"), std::invalid_argument);
  EXPECT_THROW(sched.addTask(std::function<QorSt()>(), PosixThread::Attr{"e", 0, -1}), std::invalid_argument);
  EXPECT_THROW(sched.addTask(std::function<QorSt()>(), "e", 10), std::invalid_argument);
  EXPECT_THROW(sched.addTask(std::function<void()>(), "e", 10, 0, -1), std::invalid_argument);

  // Non-periodic tasks run at once in any state; equal names are fine among them.
  Probe a, b;
  auto ta = sched.addTask(a.fn(), PosixThread::Attr{"same", 0, -1});
  auto tb = sched.addTask(b.fn(), PosixThread::Attr{"same", 0, -1});
  ASSERT_TRUE(WaitFor([&] { return a.runs.load() == 1 && b.runs.load() == 1; }));
  EXPECT_EQ(SchedulerTask::NO_PERIOD, ta->type());
}

// The timer thread of this process named "Timer": its policy, priority and allowed processors.
struct ThreadInfo
{
  bool found = false;
  int policy = -1;
  int priority = -1;
  std::vector<int> cpus;
};

ThreadInfo FindTimerThread()
{
  ThreadInfo info;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return info;
  }
  while (dirent* e = readdir(dir)) {
    const std::string tid = e->d_name;
    if (tid == "." || tid == "..") {
      continue;
    }
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "Timer") {
      continue;
    }
    const pid_t id = static_cast<pid_t>(std::stoi(tid));
    info.found = true;
    info.policy = sched_getscheduler(id);
    sched_param p{};
    sched_getparam(id, &p);
    info.priority = p.sched_priority;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(id, sizeof(set), &set);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) {
        info.cpus.push_back(c);
      }
    }
  }
  closedir(dir);
  return info;
}

// The output without the timer's "fell behind" lines, which a loaded machine may add at any tick.
std::string WithoutCatchUpLines(const std::string& out)
{
  std::string kept;
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(begin, end - begin);
    if (line.find("[InternalTimer] Schedule fell behind: ") == std::string::npos) {
      kept += line;
    }
    begin = end;
  }
  return kept;
}

TEST(QorScheduler, TriggerPatternWithInterval10)
{
  QorScheduler sched;
  std::string out = WithoutCatchUpLines(CaptureOut([&] { ASSERT_EQ(QOR_OK, sched.init(10).value); }));
  EXPECT_TRUE(sched.isInitialized());
  EXPECT_FALSE(sched.isStarted());
  const ThreadInfo timer = FindTimerThread();
  ASSERT_TRUE(timer.found);
  if (out.empty()) {  // allowed: priority 48 on processor 1
    EXPECT_EQ(SCHED_FIFO, timer.policy);
    EXPECT_EQ(48, timer.priority);
    EXPECT_EQ(std::vector<int>{1}, timer.cpus);
  } else {  // refused: one warning, normal priority
    EXPECT_NE(std::string::npos, out.find("[PosixThread] Thread [Timer] runs without")) << out;
  }

  // A second init without uninit is refused and leaves the running tick source alone.
  const auto tick_source = sched.getTimer();
  out = CaptureOut([&] { EXPECT_EQ(QOR_FAULT, sched.init(kQuietTimer, 20).value); });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] Scheduler already initialized"));
  EXPECT_EQ(tick_source, sched.getTimer());
  EXPECT_TRUE(tick_source->isRunning());

  try {
    sched.addTask([] { return Ok(); }, "fast", 5);
    ADD_FAILURE() << "period below the interval accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("[zelvar::Scheduler] addTask: Task interval should be greater than scheduler interval [10 ms]",
                 e.what());
  }

  Probe p10, p30, p25, once;
  std::atomic<int> v20{0};
  p10.Hold(sched.addTask(p10.fn(), PosixThread::Attr{"p10", 0, -1}, 10));
  p30.Hold(sched.addTask(p30.fn(), PosixThread::Attr{"p30", 0, -1}, 30));
  out = CaptureOut([&] { p25.Hold(sched.addTask(p25.fn(), PosixThread::Attr{"p25", 0, -1}, 25)); });
  EXPECT_NE(std::string::npos,
            out.find("[zelvar::Scheduler] Period should be N times of scheduler period, the input period 25 ms is "
                     "considered as 20 ms"))
      << out;
  auto tv = sched.addTask([&v20] { ++v20; }, "v20", 20, 0, -1);
  EXPECT_EQ(0, tv->attr().priority);
  once.Hold(sched.addTask(once.fn(), PosixThread::Attr{"once", 0, -1}));
  try {
    sched.addTask(p10.fn(), PosixThread::Attr{"once", 0, -1}, 10);
    ADD_FAILURE() << "duplicate name accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("[zelvar::Scheduler] addTask: Task with the same name [once] already exists", e.what());
  }

  // Not started: periodic tasks wait for start. Start their threads directly and drive the ticks by hand (the
  // timer thread runs but is disabled), so that the pattern is exact.
  for (auto* p : {&p10, &p30, &p25}) {
    ASSERT_EQ(QOR_OK, p->task->start().value);
  }
  ASSERT_EQ(QOR_OK, tv->start().value);
  const struct {
    Probe* probe;
    int every;
  } pattern[] = {{&p10, 1}, {&p30, 3}, {&p25, 2}};
  for (int tick = 1; tick <= 12; ++tick) {
    ASSERT_EQ(QOR_OK, sched.triggerTasks().value);
    for (const auto& p : pattern) {
      ASSERT_TRUE(WaitFor([&] { return p.probe->runs.load() == tick / p.every; }))
          << p.probe->task->attr().name << " at tick " << tick << ": " << p.probe->runs.load();
    }
    ASSERT_TRUE(WaitFor([&] { return v20.load() == tick / 2; }));
    if (tick % 6 == 0) {
      // Every task triggered in one tick gets the same trigger time.
      EXPECT_EQ(p10.trigger.load(), p30.trigger.load());
      EXPECT_EQ(p10.trigger.load(), p25.trigger.load());
    }
  }
  // A task without a period runs once, on its own thread as soon as it is added, and is never triggered.
  EXPECT_TRUE(WaitFor([&] { return once.runs.load() >= 1; }));
  EXPECT_EQ(1, once.runs.load());

  out = CaptureOut([&] { sched.printStatistics(); });
  EXPECT_NE(std::string::npos, out.find("Scheduler not started yet"));

  ASSERT_EQ(QOR_OK, sched.uninit().value);
  EXPECT_FALSE(sched.isInitialized());
  EXPECT_FALSE(sched.isStarted());
  EXPECT_FALSE(sched.getTimer()->isRunning());
  EXPECT_GE(sched.getTimer()->count(), 12u);  // the disabled timer thread kept recording its ticks
  EXPECT_EQ(1, p10.task.use_count());  // the list released its reference
  out = CaptureOut([&] { EXPECT_EQ(QOR_FAULT, sched.start().value); });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] Scheduler not initialized"));
}

TEST(QorScheduler, ExternalTicksStartStopAndJoin)
{
  QorScheduler sched;
  ASSERT_EQ(QOR_OK, sched.init(kQuietTimer).value);
  auto timer = sched.getTimer();
  ASSERT_NE(nullptr, timer);
  EXPECT_EQ("ExternalTimer", timer->name());

  Probe p5, before;
  p5.Hold(sched.addTask(p5.fn(), PosixThread::Attr{"p5", 0, -1}, 5));  // every fifth signal
  before.Hold(sched.addTask(before.fn(), PosixThread::Attr{"before", 0, -1}));
  ASSERT_TRUE(WaitFor([&] { return before.runs.load() == 1 && !before.task->isAlive(); }));
  EXPECT_FALSE(p5.task->isRunning());  // periodic: waits for start

  timer->onTimerSignal();  // not started: ticks disabled
  ASSERT_EQ(QOR_OK, sched.start().value);
  EXPECT_TRUE(sched.isStarted());
  EXPECT_TRUE(p5.task->isRunning());
  ASSERT_TRUE(WaitFor([&] { return before.runs.load() == 2; }));  // its function had returned: it runs again

  for (int tick = 1; tick <= 20; ++tick) {
    timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return p5.runs.load() == tick / 5; })) << tick;
  }

  // Added while started: starts at once, first trigger two ticks later.
  Probe late;
  late.Hold(sched.addTask(late.fn(), PosixThread::Attr{"late", 0, -1}, 2));
  ASSERT_TRUE(WaitFor([&] { return late.task->isRunning(); }));
  timer->onTimerSignal();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(0, late.runs.load());
  timer->onTimerSignal();
  ASSERT_TRUE(WaitFor([&] { return late.runs.load() == 1; }));

  // join blocks while the ticks are enabled and returns once stop disables them.
  auto joined = std::async(std::launch::async, [&] { return sched.join().value; });
  EXPECT_EQ(std::future_status::timeout, joined.wait_for(50ms));
  ASSERT_EQ(QOR_OK, sched.stop().value);
  ASSERT_EQ(std::future_status::ready, joined.wait_for(5s));
  EXPECT_EQ(QOR_OK, joined.get());
  EXPECT_FALSE(sched.isStarted());
  EXPECT_FALSE(timer->isRunning());
  EXPECT_FALSE(p5.task->isRunning());
  EXPECT_EQ(SchedulerTask::TASK_EXIT_REQUESTED, p5.task->state());
  EXPECT_EQ(4u, p5.task->latencyStat().count());

  const int runs = p5.runs.load();
  for (int i = 0; i < 10; ++i) {
    timer->onTimerSignal();  // disabled
  }
  EXPECT_EQ(runs, p5.runs.load());
  EXPECT_EQ(QOR_OK, sched.stop().value);
  EXPECT_EQ(QOR_OK, sched.join().value);
  EXPECT_EQ(QOR_OK, sched.uninit().value);
}

// Runs fn on a non-periodic task of sched that nobody else holds (the list has the only reference) and returns
// what fn returned. The task keeps its state to itself: start() runs a returned non-periodic task once more, and
// that second run must find nothing of this call.
int OnOwnTask(QorScheduler& sched, const std::string& name, std::function<int()> fn)
{
  struct Call
  {
    std::function<int()> fn;
    std::atomic<bool> listed{false}, done{false}, ran{false};
    std::atomic<int> code{0};
  };
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  sched.addTask(
      [call] {
        if (call->ran.exchange(true)) {
          return Ok();
        }
        WaitFor([&] { return call->listed.load(); });  // addTask lists the task after starting it
        call->code = call->fn();
        call->fn = nullptr;  // what it refers to may go once this call has returned
        call->done = true;
        return Ok();
      },
      PosixThread::Attr{name, 0, -1});
  call->listed = true;
  EXPECT_TRUE(WaitFor([&] { return call->done.load(); })) << name;
  return call->code.load();
}

TEST(QorScheduler, StopAndUninitFromItsOwnTaskAreRefusedAndChangeNothing)
{
  QorScheduler sched;
  ASSERT_EQ(QOR_OK, sched.init(kQuietTimer).value);
  auto timer = sched.getTimer();
  Probe p1;
  p1.Hold(sched.addTask(p1.fn(), PosixThread::Attr{"p1", 0, -1}, 1));

  // Initialised, not started: uninit from a task would release the task under its own feet.
  std::string out = CaptureOut([&] {
    EXPECT_EQ(QOR_FAULT, OnOwnTask(sched, "uninit-idle", [&] { return sched.uninit().value; }));
  });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] uninit cannot be called from a task of this scheduler"))
      << out;
  EXPECT_TRUE(sched.isInitialized());
  EXPECT_EQ(QOR_OK, OnOwnTask(sched, "stop-idle", [&] { return sched.stop().value; }));  // nothing to stop

  ASSERT_EQ(QOR_OK, sched.start().value);
  // Started: neither ends anything, neither the other tasks nor the ticks, however often it is asked.
  out = CaptureOut([&] {
    EXPECT_EQ(QOR_FAULT, OnOwnTask(sched, "stopper", [&] {
                int worst = sched.stop().value;
                worst = std::max(worst, sched.stop().value);
                return std::max(worst, sched.uninit().value);
              }));
  });
  EXPECT_NE(std::string::npos, out.find("[zelvar::Scheduler] stop cannot be called from a task of this scheduler"))
      << out;
  EXPECT_TRUE(sched.isStarted());
  EXPECT_TRUE(sched.isInitialized());
  EXPECT_TRUE(timer->isRunning());
  EXPECT_TRUE(p1.task->isRunning());
  for (int tick = 1; tick <= 3; ++tick) {
    timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return p1.runs.load() == tick; })) << tick;
  }

  EXPECT_EQ(QOR_OK, sched.stop().value);
  EXPECT_FALSE(sched.isStarted());
  EXPECT_FALSE(p1.task->isRunning());
  EXPECT_EQ(QOR_OK, sched.stop().value);
  EXPECT_EQ(QOR_OK, sched.uninit().value);
}

TEST(QorScheduler, DestroyedByItsOwnTask)
{
  auto sched = std::make_unique<QorScheduler>();
  ASSERT_EQ(QOR_OK, sched->init(kQuietTimer, 1).value);  // internal ticks: a timer thread to end
  std::atomic<bool> go{false}, done{false};
  const std::string text(300, 'q');
  std::string seen;
  sched->addTask(
      [text, &sched, &go, &done, &seen] {
        WaitFor([&] { return go.load(); });
        sched.reset();  // the list held the only reference to this task
        seen = text;
        done = true;
        return Ok();
      },
      PosixThread::Attr{"owner", 0, -1});
  go = true;
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_EQ(text, seen);
  EXPECT_FALSE(sched);
}

TEST(QorScheduler, InternalTicksDrivePeriodicTasksWhileTasksAreAdded)
{
  QorScheduler sched;
  ASSERT_EQ(QOR_OK, sched.init(kQuietTimer, 2).value);
  Probe p2, p6;
  p2.Hold(sched.addTask(p2.fn(), PosixThread::Attr{"p2", 0, -1}, 2));
  p6.Hold(sched.addTask(p6.fn(), PosixThread::Attr{"p6", 0, -1}, 6));
  ASSERT_EQ(QOR_OK, sched.start().value);
  EXPECT_TRUE(std::dynamic_pointer_cast<SchedulerTimerInternal>(sched.getTimer())->isEnabled());

  // Adding tasks while the tick walks the list.
  std::vector<std::unique_ptr<Probe>> extra;
  for (int i = 0; i < 20; ++i) {
    extra.push_back(std::make_unique<Probe>());
    extra.back()->Hold(
        sched.addTask(extra.back()->fn(), PosixThread::Attr{"extra" + std::to_string(i), 0, -1}, 2));
  }
  ASSERT_TRUE(WaitFor([&] { return p2.runs.load() >= 60; }));
  for (const auto& p : extra) {
    EXPECT_TRUE(WaitFor([&] { return p->runs.load() > 0; })) << p->task->attr().name;
  }
  const std::string out = CaptureOut([&] { sched.printStatistics(); });
  EXPECT_EQ(std::string::npos, out.find("Scheduler not started yet"));

  // join waits for the timer thread; uninit from another thread ends it.
  auto joined = std::async(std::launch::async, [&] { return sched.join().value; });
  EXPECT_EQ(std::future_status::timeout, joined.wait_for(20ms));
  ASSERT_EQ(QOR_OK, sched.uninit().value);
  ASSERT_EQ(std::future_status::ready, joined.wait_for(5s));
  EXPECT_EQ(QOR_OK, joined.get());

  // Every third tick for p6: counts agree within the ticks in flight when the tasks ended.
  const int r2 = p2.runs.load(), r6 = p6.runs.load();
  EXPECT_NEAR(r2 / 3.0, r6, 5.0) << r2 << " " << r6;
  // One latency sample per wake-up; the last wake-up may have met the stop before its function ran.
  EXPECT_GE(p2.task->latencyStat().count(), static_cast<std::uint64_t>(r2));
  EXPECT_LE(p2.task->latencyStat().count(), static_cast<std::uint64_t>(r2) + 1);
  EXPECT_GT(sched.getTimer()->count(), 0u);
}

TEST(QorScheduler, DestroyedWhileRunning)
{
  Probe p1, forever;
  {
    QorScheduler sched;
    ASSERT_EQ(QOR_OK, sched.init(kQuietTimer, 1).value);
    p1.Hold(sched.addTask(p1.fn(), PosixThread::Attr{"p1", 0, -1}, 1));
    sched.addTask(
        [&] {
          ++forever.runs;
          while (true) {
            zelvar::base::LoopTimer::msleep(1);
          }
          return Ok();
        },
        PosixThread::Attr{"forever", 0, -1});
    ASSERT_EQ(QOR_OK, sched.start().value);
    ASSERT_TRUE(WaitFor([&] { return p1.runs.load() > 10; }));
  }  // no uninit: the destructor ends the timer thread and the tasks
  EXPECT_FALSE(p1.task->isRunning());
  EXPECT_EQ(1, forever.runs.load());
}

}  // namespace
