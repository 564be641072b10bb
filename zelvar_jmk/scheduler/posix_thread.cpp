#include "zelvar/scheduler/posix_thread.hpp"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/cancel_point.hpp"
#include "zelvar/base/log.hpp"

namespace zelvar {
namespace scheduler {

namespace {

// Marks the thread as ended when its start routine leaves, also by cancellation, unless the object is gone.
class AliveGuard
{
public:
  explicit AliveGuard(std::atomic<bool>& alive) : m_alive(alive) {}
  ~AliveGuard()
  {
    if (!base::detail::OwnerReleased()) {
      m_alive.store(false);
    }
  }

private:
  std::atomic<bool>& m_alive;
};

// The PosixThread whose body runs on this thread, if any: lets join and cancel recognise a call from the thread
// itself without reading the handle that the creating thread writes.
thread_local const PosixThread* t_current = nullptr;

}  // namespace

PosixThread::PosixThread(const Attr& attr) : m_attr(attr), m_cancel(std::make_unique<base::detail::CancelState>())
{
}

PosixThread::~PosixThread()
{
  if (t_current == this) {
    // Released by its own body: nobody can join the thread, and what still runs on it must not use this object
    // (its body and cancel state included) any more.
    pthread_detach(pthread_self());
    base::detail::SetCurrentCancelState(nullptr);
    base::detail::MarkOwnerReleased();
    t_current = nullptr;
  } else if (m_joinable) {
    cancel();
    join();
  }
}

QorSt PosixThread::create(std::function<QorSt()> body)
{
  if (!body) {
    base::log::error("[PosixThread] Thread [{}] has no body", m_attr.name);
    return _MakeQorState(QOR_FAULT);
  }
  // One thread per object at a time: a running one is refused at once; one whose body has returned is only
  // finishing, so joining it does not wait.
  if (m_joinable && m_alive.load()) {
    base::log::error("[PosixThread] Thread [{}] is still running", m_attr.name);
    return _MakeQorState(QOR_FAULT);
  }
  if (m_joinable) {
    const QorSt st = join();
    if (st.value > 299999) {
      return st;
    }
  }
  m_body = std::move(body);
  m_cancel->reset();
  m_alive.store(true);
  const int rc = pthread_create(&m_thread, nullptr, &PosixThread::StartRoutine, this);
  if (rc != 0) {
    m_alive.store(false);
    base::log::error("[PosixThread] Failed to create thread [{}]: {}", m_attr.name, std::strerror(rc));
    return _MakeQorState(QOR_FAULT);
  }
  m_joinable = true;
  return _MakeQorState(QOR_OK);
}

const PosixThread* PosixThread::current()
{
  return t_current;
}

QorSt PosixThread::join()
{
  if (t_current == this) {
    return _MakeQorState(QOR_FAULT);  // a thread cannot wait for its own end
  }
  if (!m_joinable) {
    return _MakeQorState(QOR_OK);
  }
  if (pthread_join(m_thread, nullptr) != 0) {
    return _MakeQorState(QOR_FAULT);
  }
  m_joinable = false;
  return _MakeQorState(QOR_OK);
}

QorSt PosixThread::cancel()
{
  if (t_current == this) {
    return _MakeQorState(QOR_FAULT);  // cancelling itself would unwind the caller
  }
  if (!m_joinable || !m_alive.load()) {
    return _MakeQorState(QOR_OK);
  }
  // Mark first, then look at where the thread is: a thread that enters user code after this sees the mark and
  // does not start it, one that is inside it is cancelled there.
  m_cancel->markRequested();
  int rc = 0;
  if (m_cancel->m_inUserCode.load()) {
    // User code may never reach one of the SDK's waits: end it at a cancellation point of the C library.
    rc = pthread_cancel(m_thread);
  }
  // Wake a wait of the SDK, after the cancellation is pending, so that a wait inside user code ends the thread.
  m_cancel->wake();
  if (rc != 0 && rc != ESRCH) {
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

void PosixThread::applyAttributes()
{
  if (!m_attr.name.empty()) {
    pthread_setname_np(pthread_self(), m_attr.name.substr(0, 15).c_str());  // the kernel keeps 15 characters
  }
  std::string refused;
  if (m_attr.priority > 0) {
    sched_param param{};
    param.sched_priority = m_attr.priority;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc != 0) {
      refused += "real-time priority " + std::to_string(m_attr.priority) + " (" + std::strerror(rc) + ")";
    }
  }
  if (m_attr.priority <= 0 || !refused.empty()) {
    // Normal priority, also when the creating thread is a real-time one.
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  }
  if (m_attr.cpu >= 0) {
    int rc = EINVAL;
    if (m_attr.cpu < CPU_SETSIZE) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(m_attr.cpu, &set);
      rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    if (rc != 0) {
      refused += std::string(refused.empty() ? "" : " and ") + "processor " + std::to_string(m_attr.cpu) + " (" +
                 std::strerror(rc) + ")";
    }
  }
  if (!refused.empty()) {
    base::log::warn("[PosixThread] Thread [{}] runs without {}: refused by the system; it runs at normal "
                    "priority or on any processor instead",
                    m_attr.name, refused);
  }
}

void* PosixThread::StartRoutine(void* arg)
{
  auto* self = static_cast<PosixThread*>(arg);
  t_current = self;
  base::detail::CancelState* cancel = self->m_cancel.get();
  base::detail::SetCurrentCancelState(cancel);
  AliveGuard alive(self->m_alive);
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  self->applyAttributes();
  // The body belongs to this thread from now on: the object may be destroyed by the body itself, which must not
  // pull the function it runs from under it.
  const std::function<QorSt()> body = std::move(self->m_body);
  auto on_error = [self](const char* what) {
    if (base::detail::OwnerReleased()) {
      base::log::error("[PosixThread] Thread ended by an exception: {}", what);
    } else {
      base::log::error("[PosixThread] Thread [{}] ended by an exception: {}", self->m_attr.name, what);
    }
    return _MakeQorState(QOR_FAULT);
  };
  if (self->m_cooperativeBody) {
    base::detail::CallGuarded(body, on_error);
  } else {
    cancel->m_inUserCode.store(true);
    if (!cancel->requested()) {
      base::detail::CallGuarded(
          [&body] {
            base::detail::CancelPoint cancel_point;
            return body();
          },
          on_error);
    }
    if (!base::detail::OwnerReleased()) {
      cancel->m_inUserCode.store(false);
    }
  }
  return nullptr;
}

}  // namespace scheduler
}  // namespace zelvar
