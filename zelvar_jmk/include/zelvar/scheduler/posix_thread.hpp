// A thread with a name, a real-time priority and a processor, running a body that returns a status.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace base {
namespace detail {
class CancelState;
}  // namespace detail
}  // namespace base

namespace scheduler {

class PosixThread
{
public:
  struct Attr
  {
    std::string name;
    // SCHED_FIFO priority 1 to 99; 0 or less runs at normal priority.
    std::int32_t priority{1};
    // Processor to pin the thread to; -1 for any.
    std::int32_t cpu{-1};
  };

  explicit PosixThread(const Attr& attr);
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;
  // Ends (cancel, join) a thread still attached to this object. Destroyed by its own body (the last owner let go
  // on the thread itself), it lets the thread run on detached: the body finishes without touching the object.
  virtual ~PosixThread();

  // Starts a new thread running body. Priority and processor are applied where the system allows them;
  // otherwise the thread runs at normal priority after one warning. Fault, at once, when the previous thread of
  // this object is still running, or when no thread could be started.
  QorSt create(std::function<QorSt()> body);
  // Waits until the thread has ended. OK for a thread that was never created or is already joined; Fault when
  // called from the thread itself.
  QorSt join();
  // Makes the thread end: the SDK's waits (Semaphore::wait, LoopTimer sleeps) return at once and report it, and
  // a body (or task function) that is user code is also ended at its next cancellation point of the C library.
  // OK for a thread that was never created or has ended; Fault when called from the thread itself.
  QorSt cancel();

  // The object whose thread is the calling thread; null on other threads.
  static const PosixThread* current();

  const Attr& attr() const { return m_attr; }
  // True between create and the end of the body (or a cancel taking effect).
  bool isAlive() const { return m_alive.load(); }

protected:
  Attr m_attr;
  std::function<QorSt()> m_body;
  // Set by a subclass whose body ends by itself when its waits report a cancel (the scheduler's tasks): the body
  // then runs without the C library's cancellation, which it opens only around the user code it calls.
  bool m_cooperativeBody{false};

private:
  static void* StartRoutine(void* self);
  void applyAttributes();

  std::unique_ptr<base::detail::CancelState> m_cancel;
  pthread_t m_thread{};
  bool m_joinable{false};
  std::atomic<bool> m_alive{false};
};

}  // namespace scheduler
}  // namespace zelvar
