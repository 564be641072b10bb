#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "rclcpp/executors/multi_threaded_executor.hpp"

namespace rclcpp
{
namespace executors
{

MultiThreadedExecutor::MultiThreadedExecutor(const rclcpp::ExecutorOptions & options, size_t number_of_threads,
  bool yield_before_execute, std::chrono::nanoseconds timeout)
: rclcpp::Executor(options),
  number_of_threads_(number_of_threads > 0 ? number_of_threads :
    std::max(std::thread::hardware_concurrency(), 2U)),
  yield_before_execute_(yield_before_execute),
  next_exec_timeout_(timeout)
{}

MultiThreadedExecutor::~MultiThreadedExecutor() = default;

void MultiThreadedExecutor::spin()
{
  SpinningGuard guard(*this, "spin() called while already spinning");
  std::vector<std::thread> threads;
  size_t thread_id = 0;
  for (; thread_id + 1 < number_of_threads_; ++thread_id) {
    threads.emplace_back([this, thread_id]() {run(thread_id);});
  }
  run(thread_id);
  for (auto & thread : threads) {
    thread.join();
  }
}

size_t MultiThreadedExecutor::get_number_of_threads() {return number_of_threads_;}

namespace
{

// Under ThreadSanitizer a signal (Ctrl-C) is held back until the thread it landed on makes its next intercepted
// call; a thread queued on the wait lock makes none until the waiting thread lets go, which may be never on an
// idle node. Such builds wait in slices, so that the lock changes hands and the signal gets through.
std::chrono::nanoseconds wait_slice(std::chrono::nanoseconds timeout)
{
#if defined(__SANITIZE_THREAD__)
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);
  return timeout < std::chrono::nanoseconds::zero() ? kSlice : std::min(timeout, kSlice);
#else
  return timeout;
#endif
}

}  // namespace

void MultiThreadedExecutor::run(size_t /*this_thread_number*/)
{
  while (rclcpp::ok(this->context_) && spinning.load()) {
    rclcpp::AnyExecutable any_exec;
    {
      std::lock_guard<std::mutex> wait_lock(wait_mutex_);
      if (!rclcpp::ok(this->context_) || !spinning.load()) {
        return;
      }
      if (!get_next_executable(any_exec, wait_slice(next_exec_timeout_))) {
        continue;
      }
    }
    if (yield_before_execute_) {
      std::this_thread::yield();
    }
    execute_any_executable(any_exec);
  }
}

}  // namespace executors
}  // namespace rclcpp
