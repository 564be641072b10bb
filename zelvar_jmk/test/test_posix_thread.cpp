/*
 * Exercises PosixThread, which runs a QorSt-returning body on a new POSIX thread named and
 * scheduled from its Attr of name, priority and processor, together with Semaphore, which the
 * bodies use to block and be woken. Each call returns a QorSt whose value is compared with QOR_OK
 * or QOR_FAULT. Problems such as an empty body, refused attributes, a thread still running or an
 * exception in the body are printed to stdout, which the tests capture and search. The order
 * exercised is create, then join or cancel. Join and cancel also succeed on a thread that was
 * never created or has already ended, and a new create is accepted only after the previous body
 * has ended.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "zelvar/base/time_utils.hpp"
#include "zelvar/scheduler/posix_thread.hpp"
#include "zelvar/scheduler/semaphore.hpp"

namespace {

using namespace zelvar::scheduler;
using namespace std::chrono_literals;

// Polls cond for up to 5 s.
template <typename Cond>
bool WaitFor(Cond cond)
{
  // The 5 s bound turns a thread that never reaches the condition into a failed assertion instead
  // of a hung test; polling is every 1 ms.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PosixThread, RunsBodyWithNameAndJoins)
{
  PosixThread thread(PosixThread::Attr{"worker-with-a-long-name", 0, -1});
  std::string name;
  int policy = -1;
  // The body reads its own name and policy from inside the new thread, so it sees what create
  // applied.
  ASSERT_EQ(QOR_OK, thread.create([&] {
                               char buf[32] = {};
                               pthread_getname_np(pthread_self(), buf, sizeof(buf));
                               name = buf;
                               sched_param p{};
                               pthread_getschedparam(pthread_self(), &policy, &p);
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  EXPECT_EQ("worker-with-a-l", name);  // the kernel keeps 15 characters
  EXPECT_EQ(SCHED_OTHER, policy);      // priority 0: normal scheduling
  EXPECT_FALSE(thread.isAlive());
  EXPECT_EQ(QOR_OK, thread.join().value);    // already joined
  EXPECT_EQ(QOR_OK, thread.cancel().value);  // already ended
}

TEST(PosixThread, NeverCreatedAndEmptyBody)
{
  PosixThread thread(PosixThread::Attr{"idle", 1, -1});
  // Cancel and join before any create both succeed.
  EXPECT_EQ(QOR_OK, thread.cancel().value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  testing::internal::CaptureStdout();
  // An empty std::function is refused at create, with a message on stdout.
  EXPECT_EQ(QOR_FAULT, thread.create(std::function<QorSt()>()).value);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("has no body"));
}

TEST(PosixThread, CancelEndsThreadWaitingOnSemaphoreOrSleeping)
{
  Semaphore sem;
  ASSERT_EQ(QOR_OK, sem.init("wake").value);
  std::atomic<int> woke{0};
  std::atomic<bool> after_loop{false};
  PosixThread waiter(PosixThread::Attr{"waiter", 0, -1});
  ASSERT_EQ(QOR_OK, waiter.create([&] {
                               // Each post lets one wait return QOR_OK; the loop would end only on
                               // a failing wait, which this test never produces.
                               while (sem.wait().value == QOR_OK) {
                                 ++woke;
                               }
                               after_loop = true;
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  EXPECT_EQ(QOR_OK, sem.post().value);
  EXPECT_EQ(QOR_OK, sem.post().value);
  // Both posts are consumed before cancel, so cancel meets the thread blocked in its third wait.
  ASSERT_TRUE(WaitFor([&] { return woke.load() == 2; }));
  EXPECT_EQ(QOR_OK, waiter.cancel().value);
  EXPECT_EQ(QOR_OK, waiter.join().value);
  EXPECT_FALSE(after_loop.load());  // ended inside the wait, not by returning
  EXPECT_FALSE(waiter.isAlive());

  // A loop that never returns by itself, sleeping on an absolute schedule.
  std::atomic<int> ticks{0};
  PosixThread looper(PosixThread::Attr{"looper", 0, -1});
  // The body has no exit condition: only cancel can end it, and the test passes only if the join
  // afterwards returns.
  ASSERT_EQ(QOR_OK, looper.create([&] {
                               zelvar::base::LoopTimer timer;
                               timer.updateCurrentTime();
                               while (true) {
                                 timer.sleepInterval(1);
                                 ++ticks;
                               }
                               // Never reached; it gives the lambda the same QorSt return type as
                               // the other bodies.
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  // More than three ticks shows the loop is running when cancel is sent.
  ASSERT_TRUE(WaitFor([&] { return ticks.load() > 3; }));
  EXPECT_EQ(QOR_OK, looper.cancel().value);
  EXPECT_EQ(QOR_OK, looper.join().value);
}

TEST(PosixThread, SelfJoinAndSelfCancelFail)
{
  PosixThread thread(PosixThread::Attr{"self", 0, -1});
  std::atomic<int> join_code{0}, cancel_code{0};
  ASSERT_EQ(QOR_OK, thread.create([&] {
                               // Join and cancel called on the body's own thread each give
                               // QOR_FAULT. The body still returns normally, so the outer join
                               // succeeds.
                               join_code = thread.join().value;
                               cancel_code = thread.cancel().value;
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  EXPECT_EQ(QOR_FAULT, join_code.load());
  EXPECT_EQ(QOR_FAULT, cancel_code.load());
}

TEST(PosixThread, ExceptionInBodyIsReportedNotFatal)
{
  PosixThread thread(PosixThread::Attr{"thrower", 0, -1});
  testing::internal::CaptureStdout();
  // Create succeeds even though the body throws. The exception is caught on the thread and printed
  // with the thread's name and the exception's text.
  ASSERT_EQ(QOR_OK, thread.create([]() -> QorSt { throw std::runtime_error("boom"); }).value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[PosixThread] Thread [thrower] ended by an exception: boom")) << out;
}

TEST(PosixThread, RefusedAttributesGiveOneWarningAndTheThreadStillRuns)
{
  // Each case refuses the priority, the processor, or both.
  const struct {
    int priority;
    int cpu;
    const char* expected;
  } cases[] = {
      {150, -1, "real-time priority 150"},  // outside the real-time range
      {0, 4000, "processor 4000"},          // no such processor
      {150, 4000, "real-time priority 150 (Invalid argument) and processor 4000"},
  };
  for (const auto& c : cases) {
    PosixThread thread(PosixThread::Attr{"refused", c.priority, c.cpu});
    std::atomic<int> policy{-1};
    testing::internal::CaptureStdout();
    ASSERT_EQ(QOR_OK, thread.create([&] {
                                 int p = 0;
                                 sched_param sp{};
                                 pthread_getschedparam(pthread_self(), &p, &sp);
                                 policy = p;
                                 return _MakeQorState(QOR_OK);
                               })
                          .value);
    EXPECT_EQ(QOR_OK, thread.join().value);
    const std::string out = testing::internal::GetCapturedStdout();
    // Exactly one newline means one warning line per thread, even when two attributes fail.
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_NE(std::string::npos, out.find("[PosixThread] Thread [refused] runs without ")) << out;
    EXPECT_NE(std::string::npos, out.find(c.expected)) << out;
    // The refused priority leaves normal scheduling, yet the body still ran.
    EXPECT_EQ(SCHED_OTHER, policy.load());
  }
}

TEST(PosixThread, RealTimePriorityAndProcessorWhereAllowed)
{
  PosixThread thread(PosixThread::Attr{"rt", 10, 0});
  std::atomic<int> policy{-1}, priority{-1}, cpu{-1};
  testing::internal::CaptureStdout();
  ASSERT_EQ(QOR_OK, thread.create([&] {
                               int p = 0;
                               sched_param sp{};
                               pthread_getschedparam(pthread_self(), &p, &sp);
                               policy = p;
                               priority = sp.sched_priority;
                               cpu = sched_getcpu();
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  const std::string out = testing::internal::GetCapturedStdout();
  // Empty output means the attributes were applied: FIFO scheduling at priority 10, running on
  // processor 0.
  if (out.empty()) {
    EXPECT_EQ(SCHED_FIFO, policy.load());
    EXPECT_EQ(10, priority.load());
    EXPECT_EQ(0, cpu.load());
  } else {
    // Unprivileged: normal priority after one warning.
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ(SCHED_OTHER, policy.load());
  }
}

TEST(PosixThread, DestructorEndsARunningThread)
{
  // Declared outside the block so that it outlives the thread, which is still waiting on it when
  // the block ends.
  Semaphore sem;
  ASSERT_EQ(QOR_OK, sem.init("never").value);
  std::atomic<bool> started{false};
  {
    PosixThread thread(PosixThread::Attr{"orphan", 0, -1});
    ASSERT_EQ(QOR_OK, thread.create([&] {
                                 started = true;
                                 sem.wait();
                                 return _MakeQorState(QOR_OK);
                               })
                          .value);
    // Waits until the body has started, so the destructor meets a thread that is still running.
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  }
  // Reaching this line means the destructor returned even though the body was never released.
  SUCCEED();
}

TEST(PosixThread, CreateOnARunningThreadFailsAtOnceAndWorksAgainAfterItEnded)
{
  Semaphore release;
  ASSERT_EQ(QOR_OK, release.init("release").value);
  std::atomic<int> first{0}, second{0};
  PosixThread thread(PosixThread::Attr{"busy", 0, -1});
  ASSERT_EQ(QOR_OK, thread.create([&] {
                               ++first;
                               release.wait();
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  // The first body has started and keeps the thread busy in release.wait.
  ASSERT_TRUE(WaitFor([&] { return first.load() == 1; }));
  // Asked from another thread so that a create which waits for the running thread cannot hang the test.
  testing::internal::CaptureStdout();
  auto refused = std::async(std::launch::async, [&] {
    return thread.create([&] {
                   ++second;
                   return _MakeQorState(QOR_OK);
                 })
        .value;
  });
  // The 2 s cap tells a create that returned at once from one that waited for the running body.
  const bool returned = refused.wait_for(2s) == std::future_status::ready;
  release.post();  // lets a create that waited go on, whatever it returns
  // Taken only after the post, so a create that blocked can finish before get returns.
  const int code = refused.get();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(returned) << "create waited for the running thread";
  EXPECT_EQ(QOR_FAULT, code);
  EXPECT_NE(std::string::npos, out.find("[PosixThread] Thread [busy] is still running")) << out;
  EXPECT_EQ(QOR_OK, thread.join().value);
  // The refused body never ran.
  EXPECT_EQ(0, second.load());

  // Ended: the next create runs a new body.
  ASSERT_EQ(QOR_OK, thread.create([&] {
                               ++second;
                               return _MakeQorState(QOR_OK);
                             })
                        .value);
  EXPECT_EQ(QOR_OK, thread.join().value);
  EXPECT_EQ(1, second.load());
}

TEST(PosixThread, ObjectDestroyedByItsOwnBodyLetsTheBodyFinish)
{
  // The body holds a long text by value and reads it after the last owner has let go of the thread object.
  auto holder = std::make_unique<PosixThread>(PosixThread::Attr{"self-release", 0, -1});
  // Create is called through the raw pointer because the body resets holder, destroying the object
  // while the body runs.
  PosixThread* raw = holder.get();
  std::atomic<bool> go{false}, done{false};
  std::string seen;
  const std::string text(200, 'x');
  // text is captured by value, so it lives in the callable rather than in the test. The body reads
  // it after the object is destroyed, so the callable must outlive the object.
  ASSERT_EQ(QOR_OK, raw->create([text, &holder, &go, &done, &seen] {
                           // go holds the body until create has returned, so the reset cannot
                           // overlap create.
                           while (!go.load()) {
                             std::this_thread::sleep_for(1ms);
                           }
                           holder.reset();
                           seen = text;
                           done = true;  // the last thing that touches the test's state
                           return _MakeQorState(QOR_OK);
                         })
                        .value);
  go = true;
  // The test waits on done rather than calling join, since the object no longer exists.
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_EQ(text, seen);
}

TEST(Semaphore, CountsPostsAndRefusesUseBeforeInit)
{
  Semaphore idle;
  // Before init, post and wait fail instead of blocking.
  EXPECT_EQ(QOR_FAULT, idle.post().value);
  EXPECT_EQ(QOR_FAULT, idle.wait().value);

  Semaphore sem;
  ASSERT_EQ(QOR_OK, sem.init("same").value);
  EXPECT_EQ("same", sem.name());
  Semaphore other;
  // Sharing a name does not share a count: posts to sem never wake other.
  ASSERT_EQ(QOR_OK, other.init("same").value);  // same name, still its own semaphore
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QOR_OK, sem.post().value);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QOR_OK, sem.wait().value);  // counted posts: no blocking
  }
  std::atomic<bool> got{false};
  std::thread t([&] {
    other.wait();
    got = true;
  });
  // The 20 ms sleep gives t time to block; got still being false shows that sem's three posts did
  // not count for other.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got.load());
  other.post();
  t.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
