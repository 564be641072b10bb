#include "zelvar/scheduler/semaphore.hpp"

#include "base/cancel_point.hpp"

namespace zelvar {
namespace scheduler {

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
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
  }
  m_cv.notify_one();
  return _MakeQorState(QOR_OK);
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
    base::detail::CancelWaitSlot slot{m_mutex, m_cv};
    if (cancel != nullptr) {
      cancel->registerWait(&slot);
    }
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [&] { return m_count > 0 || (cancel != nullptr && cancel->requested()); });
      cancelled = cancel != nullptr && cancel->requested();
      if (!cancelled) {
        --m_count;
      }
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
