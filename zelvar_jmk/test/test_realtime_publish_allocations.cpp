// A real-time publish (motion commands, heartbeat) must not touch the heap once the writer has warmed up: the
// control loop calls it every cycle. Counts the allocations the publishing thread makes through a replaced global
// operator new while a matched reader receives the samples. Intra-process delivery is off, so that, as with the
// robot, samples go through the transport and the reader's own work does not run on the publishing thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_test/dds_test_types.hpp"
#include "zelvar_test/dds_wait.hpp"
#include "zelvar_test/wire_samples.hpp"

namespace {
// Per-thread flag and count, so only the publishing thread's allocations are counted while other
// threads allocate freely.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t size)
{
  if (t_counting) {
    ++t_allocations;
  }
  // malloc(0) may return null, so zero-size requests ask for one byte and null means only failure.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align)
{
  if (t_counting) {
    ++t_allocations;
  }
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc needs a size that is a multiple of the alignment: 40 bytes at alignment 32
  // becomes (40 + 31) / 32 * 32 = 64.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) {
    return p;
  }
  throw std::bad_alloc();
}
}  // namespace

// These replacements send plain, array, nothrow and aligned new through the counters; the deletes
// return memory with free, which matches both malloc and aligned_alloc.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Delegates to the nothrow single-object form, which turns bad_alloc into a null return.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using zelvar::middleware2::FastDDSPublisher;
using zelvar::middleware2::FastDDSSubscriber;
using zelvar::middleware2::RealtimeUdpNode;

// Allocations made by this thread while `body` runs.
template <typename Body>
long CountAllocations(Body body)
{
  // Reset before enabling and disabled after, so warm-up and earlier bodies do not add to the
  // count.
  t_allocations = 0;
  t_counting = true;
  body();
  t_counting = false;
  return t_allocations;
}

template <typename T>
void ExpectNoAllocationAfterWarmUp(bool synchronous, typename T::type sample,
                                   void (*advance)(typename T::type&))
{
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  // Set before the nodes exist, so both participants are created under it.
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  RealtimeUdpNode robot("alloc_robot", 10, {});
  RealtimeUdpNode client("alloc_client", 10, {});
  std::atomic<int> received{0};
  typename T::type record;
  // The subscriber is on the robot node and the publisher on the client node, with the same topic
  // name.
  auto sub = std::make_shared<FastDDSSubscriber<T>>(robot.participant, "alloc", [&] { ++received; }, &record, 1);
  sub->InitializeRealtimeSocketProfile();
  FastDDSPublisher<T> pub(client.participant, "alloc");
  pub.InitializeRealtimeSocketProfile(synchronous);
  // Writing only after matching makes the warm-up writes reach a reader.
  ASSERT_TRUE(zelvar_test::WaitMatched(pub.writer(), sub->reader()));

  // The 300 warm-up writes let the writer set up whatever it allocates on first use before
  // counting starts.
  for (int i = 0; i < 300; ++i) {
    advance(sample);
    ASSERT_TRUE(pub.writer()->write(&sample));
  }
  // At least one delivery shows the path works, so a zero count later is meaningful.
  ASSERT_TRUE(zelvar_test::WaitUntil([&] { return received.load() > 0; }));
  const long allocations = CountAllocations([&] {
    for (int i = 0; i < 2000; ++i) {
      advance(sample);
      pub.writer()->write(&sample);
      // Yielding every 100 writes gives the transport and reader threads time to run between
      // bursts.
      if (i % 100 == 0) {
        std::this_thread::yield();
      }
    }
  });
  EXPECT_EQ(allocations, 0) << "heap allocations in 2000 publishes";
  // The subscriber is released before the nodes, which are destroyed at the end of this function
  // in reverse declaration order.
  sub.reset();
}

TEST(RealtimePublishAllocations, CounterSeesThisThreadsAllocations)
{
  static std::vector<int>* kept = nullptr;
  // new std::vector<int>(16) makes two allocations, the vector object and its 16-int buffer, which
  // shows that the counter sees this thread.
  EXPECT_EQ(CountAllocations([] { kept = new std::vector<int>(16); }), 2);
  delete kept;
}

TEST(RealtimePublishAllocations, MotionCommandsPublishAllocatesNothing)
{
  ExpectNoAllocationAfterWarmUp<jmk_msgs::msg::MotionCommandsPubSubType>(
      true, zelvar_test::samples::MotionCommands(),
      [](jmk_msgs::msg::MotionCommands& c) { c.sequence_num(c.sequence_num() + 1); });
}

TEST(RealtimePublishAllocations, HeartbeatPublishAllocatesNothing)
{
  // The heartbeat is published asynchronously, and the advance function leaves the Bool unchanged,
  // so the same sample is written every time.
  ExpectNoAllocationAfterWarmUp<std_msgs::msg::BoolPubSubType>(false, std_msgs::msg::Bool(),
                                                               [](std_msgs::msg::Bool&) {});
}

}  // namespace
