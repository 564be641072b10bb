/*
 * Runs task threads off one tick source. init makes an internal timer with a period in
 * milliseconds, or an external one whose ticks count as 1 ms each. Every tick calls triggerTasks,
 * which counts down each periodic entry and posts its task at zero. Non-periodic tasks start when
 * added; periodic ones start in start(), or at once if already started. The order is init,
 * addTask, start, then stop and uninit; m_tasksMutex guards the list, and stop and uninit are
 * refused from the scheduler's own tasks.
 */
#include "zelvar/scheduler/qor_scheduler.hpp"

#include <stdexcept>
#include <utility>

#include "zelvar/base/log.hpp"
#include "zelvar/base/time_utils.hpp"

namespace zelvar {
namespace scheduler {

namespace {

// Any status value above 299999 counts as a failure; everything else, OK included, counts as
// success.
bool Failed(const QorSt& st)
{
  return st.value > 299999;
}

void CheckFunction(bool empty)
{
  if (empty) {
    throw std::invalid_argument("[zelvar::Scheduler] addTask: Task function is empty");
  }
}

}  // namespace

QorScheduler::QorScheduler() = default;

QorScheduler::~QorScheduler()
{
  if (Failed(uninit()) && m_timer) {
    // Destroyed by one of its own tasks: the ticks end here; the other tasks end as the list lets go of them, and
    // the calling task's thread runs on until its function returns.
    m_timer->disable();
    m_timer->uninit();
  }
}

bool QorScheduler::refusedOnOwnTask(const char* operation) const
{
  // The PosixThread whose body runs on the calling thread; SchedulerTask derives from PosixThread,
  // so a task's own thread finds its object in the list.
  const PosixThread* current = PosixThread::current();
  if (current == nullptr) {
    return false;
  }
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    for (const auto& entry : m_tasks) {
      own = own || entry.task.get() == current;
    }
  }
  if (own) {
    // A task cannot end its own thread, and ending the others first would leave the scheduler half torn down.
    base::log::error("[zelvar::Scheduler] {} cannot be called from a task of this scheduler", operation);
  }
  return own;
}

QorSt QorScheduler::init(const Attr& attr, unsigned interval_ms)
{
  if (interval_ms == 0) {
    base::log::error("[zelvar::Scheduler] Period cannot be 0");
    return _MakeQorState(QOR_FAULT);
  }
  if (m_initialized.load()) {
    // Replacing a running tick source would leave its thread calling into the tasks of the old set-up.
    base::log::error("[zelvar::Scheduler] Scheduler already initialized, call uninit first");
    return _MakeQorState(QOR_FAULT);
  }
  // Set before the timer is built, so addTask can convert periods to ticks even if the timer then
  // fails to start.
  m_interval = interval_ms;
  m_attr = attr;
  // A tick source left by a failed init ends before it is released.
  if (m_timer) {
    m_timer->disable();
    m_timer->uninit();
  }
  m_timer = std::make_shared<SchedulerTimerInternal>(
      "InternalTimer", [this] { return triggerTasks(); }, PosixThread::Attr{"Timer", attr.priority, attr.cpu},
      interval_ms);
  const QorSt st = m_timer->init();
  if (Failed(st)) {
    return st;
  }
  base::LoopTimer::sleep(2);
  // Set only after the tick source has initialised, so a failed init can be retried.
  m_initialized.exchange(true);
  return _MakeQorState(QOR_OK);
}

QorSt QorScheduler::init(unsigned interval_ms)
{
  return init(Attr{48, 1}, interval_ms);
}

QorSt QorScheduler::init(const Attr& attr)
{
  if (m_initialized.load()) {
    base::log::error("[zelvar::Scheduler] Scheduler already initialized, call uninit first");
    return _MakeQorState(QOR_FAULT);
  }
  m_attr = attr;
  if (m_timer) {
    m_timer->disable();
    m_timer->uninit();
  }
  m_timer = std::make_shared<SchedulerTimerExternal>("ExternalTimer", [this] { return triggerTasks(); },
                                                     PosixThread::Attr{"Timer", attr.priority, attr.cpu});
  // Each external tick counts as 1 ms: a 10 ms period becomes a trigger every 10 ticks.
  m_interval = 1;
  const QorSt st = m_timer->init();
  if (Failed(st)) {
    return st;
  }
  base::LoopTimer::sleep(2);
  m_initialized.exchange(true);
  return _MakeQorState(QOR_OK);
}

bool QorScheduler::isInitialized() const
{
  return m_initialized.load();
}

bool QorScheduler::isStarted() const
{
  return m_started.load();
}

std::shared_ptr<SchedulerTask> QorScheduler::addTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr)
{
  CheckFunction(!fn);
  // Started at once, even before the scheduler starts; it runs its function once on its own thread
  // and is never triggered by ticks (reload 0).
  auto task = std::make_shared<SchedulerTask>(std::move(fn), attr, SchedulerTask::NO_PERIOD);
  if (task->start().value != QOR_OK) {
    throw std::runtime_error("[zelvar::Scheduler] Failed to start non-period task after adding it");
  }
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  m_tasks.push_back(TaskTriggerInfo{task, attr, 0, 0});
  return task;
}

