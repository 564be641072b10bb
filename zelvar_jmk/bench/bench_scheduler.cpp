// Tick lateness at 1 kHz, side by side: a plain thread sleeping on an absolute clock_nanosleep schedule (the
// limit), the scheduler's internal tick timer, and the wake-up of scheduler tasks (1 and 50 tasks). Lateness is
// the time from a tick's deadline on the absolute schedule to the moment the code ran; counters in microseconds.
// Heap allocations during the measured ticks are counted process-wide (allocs_per_tick).
//
//   bench_scheduler [--ticks=N] [benchmark flags]     N ticks per run (default 3000, i.e. 3 s each)
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelvar/scheduler/qor_scheduler.hpp"
#include "zelvar_test/alloc_counter.hpp"

namespace {

using namespace zelvar::scheduler;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPeriodNs = 1000000;  // 1 kHz
constexpr int kWarmUp = 50;                 // first ticks left out of the statistics
int g_ticks = 3000;
double g_plainP99 = -1.0;  // the limit, for the other rows

// Same thread attributes as the scheduler's timer thread by default.
constexpr int kPriority = 48;
constexpr int kCpu = 1;

std::int64_t NowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void StartCounting()
{
  zelvar_test::StartAllocationCount();
}

std::uint64_t StopCounting()
{
  return zelvar_test::StopAllocationCount();
}

template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::seconds limit)
{
  const auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// p50, p99 and max of lateness samples in ns, reported in us.
void Report(benchmark::State& state, std::vector<std::int64_t> samples, const char* prefix, bool is_lateness)
{
  if (samples.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
    return static_cast<double>(samples[std::min(i, samples.size() - 1)]) / 1000.0;
  };
  const std::string p(prefix);
  state.counters[p + "p50_us"] = at(0.50);
  state.counters[p + "p99_us"] = at(0.99);
  state.counters[p + "max_us"] = static_cast<double>(samples.back()) / 1000.0;
  if (is_lateness && g_plainP99 >= 0.0) {
    state.counters["p99_over_plain_us"] = at(0.99) - g_plainP99;
  }
}

void ApplyRealtime()
{
  sched_param p{};
  p.sched_priority = kPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(kCpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// ---- the limit: a plain thread on an absolute clock_nanosleep schedule ----

void BM_PlainLoop(benchmark::State& state)
{
  std::vector<std::int64_t> late(static_cast<std::size_t>(g_ticks));
  for (auto _ : state) {
    std::thread t([&] {
      ApplyRealtime();
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::int64_t deadline = static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
      for (int i = 0; i < g_ticks; ++i) {
        deadline += kPeriodNs;
        timespec d{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) == EINTR) {
        }
        late[static_cast<std::size_t>(i)] = NowNs() - deadline;
      }
    });
    t.join();
  }
  std::vector<std::int64_t> kept(late.begin() + kWarmUp, late.end());
  Report(state, kept, "", true);
  std::sort(kept.begin(), kept.end());
  g_plainP99 = static_cast<double>(kept[static_cast<std::size_t>(std::ceil(0.99 * kept.size())) - 1]) / 1000.0;
}

// ---- the internal tick timer ----

void BM_InternalTimer(benchmark::State& state)
{
  std::vector<std::int64_t> late(static_cast<std::size_t>(g_ticks));
  std::atomic<int> n{0};
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    SchedulerTimerInternal* self = nullptr;
    SchedulerTimerInternal timer(
        "InternalTimer",
        [&] {
          const int i = n.load(std::memory_order_relaxed);
          if (i < g_ticks) {
            late[static_cast<std::size_t>(i)] = NowNs() - self->loopTimer().currentTime().time_since_epoch().count();
            n.store(i + 1, std::memory_order_release);
          }
          return _MakeQorState(QOR_OK);
        },
        PosixThread::Attr{"Timer", kPriority, kCpu}, 1);
    self = &timer;
    timer.init();
    WaitUntil([&] { return timer.isRunning(); }, std::chrono::seconds(5));
    StartCounting();
    timer.enable();
    if (!WaitUntil([&] { return n.load() >= g_ticks; }, std::chrono::seconds(g_ticks / 500 + 10))) {
      state.SkipWithError("timer did not tick");
    }
    allocations = StopCounting();
    timer.uninit();
  }
  Report(state, std::vector<std::int64_t>(late.begin() + kWarmUp, late.end()), "", true);
  state.counters["allocs_per_tick"] = static_cast<double>(allocations) / g_ticks;
}

// ---- scheduler tasks: deadline to task wake-up, and tick to task (trigger time to wake time) ----

struct TaskSamples
{
  std::vector<std::int64_t> wake_ns;
  std::vector<double> trigger_s;
  std::vector<double> latency_s;
  std::atomic<int> n{0};
  SchedulerTask* task = nullptr;
};

void BM_SchedulerTasks(benchmark::State& state)
{
  const int tasks = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<TaskSamples>> samples;
  std::uint64_t allocations = 0;
  int window_ticks = 0;
  std::int64_t last_deadline = 0;
  for (auto _ : state) {
    QorScheduler sched;
    if (sched.init(QorScheduler::Attr{kPriority, kCpu}, 1).value != QOR_OK) {
      state.SkipWithError("init failed");
      return;
    }
    for (int k = 0; k < tasks; ++k) {
      samples.push_back(std::make_unique<TaskSamples>());
      TaskSamples* s = samples.back().get();
      s->wake_ns.resize(static_cast<std::size_t>(g_ticks));
      s->trigger_s.resize(static_cast<std::size_t>(g_ticks));
      s->latency_s.resize(static_cast<std::size_t>(g_ticks));
      auto task = sched.addTask(
          [s] {
            const std::int64_t now = NowNs();
            const int i = s->n.load(std::memory_order_relaxed);
            if (i < g_ticks) {
              const auto& stat = s->task->latencyStat();  // own thread: safe to read
              s->wake_ns[static_cast<std::size_t>(i)] = now;
              s->trigger_s[static_cast<std::size_t>(i)] = stat.m_triggerTime.load();
              s->latency_s[static_cast<std::size_t>(i)] = stat.m_latency;
              s->n.store(i + 1, std::memory_order_release);
            }
            return _MakeQorState(QOR_OK);
          },
          "task" + std::to_string(k), 1);
      s->task = task.get();
    }
    if (sched.start().value != QOR_OK) {
      state.SkipWithError("start failed");
      return;
    }
    // Ticks are enabled at the end of start: count allocations over the ticks from here on.
    const int from = samples[0]->n.load();
    StartCounting();
    const bool done = WaitUntil(
        [&] {
          for (const auto& s : samples) {
            if (s->n.load() < g_ticks) {
              return false;
            }
          }
          return true;
        },
        std::chrono::seconds(g_ticks / 500 + 10));
    allocations = StopCounting();
    window_ticks = g_ticks - from;
    if (!done) {
      state.SkipWithError("tasks did not run");
    }
    sched.uninit();  // joins the timer thread: its schedule is safe to read afterwards
    auto timer = std::dynamic_pointer_cast<SchedulerTimerInternal>(sched.getTimer());
    last_deadline = timer->loopTimer().currentTime().time_since_epoch().count();
  }
  std::vector<std::int64_t> late, tick_to_task;
  late.reserve(samples.size() * static_cast<std::size_t>(g_ticks));
  for (const auto& s : samples) {
    for (int i = kWarmUp; i < g_ticks; ++i) {
      // The tick's deadline: the last grid point of the schedule not after the trigger time (which is read in
      // whole microseconds, hence the 999 ns).
      const auto trig_ns = static_cast<std::int64_t>(s->trigger_s[static_cast<std::size_t>(i)] * 1e9);
      const std::int64_t behind = last_deadline - (trig_ns + 999);
      const std::int64_t m = behind <= 0 ? 0 : (behind + kPeriodNs - 1) / kPeriodNs;
      late.push_back(s->wake_ns[static_cast<std::size_t>(i)] - (last_deadline - m * kPeriodNs));
      tick_to_task.push_back(static_cast<std::int64_t>(s->latency_s[static_cast<std::size_t>(i)] * 1e9));
    }
  }
  Report(state, late, "", true);
  Report(state, tick_to_task, "tick_to_task_", false);
  state.counters["allocs_per_tick"] = window_ticks > 0 ? static_cast<double>(allocations) / window_ticks : 0.0;
}

BENCHMARK(BM_PlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InternalTimer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SchedulerTasks)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ticks=", 8) == 0) {
      g_ticks = std::max(kWarmUp + 10, std::atoi(argv[i] + 8));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
