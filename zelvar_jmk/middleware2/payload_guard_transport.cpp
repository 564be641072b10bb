/*
 * Implements the layer chained over the UDP transport. Sends pass straight to the sender resource.
 * Each received buffer goes through GapPayloadlessData and reaches the next receiver either
 * unchanged or rewritten. Drops are counted, and at most one error line per second names the first
 * replaced sample of its message plus the drops left unlogged since. The counters are lock-free
 * atomics, so concurrent receive calls only race over which one logs.
 */
#include "middleware2/payload_guard_transport.hpp"

#include <fastdds/rtps/network/SenderResource.h>
#include <fastdds/rtps/transport/TransportReceiverInterface.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "middleware2/payloadless_data.hpp"

namespace zelvar::middleware2 {

namespace {

// Lowercase, two digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string Hex(const std::uint8_t* bytes, std::size_t n)
{
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

PayloadGuardTransport::PayloadGuardTransport(const eprosima::fastdds::rtps::ChainingTransportDescriptor& descriptor)
  : ChainingTransport(descriptor), low_level_descriptor_(descriptor.low_level_descriptor)
{
}

eprosima::fastdds::rtps::TransportDescriptorInterface* PayloadGuardTransport::get_configuration()
{
  // Reports the lower layer's configuration, which is the plain UDPv4 settings.
  return low_level_transport_->get_configuration();
}

void PayloadGuardTransport::shutdown() { low_level_transport_->shutdown(); }

bool PayloadGuardTransport::send(eprosima::fastrtps::rtps::SenderResource* low_sender_resource,
                                 const eprosima::fastrtps::rtps::octet* send_buffer, uint32_t send_buffer_size,
                                 eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_begin,
                                 eprosima::fastrtps::rtps::LocatorsIterator* destination_locators_end,
                                 const std::chrono::steady_clock::time_point& timeout)
{
  // Outgoing data is never rewritten.
  return low_sender_resource->send(send_buffer, send_buffer_size, destination_locators_begin,
                                   destination_locators_end, timeout);
}

void PayloadGuardTransport::receive(eprosima::fastdds::rtps::TransportReceiverInterface* next_receiver,
                                    const eprosima::fastrtps::rtps::octet* receive_buffer,
                                    uint32_t receive_buffer_size,
                                    const eprosima::fastrtps::rtps::Locator_t& local_locator,
                                    const eprosima::fastrtps::rtps::Locator_t& remote_locator)
{
  std::vector<std::uint8_t> rewritten;
  std::vector<PayloadlessSample> replaced;
  // Zero means nothing to replace or a message that did not parse; the original buffer goes on
  // without a copy.
  if (GapPayloadlessData(receive_buffer, receive_buffer_size, rewritten, &replaced) == 0) {
    next_receiver->OnDataReceived(receive_buffer, receive_buffer_size, local_locator, remote_locator);
    return;
  }
  // Counts every replaced submessage, logged or not.
  dropped_.fetch_add(replaced.size(), std::memory_order_relaxed);
  next_receiver->OnDataReceived(rewritten.data(), static_cast<uint32_t>(rewritten.size()), local_locator,
                                remote_locator);

  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_log_ns_.load(std::memory_order_relaxed);
  // The minimum sentinel means nothing has been logged yet, so the first drop always logs; the
  // short-circuit also keeps now - last from overflowing on that sentinel.
  const bool due = last == std::numeric_limits<std::int64_t>::min() || now - last >= 1000000000;
  // Only one concurrent caller can win a due slot; losers and calls that are not due add their
  // drops to the backlog instead.
  if (!due || !last_log_ns_.compare_exchange_strong(last, now)) {
    unlogged_.fetch_add(replaced.size(), std::memory_order_relaxed);
    return;
  }
  // Takes and clears the backlog in one step. With 5 earlier unlogged drops and 3 replaced now,
  // one is named and 5 + 3 - 1 = 7 are reported as more.
  const std::uint64_t before = unlogged_.exchange(0, std::memory_order_relaxed);
  // Never empty here: a nonzero result with a list given means at least one entry.
  const PayloadlessSample& sample = replaced.front();
  spdlog::error("[zelvar::jmk::Robot] Malformed sample dropped: no payload (writer {}.{}, sequence number {}); "
                "{} more since the last report",
                Hex(sample.writer_prefix, sizeof(sample.writer_prefix)),
                Hex(sample.writer_entity, sizeof(sample.writer_entity)), sample.sequence_number,
                before + replaced.size() - 1);
}

}  // namespace zelvar::middleware2
