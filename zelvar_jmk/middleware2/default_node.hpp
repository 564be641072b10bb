// Participant for request/reply traffic and the event log: UDPv4 with blocking sends, optionally preceded by a
// shared-memory transport.
#pragma once

#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}

namespace zelvar::middleware2 {

class DefaultNode
{
public:
  // shm_segment_size 0: no shared-memory transport. Throws std::runtime_error "Failed to create DDS participant".
  DefaultNode(const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
              const std::vector<std::string>& network_interface_whitelist);
  virtual ~DefaultNode();

  DefaultNode(const DefaultNode&) = delete;
  DefaultNode& operator=(const DefaultNode&) = delete;

  // Set once by the constructor; every endpoint created on it must be deleted before the node.
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace zelvar::middleware2
