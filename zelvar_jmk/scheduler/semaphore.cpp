#include "zelvar/scheduler/semaphore.hpp"

#include <cerrno>

#include "base/cancel_point.hpp"

namespace zelvar {
namespace scheduler {

Semaphore::Semaphore() = default;

Semaphore::~Semaphore()
{
  if (m_initialized) {
    sem_destroy(&m_sem);
  }
}

QorSt Semaphore::init(const std::string& name)
{
  if (m_initialized) {
    return _MakeQorState(QOR_FAULT);
  }
  m_name = name;
  if (sem_init(&m_sem, 0, 0) != 0) {
    return _MakeQorState(QOR_FAULT);
  }
  m_initialized = true;
  return _MakeQorState(QOR_OK);
}

QorSt Semaphore::post()
{
  if (!m_initialized || sem_post(&m_sem) != 0) {
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

QorSt Semaphore::wait()
{
  if (!m_initialized) {
    return _MakeQorState(QOR_FAULT);
  }
  base::detail::CancelPoint cancel_point;
  while (sem_wait(&m_sem) != 0) {
    if (errno != EINTR) {
      return _MakeQorState(QOR_FAULT);
    }
  }
  return _MakeQorState(QOR_OK);
}

}  // namespace scheduler
}  // namespace zelvar