std::shared_ptr<SchedulerTask> QorScheduler::addTask(std::function<QorSt()>&& fn, const std::string& name)
{
  // Priority 1 and cpu -1: applyAttributes asks for real-time FIFO priority 1 and pins the thread
  // to no processor.
  return addTask(std::move(fn), PosixThread::Attr{name, 1, -1});
}

std::shared_ptr<SchedulerTask> QorScheduler::addTask(std::function<QorSt()>&& fn, const PosixThread::Attr& attr,
                                                     unsigned period_ms)
{
  CheckFunction(!fn);
  if (m_interval == 0) {
    // No tick interval before init: a period cannot be expressed in ticks.
    throw std::logic_error("[zelvar::Scheduler] addTask: Scheduler not initialized");
  }
  // With a 4 ms tick, 10 ms gives q 2 and r 2, so the task runs every 2 ticks (8 ms) with a
  // warning; 3 ms is refused below.
  const std::uint32_t q = period_ms / m_interval;
  const std::uint32_t r = period_ms % m_interval;
  if (period_ms < m_interval) {
    throw std::invalid_argument(
        "[zelvar::Scheduler] addTask: Task interval should be greater than scheduler interval [" +
        std::to_string(m_interval) + " ms]");
  }
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    // Only entries already in the list are compared, non-periodic tasks included.
    for (const auto& entry : m_tasks) {
      if (entry.attr.name == attr.name) {
        throw std::invalid_argument("[zelvar::Scheduler] addTask: Task with the same name [" + attr.name +
                                    "] already exists");
      }
    }
  }
  if (r != 0) {
    base::log::warn(
        "[zelvar::Scheduler] Period should be N times of scheduler period, the input period {} ms is considered "
        "as {} ms",
        period_ms, q * m_interval);
  }
  auto task = std::make_shared<SchedulerTask>(std::move(fn), attr, SchedulerTask::PERIODIC);
  // When not yet started, start() launches this thread together with the others.
  if (m_started.load() && task->start().value != QOR_OK) {
    throw std::runtime_error("[zelvar::Scheduler] Failed to start periodic task after adding it");
  }
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  // countdown and reload both begin at q, so the first trigger comes q ticks after the task is
  // listed.
  m_tasks.push_back(TaskTriggerInfo{task, attr, q, q});
  return task;
}

std::shared_ptr<SchedulerTask> QorScheduler::addTask(std::function<QorSt()>&& fn, const std::string& name,
                                                     unsigned period_ms)
{
  return addTask(std::move(fn), PosixThread::Attr{name, 1, -1}, period_ms);
}

std::shared_ptr<SchedulerTask> QorScheduler::addTask(std::function<void()>&& fn, const std::string& name,
                                                     unsigned period_ms, int priority, int cpu)
{
  CheckFunction(!fn);
  // The wrapper always reports OK, so a periodic task built from a void function leaves its loop
  // only through a throw or stop.
  std::function<QorSt()> wrapped = [f = std::move(fn)]() {
    f();
    return _MakeQorState(QOR_OK);
  };
  return addTask(std::move(wrapped), PosixThread::Attr{name, priority, cpu}, period_ms);
}

