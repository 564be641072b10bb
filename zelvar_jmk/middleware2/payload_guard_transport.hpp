// A transport layered over another (Fast DDS's chaining transport) that drops samples without payload before the
// library sees them: each one reaches the readers as a GAP for its sequence number (see payloadless_data.hpp) and
// is logged at error level. Everything else passes through unchanged, in both directions.
#pragma once

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace zelvar::middleware2 {

class PayloadGuardTransport : public eprosima::fastdds::rtps::ChainingTransport
{
public:
  explicit PayloadGuardTransport(const eprosima::fastdds::rtps::ChainingTransportDescriptor& descriptor);

  eprosima::fastdds::rtps::TransportDescriptorInterface* get_configuration() override;
  void shutdown() override;

  bool send(eprosima::fastrtps::rtps::SenderResource* low_sender_resource,
            const eprosima::fastrtps::rtps::octet* send_buffer, uint32_t send_buffer_size,
            eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_begin,
            eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_end,
            const std::chrono::steady_clock::time_point& timeout) override;

  void receive(eprosima::fastdds::rtps::TransportReceiverInterface* next_receiver,
               const eprosima::fastrtps::rtps::octet* receive_buffer, uint32_t receive_buffer_size,
               const eprosima::fastrtps::rtps::Locator_t& local_locator,
               const eprosima::fastrtps::rtps::Locator_t& remote_locator) override;

  // Samples without payload dropped so far.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
  std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> low_level_descriptor_;
  std::atomic<std::uint64_t> dropped_{0};
  // A robot that sends nothing else must not flood the log: one line per second at most, with the count between.
  std::atomic<std::int64_t> last_log_ns_{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::uint64_t> unlogged_{0};
};

}  // namespace zelvar::middleware2
