// A mutex for data that is held for a short copy only (the latest received samples): a thread that finds it taken
// tries again for a little while before it sleeps. The real-time caller then almost never sleeps in the kernel
// (no system call), and the reception thread, which waits the same way, almost never needs waking when the caller
// unlocks; a holder that is slow for longer is waited for as with a plain mutex.
#pragma once

#include <mutex>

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
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) {
        return;
      }
      Relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

private:
  // Some microseconds (a pause is tens of nanoseconds): several times the copy of a sample.
  static constexpr int kTries = 256;

  static void Relax()
  {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::mutex mutex_;
};

}  // namespace jmk_impl
}  // namespace zelvar
