#include "base/cancel_point.hpp"

#include <sched.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zelvar {
namespace base {
namespace detail {

namespace {
thread_local CancelState* t_state = nullptr;
thread_local bool t_ownerReleased = false;
}  // namespace

bool OwnerReleased()
{
  return t_ownerReleased;
}

void MarkOwnerReleased()
{
  t_ownerReleased = true;
}

CancelState* CurrentCancelState()
{
  return t_state;
}

void SetCurrentCancelState(CancelState* state)
{
  t_state = state;
}

namespace {

bool CancelEnabled()
{
  int old = 0;
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  pthread_setcancelstate(old, &ignored);
  return old == PTHREAD_CANCEL_ENABLE;
}

}  // namespace

void TestCancel()
{
  const CancelState* state = CurrentCancelState();
  if (state != nullptr && state->requested() && state->m_inUserCode.load() && CancelEnabled()) {
    // User code being cancelled: the canceller marks the request first and sends the platform cancellation right
    // after, so it is here or about to come. Take it here rather than return into user code.
#if defined(__SANITIZE_ADDRESS__)
    // The cancellation unwinds the stack without the sanitizer's knowledge; clear the shadow of the frames it is
    // about to pop, as a throw would.
    __asan_handle_no_return();
#endif
    for (int i = 0; i < 100000; ++i) {
      pthread_testcancel();
      sched_yield();
    }
  }
  pthread_testcancel();
}

void CancelState::reset()
{
  m_requested.store(false);
  m_inUserCode.store(false);
}

void CancelState::wake()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cv.notify_all();
  if (m_slot != nullptr) {
    // Under this mutex the waiter cannot unregister (and end) its wait meanwhile.
    m_slot->wake(m_slot->arg);
  }
}

bool CancelState::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
  std::unique_lock<std::mutex> lock(m_mutex);
  return !m_cv.wait_until(lock, deadline, [this] { return m_requested.load(); });
}

void CancelState::registerWait(CancelWaitSlot* slot)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_slot = slot;
}

}  // namespace detail
}  // namespace base
}  // namespace zelvar
