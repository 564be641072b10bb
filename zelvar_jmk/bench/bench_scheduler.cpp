// Tick lateness and task wake-up at 1 kHz, side by side: a plain thread sleeping on an absolute clock_nanosleep
// schedule (the limit of a tick), the scheduler's internal tick timer, the physical floor of a wake-up (a thread on
// that schedule posting a POSIX semaphore to 1 or 50 waiting threads of the same priority), and the wake-up of
// scheduler tasks (1 and 50 tasks). The floor and the tasks run twice: at normal priority (SCHED_OTHER) and at the
// real-time priority of the scheduler's timer (SCHED_FIFO 48; needs root, otherwise that row is skipped).
// Lateness is the time from a tick's deadline on the absolute schedule to the moment the code ran; handoff is the
// time from the post (or the scheduler's trigger time) to the wake-up; counters in microseconds. The task rows
// also give their p50 and p99 lateness over the floor's of the same policy and task count (x_raw_p50, x_raw_p99).
// Heap allocations during the measured ticks are counted process-wide (allocs_per_tick).
//
//   bench_scheduler [--ticks=N] [benchmark flags]     N ticks per run (default 3000, i.e. 3 s each)
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_point.hpp"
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

// Policies of the floor and task rows.
enum Policy : int { kNormal = 0, kFifo = 1 };
int PriorityOf(int policy)
{
  return policy == kFifo ? kPriority : 0;
}
const char* PolicyLabel(int policy)
{
  return policy == kFifo ? "SCHED_FIFO 48" : "SCHED_OTHER";
}

// The floor's lateness percentiles (us) per (waiters, policy), for the task rows.
std::map<std::pair<int, int>, std::pair<double, double>> g_floor;

bool RealtimeAllowed()
{
  static const bool allowed = [] {
    bool ok = false;
    std::thread t([&] {
      sched_param p{};
      p.sched_priority = kPriority;
      ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    t.join();
    return ok;
  }();
  return allowed;
}

// Priority (SCHED_FIFO above 0, else SCHED_OTHER) and processor (-1: any) of the calling thread.
void ApplyPolicy(int priority, int cpu)
{
  sched_param p{};
  p.sched_priority = priority;
  pthread_setschedparam(pthread_self(), priority > 0 ? SCHED_FIFO : SCHED_OTHER, &p);
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  }
}

std::pair<double, double> Percentiles(std::vector<std::int64_t> samples)
{
  if (samples.empty()) {
    return {0.0, 0.0};
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
    return static_cast<double>(samples[std::min(i, samples.size() - 1)]) / 1000.0;
  };
  return {at(0.50), at(0.99)};
}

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

// ---- the floor: a POSIX semaphore (futex) post from a thread on the tick schedule to waiting threads ----

void BM_RawWakeup(benchmark::State& state)
{
  const int waiters = static_cast<int>(state.range(0));
  const int policy = static_cast<int>(state.range(1));
  state.SetLabel(PolicyLabel(policy));
  if (policy == kFifo && !RealtimeAllowed()) {
    state.SkipWithError("SCHED_FIFO not allowed");
    return;
  }
  const int priority = PriorityOf(policy);
  struct Waiter
  {
    sem_t sem;
    std::vector<std::int64_t> posted, woke;
    std::atomic<bool> ready{false};
  };
  std::vector<std::unique_ptr<Waiter>> ws;
  for (int k = 0; k < waiters; ++k) {
    ws.push_back(std::make_unique<Waiter>());
    sem_init(&ws.back()->sem, 0, 0);
    ws.back()->posted.resize(static_cast<std::size_t>(g_ticks));
    ws.back()->woke.resize(static_cast<std::size_t>(g_ticks));
  }
  std::vector<std::int64_t> deadlines(static_cast<std::size_t>(g_ticks));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& w : ws) {
      threads.emplace_back([&w, priority] {
        ApplyPolicy(priority, -1);  // like a task: any processor
        w->ready = true;
        for (int i = 0; i < g_ticks; ++i) {
          while (sem_wait(&w->sem) != 0) {
          }
          w->woke[static_cast<std::size_t>(i)] = NowNs();
        }
      });
    }
    for (auto& w : ws) {
      WaitUntil([&] { return w->ready.load(); }, std::chrono::seconds(5));
    }
    std::thread ticker([&] {
      ApplyPolicy(priority, kCpu);  // like the timer thread
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::int64_t deadline = static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
      for (int i = 0; i < g_ticks; ++i) {
        deadline += kPeriodNs;
        timespec d{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr) == EINTR) {
        }
        deadlines[static_cast<std::size_t>(i)] = deadline;
        for (auto& w : ws) {
          w->posted[static_cast<std::size_t>(i)] = NowNs();
          sem_post(&w->sem);
        }
      }
    });
    ticker.join();
    for (auto& t : threads) {
      t.join();
    }
  }
  std::vector<std::int64_t> late, handoff;
  for (const auto& w : ws) {
    for (int i = kWarmUp; i < g_ticks; ++i) {
      const auto k = static_cast<std::size_t>(i);
      late.push_back(w->woke[k] - deadlines[k]);
      handoff.push_back(w->woke[k] - w->posted[k]);
    }
    sem_destroy(&w->sem);
  }
  g_floor[{waiters, policy}] = Percentiles(late);
  Report(state, late, "", false);
  Report(state, handoff, "handoff_", false);
}

