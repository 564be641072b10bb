/*
 * Builds one participant from MakeParticipantQos, adding a shared-memory transport when a segment
 * size is given and then a UDP transport limited to the whitelisted interfaces.
 */
#include "middleware2/default_node.hpp"

#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <memory>

#include "middleware2/participant_qos.hpp"

namespace zelvar::middleware2 {

DefaultNode::DefaultNode(const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
                         const std::vector<std::string>& network_interface_whitelist)
{
  auto qos = MakeParticipantQos(name);
  // Added first, so the shared-memory transport comes before UDP in the transport list.
  if (shm_segment_size > 0) {
    auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
    shm->segment_size(shm_segment_size);
    qos.transport().user_transports.push_back(shm);
  }
  qos.transport().user_transports.push_back(MakeUdpTransport(network_interface_whitelist, false));
  participant = CreateParticipant(domain_id, qos);
}

DefaultNode::~DefaultNode() { DeleteParticipant(participant); }

}  // namespace zelvar::middleware2
