// Counting semaphore with a name. A wait is a cancellation point of PosixThread::cancel.
#pragma once

#include <semaphore.h>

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

  // Creates the semaphore with count 0. The name labels it; it is private to this process (two semaphores of
  // the same name are still distinct).
  QorSt init(const std::string& name);
  // Releases one waiter, or is counted for the next wait.
  QorSt post();
  // Returns after a post. Fault when the semaphore was never initialised.
  QorSt wait();

  const std::string& name() const { return m_name; }

private:
  sem_t m_sem{};
  bool m_initialized{false};
  std::string m_name;
};

}  // namespace scheduler
}  // namespace zelvar
