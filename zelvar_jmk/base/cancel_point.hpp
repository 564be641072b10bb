// Cancellation points of the SDK's threads. Threads of zelvar::scheduler::PosixThread run with cancellation
// disabled, so a cancel never unwinds through bookkeeping or console output; only the waits that may block for
// long (semaphore waits, loop sleeps, the task function) open a window in which a pending cancel takes effect.
#pragma once

#include <pthread.h>

namespace zelvar {
namespace base {
namespace detail {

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

// Closes the cancellation window for a stretch of bookkeeping inside a cancellable function.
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

}  // namespace detail
}  // namespace base
}  // namespace zelvar

#include <cxxabi.h>

#include <exception>
#include <utility>

namespace zelvar {
namespace base {
namespace detail {

// Calls fn() and returns its result. An exception thrown by fn is handed to on_error(text) and its result
// returned instead, so a failing function never ends the process; the unwinding of a thread cancellation passes
// through untouched. (UBSan flags the binding of the cancellation's unwind
// object, which has no C++ object behind it, hence the attribute.)
template <typename Fn, typename OnError>
__attribute__((no_sanitize("undefined"))) auto CallGuarded(Fn&& fn, OnError&& on_error)
    -> decltype(fn())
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
