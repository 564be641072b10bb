/*
 * Decides, for each outgoing DATA submessage, whether to lose it. It peeks at the writer id and
 * sequence number, leaves the read position where it found it, and charges only first
 * transmissions against that writer's pending count.
 */
#include "data_dropper.hpp"

#include <algorithm>
#include <iterator>

namespace zelvar_sim::detail {

bool DataDropper::ShouldDrop(eprosima::fastrtps::rtps::CDRMessage_t& msg)
{
  namespace rtps = eprosima::fastrtps::rtps;
  const uint32_t start = msg.pos;
  rtps::EntityId_t reader_id;
  rtps::EntityId_t writer_id;
  rtps::SequenceNumber_t sn;
  msg.pos += 4;  // extra flags, octets to inline QoS
  const bool read = rtps::CDRMessage::readEntityId(&msg, &reader_id) &&
                    rtps::CDRMessage::readEntityId(&msg, &writer_id) &&
                    rtps::CDRMessage::readSequenceNumber(&msg, &sn);
  msg.pos = start;
  if (!read) {
    return false;
  }
  Writer writer{};
  std::copy(std::begin(writer_id.value), std::end(writer_id.value), writer.begin());
  const int64_t number = (static_cast<int64_t>(sn.high) << 32) | sn.low;
  std::lock_guard<std::mutex> lock(mutex_);
  // A writer not seen before starts at 0, so its first sample, numbered from 1 in RTPS, counts as
  // new.
  int64_t& highest = highest_[writer];
  if (number <= highest) {
    return false;
  }
  highest = number;
  auto it = pending_.find(writer);
  if (it == pending_.end() || it->second == 0) {
    return false;
  }
  --it->second;
  ++dropped_;
  return true;
}

}  // namespace zelvar_sim::detail