QorSt QorScheduler::start()
{
  if (!m_initialized.load()) {
    base::log::error("[zelvar::Scheduler] Scheduler not initialized");
    return _MakeQorState(QOR_FAULT);
  }
  base::LoopTimer::sleep(1);
  // Copied under the lock and started outside it, since each start waits briefly for its thread.
  std::vector<std::shared_ptr<SchedulerTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    tasks.reserve(m_tasks.size());
    for (const auto& entry : m_tasks) {
      tasks.push_back(entry.task);
    }
  }
  for (const auto& task : tasks) {
    const QorSt st = task->start();
    if (Failed(st)) {
      return st;
    }
  }
  base::LoopTimer::sleep(1);
  // The tick source is enabled only after every task's thread has been started.
  const QorSt st = m_timer->enable();
  if (Failed(st)) {
    return st;
  }
  m_started.exchange(true);
  return _MakeQorState(QOR_OK);
}

QorSt QorScheduler::triggerTasks()
{
  const double now = base::_Clock_CurrentTime();
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  for (auto& entry : m_tasks) {
    if (entry.task->type() != SchedulerTask::PERIODIC) {
      continue;
    }
    // With reload 3, ticks take the countdown to 2, then 1, then 0: the task triggers on the third
    // tick, and the countdown is reset to 3.
    if (--entry.countdown > 0) {
      continue;
    }
    entry.countdown = entry.reload;
    // One time value is taken per tick and shared by every task triggered on it; a failed trigger
    // ends this pass, so later entries are not counted down on this tick.
    const QorSt st = entry.task->trigger(now);
    if (Failed(st)) {
      return st;
    }
  }
  return _MakeQorState(QOR_OK);
}

QorSt QorScheduler::stop()
{
  if (!m_started.load()) {
    return _MakeQorState(QOR_OK);
  }
  if (refusedOnOwnTask("stop")) {
    return _MakeQorState(QOR_FAULT);
  }
  // Of two concurrent stops, only the one that clears the flag goes on.
  if (!m_started.exchange(false)) {
    return _MakeQorState(QOR_OK);
  }
  // Work on a copy: joining threads must not hold up the tick, which needs the list lock.
  std::vector<std::shared_ptr<SchedulerTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    tasks.reserve(m_tasks.size());
    for (const auto& entry : m_tasks) {
      tasks.push_back(entry.task);
    }
  }
  for (const auto& task : tasks) {
    if (task->type() == SchedulerTask::PERIODIC) {
      // periodicTask loops only while its state is TASK_RUNNING; this marks it for exit before the
      // cancel wakes it.
      task->setState(SchedulerTask::TASK_EXIT_REQUESTED);
    }
    // triggerExit cancels the thread and wakes its wait; waitForExit then joins it.
    QorSt st = task->triggerExit();
    if (!Failed(st)) {
      st = task->waitForExit();
    }
    if (Failed(st)) {
      // Not stopped: a later stop must try again rather than report success.
      m_started.exchange(true);
      return st;
    }
  }
  if (m_timer && m_timer->isRunning()) {
    return m_timer->disable();
  }
  return _MakeQorState(QOR_OK);
}

QorSt QorScheduler::join()
{
  if (!m_started.load()) {
    return _MakeQorState(QOR_OK);
  }
  while (m_timer && m_timer->isRunning()) {
    // Polls every m_interval milliseconds (1 ms after an external init) until the tick source no
    // longer runs.
    base::LoopTimer::usleep(m_interval * 1000U);
  }
  return _MakeQorState(QOR_OK);
}

QorSt QorScheduler::uninit()
{
  if (!m_initialized.load()) {
    return _MakeQorState(QOR_OK);
  }
  if (refusedOnOwnTask("uninit")) {
    return _MakeQorState(QOR_FAULT);
  }
  // The tick source ends first, so no tick posts to tasks while stop joins them.
  if (m_timer) {
    QorSt st = m_timer->disable();
    if (Failed(st)) {
      return st;
    }
    st = m_timer->uninit();
    if (Failed(st)) {
      return st;
    }
  }
  const QorSt st = stop();
  if (Failed(st)) {
    return st;
  }
  std::vector<TaskTriggerInfo> released;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    released.swap(m_tasks);
  }
  // Tasks the caller no longer holds end their threads here, outside the lock.
  released.clear();
  // Cleared last, so a failed uninit leaves the scheduler initialised and uninit can be called
  // again.
  m_initialized.exchange(false);
  return _MakeQorState(QOR_OK);
}

void QorScheduler::printStatistics() const
{
  if (!m_started.load()) {
    base::log::warn("Scheduler not started yet");
  }
  if (m_timer) {
    m_timer->printStatistics("");
  }
}

void QorScheduler::preAllocateMem(std::size_t /*size*/) {}

}  // namespace scheduler
}  // namespace zelvar
