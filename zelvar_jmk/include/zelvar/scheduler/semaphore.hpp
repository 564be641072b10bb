// Counting semaphore with a name. On a PosixThread a wait also ends when the thread is cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace scheduler {

class Semaphore
{
public:
  Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Makes the semaphore usable with count 0. The name labels it; it is private to this process (two semaphores
  // of the same name are still distinct).
  QorSt init(const std::string& name);
  // Releases one waiter, or is counted for the next wait.
  QorSt post();
  // Returns after a post. Fault when the semaphore was never initialised or the waiting thread is cancelled.
  QorSt wait();

  const std::string& name() const { return m_name; }

private:
  static void WakeForCancel(void* self);

  // A futex semaphore: m_seq changes with every post and every cancel wake-up, so a waiter that read it before
  // looking at the count and the cancel request sleeps only while nothing of either has changed.
  std::atomic<std::uint32_t> m_count{0};
  std::atomic<std::uint32_t> m_seq{0};
  std::atomic<std::uint32_t> m_waiters{0};
  bool m_initialized{false};
  std::string m_name;
};

}  // namespace scheduler
}  // namespace zelvar
