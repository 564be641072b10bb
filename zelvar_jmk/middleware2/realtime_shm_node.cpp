/*
 * Builds a participant for processes on one machine: a shared-memory transport sized by
 * segment_size plus a UDPv4 transport whose discovery locators name only the loopback address. The
 * participant is made in the constructor and deleted in the destructor, so endpoints created on it
 * must go first.
 */
#include "middleware2/realtime_shm_node.hpp"

#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include <memory>

#include "middleware2/guarded_udp_transport.hpp"
#include "middleware2/participant_qos.hpp"

namespace zelvar::middleware2 {

RealtimeShmNode::RealtimeShmNode(const std::string& name, std::uint32_t segment_size, std::uint32_t domain_id)
{
  eprosima::fastdds::dds::DomainParticipantQos qos;
  // A name longer than kMaxParticipantNameLength is cut to that length; a shorter one is kept
  // whole.
  qos.name(name.substr(0, kMaxParticipantNameLength));

  // Discovery on the loopback address only; port 0 lets the library choose the ports.
  eprosima::fastrtps::rtps::Locator_t loopback;
  loopback.kind = LOCATOR_KIND_UDPv4;
  eprosima::fastrtps::rtps::IPLocator::setIPv4(loopback, 127, 0, 0, 1);
  loopback.port = 0;
  auto& builtin = qos.wire_protocol().builtin;
  builtin.metatrafficUnicastLocatorList.push_back(loopback);
  builtin.initialPeersList.push_back(loopback);

  auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
  shm->segment_size(segment_size);
  auto udp = std::make_shared<GuardedUdpv4TransportDescriptor>();  // see guarded_udp_transport.hpp
  udp->non_blocking_send = true;

  // Without this the library would add its own default transports next to the two listed below.
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports.push_back(shm);
  qos.transport().user_transports.push_back(udp);
  participant = CreateParticipant(domain_id, qos);
}

RealtimeShmNode::~RealtimeShmNode() { DeleteParticipant(participant); }

}  // namespace zelvar::middleware2
