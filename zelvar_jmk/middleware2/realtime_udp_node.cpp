/*
 * Builds a participant from the common participant QoS plus one UDP transport limited to the given
 * interface whitelist; the destructor deletes it.
 */
#include "middleware2/realtime_udp_node.hpp"

#include "middleware2/participant_qos.hpp"

namespace zelvar::middleware2 {

RealtimeUdpNode::RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                                 const std::vector<std::string>& network_interface_whitelist)
{
  auto qos = MakeParticipantQos(name);
  qos.transport().user_transports.push_back(MakeUdpTransport(network_interface_whitelist, true));
  participant = CreateParticipant(domain_id, qos);
}

RealtimeUdpNode::~RealtimeUdpNode() { DeleteParticipant(participant); }

}  // namespace zelvar::middleware2