// ---- the hand-off alone: ping-pong between two threads, POSIX semaphores against the scheduler's ----

template <class Sem>
struct PingPong;

template <>
struct PingPong<sem_t>
{
  sem_t a, b;
  PingPong()
  {
    sem_init(&a, 0, 0);
    sem_init(&b, 0, 0);
  }
  ~PingPong()
  {
    sem_destroy(&a);
    sem_destroy(&b);
  }
  void PostA() { sem_post(&a); }
  void WaitA() { while (sem_wait(&a) != 0) {} }
  void PostB() { sem_post(&b); }
  void WaitB() { while (sem_wait(&b) != 0) {} }
  void OnPartner() {}
};

// Both threads carry a cancel state, as the scheduler's threads do, so that the waits take the same path.
template <>
struct PingPong<Semaphore>
{
  Semaphore a, b;
  zelvar::base::detail::CancelState main_state, partner_state;
  PingPong()
  {
    a.init("a");
    b.init("b");
    zelvar::base::detail::SetCurrentCancelState(&main_state);
  }
  ~PingPong() { zelvar::base::detail::SetCurrentCancelState(nullptr); }
  void OnPartner() { zelvar::base::detail::SetCurrentCancelState(&partner_state); }
  void PostA() { a.post(); }
  void WaitA() { a.wait(); }
  void PostB() { b.post(); }
  void WaitB() { b.wait(); }
};

// One round trip: post to the other thread, wait for its answer. Both threads at normal priority.
template <class Sem>
void BM_HandoffPingPong(benchmark::State& state)
{
  PingPong<Sem> pp;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    pp.OnPartner();
    while (true) {
      pp.WaitA();
      if (stop.load()) {
        return;
      }
      pp.PostB();
    }
  });
  for (auto _ : state) {
    pp.PostA();
    pp.WaitB();
  }
  stop = true;
  pp.PostA();
  partner.join();
  state.SetLabel("round trip");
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
  const int policy = static_cast<int>(state.range(1));
  state.SetLabel(PolicyLabel(policy));
  if (policy == kFifo && !RealtimeAllowed()) {
    state.SkipWithError("SCHED_FIFO not allowed");
    return;
  }
  const int priority = PriorityOf(policy);
  std::vector<std::unique_ptr<TaskSamples>> samples;
  std::uint64_t allocations = 0;
  int window_ticks = 0;
  std::int64_t last_deadline = 0;
  for (auto _ : state) {
    QorScheduler sched;
    if (sched.init(QorScheduler::Attr{priority, kCpu}, 1).value != QOR_OK) {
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
          PosixThread::Attr{"task" + std::to_string(k), priority, -1}, 1);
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
  std::vector<std::int64_t> late, tick_to_task, first_task, last_task;
  late.reserve(samples.size() * static_cast<std::size_t>(g_ticks));
  for (const auto& s : samples) {
    // The tick posts the tasks in list order: the last one's hand-off includes the posts before it.
    for (int i = kWarmUp; i < g_ticks; ++i) {
      const auto h = static_cast<std::int64_t>(s->latency_s[static_cast<std::size_t>(i)] * 1e9);
      if (s.get() == samples.front().get()) {
        first_task.push_back(h);
      }
      if (s.get() == samples.back().get()) {
        last_task.push_back(h);
      }
    }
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
  Report(state, late, "", false);
  Report(state, tick_to_task, "handoff_", false);
  if (tasks > 1) {
    state.counters["handoff_first_p50_us"] = Percentiles(first_task).first;
    state.counters["handoff_last_p50_us"] = Percentiles(last_task).first;
  }
  const auto floor = g_floor.find({tasks, policy});
  if (floor != g_floor.end() && floor->second.first > 0.0 && floor->second.second > 0.0) {
    const auto own = Percentiles(late);
    state.counters["x_raw_p50"] = own.first / floor->second.first;
    state.counters["x_raw_p99"] = own.second / floor->second.second;
  }
  state.counters["allocs_per_tick"] = window_ticks > 0 ? static_cast<double>(allocations) / window_ticks : 0.0;
}

BENCHMARK(BM_PlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InternalTimer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandoffPingPong, sem_t)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HandoffPingPong, Semaphore)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Floor first: the task rows compare against it.
BENCHMARK(BM_RawWakeup)
    ->ArgsProduct({{1, 50}, {kNormal, kFifo}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SchedulerTasks)
    ->ArgsProduct({{1, 50}, {kNormal, kFifo}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
