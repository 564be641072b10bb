// Peer process for the shared-memory node test: opens a RealtimeShmNode of its own and sends every Counter sample
// taken on the first topic back on the second, with 1000 added to its value, until it is ended or the time-out
// passes. Usage: shm_peer <topic in> <topic out> <time-out ms>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/realtime_shm_node.hpp"
#include "zelvar_test/dds_test_types.hpp"
#include "zelvar_test/private_network.hpp"

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  if (argc != 4) {
    return 2;
  }
  using zelvar_test::Counter;
  using zelvar_test::CounterPubSubType;
  zelvar::middleware2::RealtimeShmNode node("shm_peer", 1024 * 1024, 10);
  std::mutex mutex;
  Counter received;
  Counter last;
  bool fresh = false;
  {
    auto sub = std::make_shared<zelvar::middleware2::FastDDSSubscriber<CounterPubSubType>>(
        node.participant, argv[1],
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          last = received;
          fresh = true;
        },
        &received, 1);
    sub->InitializeDefaultProfile(10);
    zelvar::middleware2::FastDDSPublisher<CounterPubSubType> pub(node.participant, argv[2]);
    pub.InitializeDefaultProfile(10);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
      Counter reply;
      bool send = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (fresh) {
          reply = last;
          reply.value += 1000;
          fresh = false;
          send = true;
        }
      }
      if (send) {
        pub.writer()->write(&reply);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sub.reset();
  }
  return 0;
}
