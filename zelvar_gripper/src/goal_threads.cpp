/*
 * Runs each goal body on its own std::thread, paired with a shared flag that a guard sets when the
 * body returns. Start reaps the finished threads under the mutex before adding a new one.
 * StopAndJoin sets stopping_ under the same lock, so no thread is added afterwards.
 */
#include "zelvar_gripper/goal_threads.hpp"

#include <utility>

namespace zelvar_gripper
{

GoalThreads::~GoalThreads() {StopAndJoin();}

bool GoalThreads::Start(std::function<void()> body)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_.load()) {
    return false;
  }
  // Threads whose flag is set have returned, so joining them here does not block.
  for (auto it = threads_.begin(); it != threads_.end(); ) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Entry{std::thread([body = std::move(body), done]() {
      struct MarkDone
      {
        std::atomic<bool> & flag;
        ~MarkDone() {flag.store(true);}
      } mark{*done};
      body();
    }), done});
  return true;
}

void GoalThreads::StopAndJoin()
{
  std::list<Entry> joining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
    // The threads are taken out under the lock and joined outside it.
    joining.swap(threads_);
  }
  for (auto & entry : joining) {
    if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
}

size_t GoalThreads::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

}  // namespace zelvar_gripper
