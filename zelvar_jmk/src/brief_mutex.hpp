// A lock for data that is held for a short copy only (the latest received samples). A thread that finds it taken
// spins for a little while, then sleeps in short steps (a sleeper that wakes gets the processor back promptly,
// where a yield on a busy processor may wait for every other thread's turn): it never parks in the kernel on the
// lock word, so that unlocking never has a sleeper to wake. A real-time caller that only tries the lock (try_lock, and
// gives up when it is taken) therefore makes no system call for it, whoever else waits for the lock meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace zelvar {
namespace jmk_impl {

class BriefMutex
{
public:
  BriefMutex() = default;
  BriefMutex(const BriefMutex&) = delete;
  BriefMutex& operator=(const BriefMutex&) = delete;

  void lock()
  {
    for (int spins = 0;;) {
      if (try_lock()) {
        return;
      }
      if (spins < kSpins) {
        ++spins;
        Relax();
      } else {
        // A holder that is not running (preempted on a loaded machine): it gets the processor back, whatever the
        // priorities.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  }
  bool try_lock()
  {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

private:
  // Some microseconds (a pause is tens of nanoseconds): several times the copy of a sample.
  static constexpr int kSpins = 256;

  static void Relax()
  {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace jmk_impl
}  // namespace zelvar
