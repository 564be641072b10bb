// Memory the client's event list holds and the time of one event_log() copy, after a robot reported 1000, the
// list's bound, or three times the bound of events with texts of a real event's length. Reported as counters:
// events kept, heap bytes held by the list (glibc's count of bytes in use) and the copy's time in milliseconds.
// Past the bound the heap stays where it was at the bound, however many events came.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_list.hpp"

namespace {

using zelvar::jmk::RobotEvent;
using zelvar::jmk_impl::EventList;

std::uint64_t HeapInUse() { return mallinfo2().uordblks; }

RobotEvent EventOfRealLength(int id)
{
  RobotEvent event;
  event.level = 3;
  event.id = id;
  event.description = "Joint 4 torque sensor reading out of range (" + std::to_string(id) + ")";
  event.consequences = "The robot has stopped and its brakes are engaged; motion commands are refused until the "
                       "fault is cleared.";
  event.probable_causes = "A collision, a payload heavier than configured, or a loose sensor cable on joint 4.";
  event.recommended_actions = "Check the workspace and the payload settings, then clear the fault. Contact "
                              "service if the fault comes back.";
  event.time = std::chrono::system_clock::now();
  return event;
}

void BM_EventList(benchmark::State& state)
{
  const auto reported = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::uint64_t before = HeapInUse();
    auto list = std::make_unique<EventList>();
    for (int id = 0; id < reported; ++id) {
      list->Append(EventOfRealLength(id));
    }
    const std::uint64_t held = HeapInUse() - before;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<RobotEvent> copy = list->Copy();
    const double copy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(copy.data());
    state.counters["events_kept"] = static_cast<double>(copy.size());
    state.counters["heap_held_MB"] = static_cast<double>(held) / 1e6;
    state.counters["copy_ms"] = copy_ms;
  }
}

BENCHMARK(BM_EventList)
    ->Arg(1000)
    ->Arg(static_cast<int64_t>(EventList::kMaxEvents))
    ->Arg(3 * static_cast<int64_t>(EventList::kMaxEvents))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
