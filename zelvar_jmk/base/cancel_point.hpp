// Cancellation of the SDK's threads (zelvar::scheduler::PosixThread).
//
// The SDK's own waits (semaphore waits, loop sleeps) end cooperatively: a cancel request wakes them and they
// report it, so the scheduler's loops return normally. Only a task function (user code) that is still running
// when the request comes is ended by the platform's thread cancellation, which acts at the C library's
// cancellation points inside that function (and at the SDK's waits it calls); everywhere else the threads run
// with cancellation disabled, so it never unwinds through the SDK's bookkeeping or console output.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
#include <mutex>


namespace zelvar {
namespace base {
namespace detail {

// A wait that a cancel request must wake: wake(arg) makes the waiter look at the request again.
struct CancelWaitSlot
{
  void (*wake)(void* arg);
  void* arg;
};

// Cancel state of one SDK thread, owned by its PosixThread.
class CancelState
{
public:
  // Clears a previous request (a new thread starts).
  void reset();
  // From another thread: marks the request, then wakes a sleep or a registered wait of the thread.
  void markRequested() { m_requested.store(true); }
  void wake();
  bool requested() const { return m_requested.load(); }

  // On the thread itself: sleeps until deadline; false when woken by a cancel request.
  bool sleepUntil(std::chrono::steady_clock::time_point deadline);
  // On the thread itself: a wait on another condition registers here so that a request wakes it. Register
  // before locking the wait's mutex, unregister after releasing it.
  void registerWait(CancelWaitSlot* slot);

  // The thread is inside a task function (user code) right now.
  std::atomic<bool> m_inUserCode{false};

private:
  std::atomic<bool> m_requested{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  CancelWaitSlot* m_slot{nullptr};
};

// The cancel state of the calling thread; null on threads that are not SDK threads.
CancelState* CurrentCancelState();
void SetCurrentCancelState(CancelState* state);

// Set on an SDK thread whose own code destroyed the thread object it runs for (a task dropping the last reference
// to itself): the code still running on that thread must not touch the object any more.
bool OwnerReleased();
void MarkOwnerReleased();

// True when the calling SDK thread has been asked to end.
inline bool CancelRequested()
{
  const CancelState* s = CurrentCancelState();
  return s != nullptr && s->requested();
}

// Acts on the platform cancellation where the calling code has it enabled (inside user code of an SDK thread
// that is being cancelled): the thread ends here.
void TestCancel();

// Opens the platform cancellation for a task function: a pending or later cancel ends the thread inside it.
class CancelPoint
{
public:
  CancelPoint()
  {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &m_old);
    pthread_testcancel();
  }
  ~CancelPoint()
  {
    int ignored = 0;
    pthread_setcancelstate(m_old, &ignored);
  }
  CancelPoint(const CancelPoint&) = delete;
  CancelPoint& operator=(const CancelPoint&) = delete;

private:
  int m_old{PTHREAD_CANCEL_ENABLE};
};

// Closes the platform cancellation for a stretch of code (the SDK's waits and loops).
class NoCancel
{
public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
  ~NoCancel()
  {
    int ignored = 0;
    pthread_setcancelstate(m_old, &ignored);
  }
  NoCancel(const NoCancel&) = delete;
  NoCancel& operator=(const NoCancel&) = delete;

private:
  int m_old{PTHREAD_CANCEL_DISABLE};
};

// Calls fn() and returns its result. An exception thrown by fn is handed to on_error(text) and its result
// returned instead, so a failing function never ends the process; the unwinding of a thread cancellation passes
// through untouched. (UBSan flags the binding of the cancellation's unwind object, which has no C++ object
// behind it, hence the attribute.)
template <typename Fn, typename OnError>
__attribute__((no_sanitize("undefined"))) auto CallGuarded(Fn&& fn, OnError&& on_error) -> decltype(fn())
{
  try {
    return fn();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return on_error(e.what());
  } catch (...) {
    return on_error("unknown exception");
  }
}

}  // namespace detail
}  // namespace base
}  // namespace zelvar
