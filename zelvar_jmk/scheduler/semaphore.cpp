#include "zelvar/scheduler/semaphore.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "base/cancel_point.hpp"

namespace zelvar {
namespace scheduler {

namespace {

// The futex word is the atomic's own storage (a lock-free 32-bit atomic has the layout of the integer).
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "futex word");

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
  // Returns at once when the word no longer holds expected; EINTR and spurious returns are looked at again.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count)
{
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

Semaphore::Semaphore() = default;

Semaphore::~Semaphore() = default;

QorSt Semaphore::init(const std::string& name)
{
  if (m_initialized) {
    return _MakeQorState(QOR_FAULT);
  }
  m_name = name;
  m_initialized = true;
  return _MakeQorState(QOR_OK);
}

QorSt Semaphore::post()
{
  if (!m_initialized) {
    return _MakeQorState(QOR_FAULT);
  }
  m_count.fetch_add(1);
  m_seq.fetch_add(1);
  // A waiter that registers after this load has read the new sequence or sees the count: it does not sleep.
  if (m_waiters.load() > 0) {
    FutexWake(m_seq, 1);
  }
  return _MakeQorState(QOR_OK);
}

void Semaphore::WakeForCancel(void* self)
{
  auto* sem = static_cast<Semaphore*>(self);
  sem->m_seq.fetch_add(1);
  FutexWake(sem->m_seq, INT_MAX);
}

QorSt Semaphore::wait()
{
  if (!m_initialized) {
    return _MakeQorState(QOR_FAULT);
  }
  base::detail::CancelState* cancel = base::detail::CurrentCancelState();
  bool cancelled = false;
  {
    base::detail::NoCancel no_cancel;
    base::detail::CancelWaitSlot slot{&Semaphore::WakeForCancel, this};
    if (cancel != nullptr) {
      cancel->registerWait(&slot);
    }
    while (true) {
      // A cancel request wins over a pending post: the thread is ending.
      if (cancel != nullptr && cancel->requested()) {
        cancelled = true;
        break;
      }
      std::uint32_t count = m_count.load();
      bool taken = false;
      while (count > 0 && !taken) {
        taken = m_count.compare_exchange_weak(count, count - 1);
      }
      if (taken) {
        break;
      }
      const std::uint32_t seq = m_seq.load();
      if (m_count.load() > 0 || (cancel != nullptr && cancel->requested())) {
        continue;
      }
      m_waiters.fetch_add(1);
      FutexWait(m_seq, seq);
      m_waiters.fetch_sub(1);
    }
    if (cancel != nullptr) {
      cancel->registerWait(nullptr);
    }
  }
  if (cancelled) {
    base::detail::TestCancel();  // inside a task function: the thread ends here
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

}  // namespace scheduler
}  // namespace zelvar
