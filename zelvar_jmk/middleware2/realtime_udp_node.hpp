// Participant for the periodic real-time topics: UDPv4 with non-blocking sends, so a full socket buffer drops a
// sample instead of stalling the control loop.
#pragma once

#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}

namespace zelvar::middleware2 {

class RealtimeUdpNode
{
public:
  // Throws std::runtime_error "Failed to create DDS participant".
  RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                  const std::vector<std::string>& network_interface_whitelist);
  virtual ~RealtimeUdpNode();

  RealtimeUdpNode(const RealtimeUdpNode&) = delete;
  RealtimeUdpNode& operator=(const RealtimeUdpNode&) = delete;

  // Set once by the constructor; every endpoint created on it must be deleted before the node.
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace zelvar::middleware2
