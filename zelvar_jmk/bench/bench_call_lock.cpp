// The machine-wide lock of one remote call, as a call goes through it: take the lock (its record directory and
// record file looked up by path), note the request under way, and let go with nothing owed. The records live in a
// directory of the benchmark's own. No DDS; the lock names are those of the network namespace it runs in.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "call_lock.hpp"

namespace {

using zelvar::jmk_impl::CallLock;
using zelvar::jmk_impl::CallLocks;
using zelvar::middleware2::OwedSummary;
using zelvar::middleware2::ReplyOrigin;

void BM_CallLockCycle(benchmark::State& state)
{
  char base[] = "/tmp/zelvar_bench_call_lock_XXXXXX";
  if (mkdtemp(base) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  {
    CallLocks locks("zelvar_jmk/RPC/bench_call_lock", std::string(base) + "/locks");
    OwedSummary under_way;
    under_way.count = 1;
    under_way.until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t not_held = 0;
    for (auto _ : state) {
      CallLock lock = locks.Take(53, std::chrono::milliseconds(0));
      not_held += lock.state() == CallLock::State::kHeld ? 0 : 1;
      lock.Owe(under_way);
      lock.LetGo(ReplyOrigin{});
    }
    state.counters["not_held"] = static_cast<double>(not_held);
  }
  (void)!std::system(("rm -rf '" + std::string(base) + "'").c_str());
}

BENCHMARK(BM_CallLockCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
