/*
 * Builds the participant QoS and the guarded UDP transport descriptor, and creates and deletes
 * participants through the factory singleton. CreateParticipant runs DomainPortsFit before the
 * factory is called, so a domain whose ports would pass 65535 throws instead of reaching the
 * library. A created participant is followed by the endpoint pause.
 */
#include "middleware2/participant_qos.hpp"

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "middleware2/guarded_udp_transport.hpp"
#include "middleware2/interface_whitelist.hpp"
#include "middleware2/pause.hpp"

namespace zelvar::middleware2 {

namespace dds = eprosima::fastdds::dds;

dds::DomainParticipantQos MakeParticipantQos(const std::string& name)
{
  dds::DomainParticipantQos qos;
  // substr with a count past the end keeps the whole name; a 300-character name keeps its first
  // 255.
  qos.name(name.substr(0, kMaxParticipantNameLength));
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  discovery.initial_announcements.count = 100;
  // Only transports added to the QoS afterwards, such as MakeUdpTransport's descriptor, are then
  // used.
  qos.transport().use_builtin_transports = false;
  return qos;
}

std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> MakeUdpTransport(
    const std::vector<std::string>& network_interface_whitelist, bool non_blocking_send)
{
  // Returned through the base descriptor type; create_transport is virtual, so the library still
  // gets the guarded transport.
  auto udp = std::make_shared<GuardedUdpv4TransportDescriptor>();
  udp->interfaceWhiteList = ExpandInterfaceWhitelist(network_interface_whitelist);
  udp->non_blocking_send = non_blocking_send;
  return udp;
}

bool DomainPortsFit(unsigned int domain_id, const dds::DomainParticipantQos& qos)
{
  const auto& port = qos.wire_protocol().port;
  // A negative (automatic) participant id counts as 0, and the products are taken in 64 bits so
  // they cannot overflow.
  const std::int32_t id = qos.wire_protocol().participant_id;
  const std::uint64_t participant_offset =
      static_cast<std::uint64_t>(port.participantIDGain) * static_cast<std::uint64_t>(id < 0 ? 0 : id);
  // d0 and d2 do not depend on the participant, d1 and d3 add its offset. With the usual defaults
  // (base 7400, domain gain 250, largest offset d3 = 11, id 0) domain 232 gives 65411 and fits,
  // while domain 233 gives 65661 and is refused.
  const std::uint64_t largest_offset = std::max<std::uint64_t>(
      {port.offsetd0, port.offsetd2, port.offsetd1 + participant_offset, port.offsetd3 + participant_offset});
  const std::uint64_t largest_port = static_cast<std::uint64_t>(port.portBase) +
                                     static_cast<std::uint64_t>(port.domainIDGain) * domain_id + largest_offset;
  return largest_port <= 65535;
}

dds::DomainParticipant* CreateParticipant(unsigned int domain_id, const dds::DomainParticipantQos& qos)
{
  if (!DomainPortsFit(domain_id, qos)) {
    // Same message as a library refusal, so callers cannot tell the two apart.
    throw std::runtime_error("Failed to create DDS participant");
  }
  dds::DomainParticipant* participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, nullptr, dds::StatusMask::all());
  if (participant == nullptr) {
    throw std::runtime_error("Failed to create DDS participant");
  }
  // Only reached after a successful creation.
  PauseAfterEndpoint();
  return participant;
}

void DeleteParticipant(dds::DomainParticipant* participant)
{
  // A null participant is ignored.
  if (participant != nullptr) {
    (void)dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  }
}

}  // namespace zelvar::middleware2
