// Participant for peers on the same machine: shared memory first, with UDPv4 on the loopback address for discovery
// and as the fallback for what shared memory cannot carry.
#pragma once

#include <cstdint>
#include <string>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}

namespace zelvar::middleware2 {

class RealtimeShmNode
{
public:
  // segment_size: bytes of the shared-memory segment. Throws std::runtime_error "Failed to create DDS participant".
  RealtimeShmNode(const std::string& name, std::uint32_t segment_size, std::uint32_t domain_id);
  virtual ~RealtimeShmNode();

  RealtimeShmNode(const RealtimeShmNode&) = delete;
  RealtimeShmNode& operator=(const RealtimeShmNode&) = delete;

  // Set once by the constructor; every endpoint created on it must be deleted before the node.
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace zelvar::middleware2
