// Building blocks shared by the participant nodes: the participant QoS every node starts from, the UDP transport
// and the creation of the participant itself.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvar::middleware2 {

// Longest participant name that is kept; longer names are cut.
inline constexpr std::size_t kMaxParticipantNameLength = 255;

// Library-default participant QoS with the name (cut to 255 characters), SIMPLE discovery with both simple
// endpoint-discovery pairs, 100 initial announcements and the built-in transports switched off.
eprosima::fastdds::dds::DomainParticipantQos MakeParticipantQos(const std::string& name);

// A UDPv4 transport restricted to the whitelist (interface names expanded to their IPv4 addresses). Its transport
// drops received samples without payload, which would otherwise stall a reliable reader (guarded_udp_transport.hpp).
std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> MakeUdpTransport(
    const std::vector<std::string>& network_interface_whitelist, bool non_blocking_send);

// True when every port the library derives from the domain id and the QoS's port parameters fits 16 bits. Fast DDS
// ends the whole process (exit) on a port above 65535, so such a domain must be refused before it is used. An
// automatic participant id is counted as 0.
bool DomainPortsFit(unsigned int domain_id, const eprosima::fastdds::dds::DomainParticipantQos& qos);

// Creates the participant with no listener and the full status mask; throws std::runtime_error
// "Failed to create DDS participant" when the domain's ports do not fit (see DomainPortsFit) or the library refuses,
// otherwise pauses 100 ms and returns it.
eprosima::fastdds::dds::DomainParticipant* CreateParticipant(unsigned int domain_id,
                                                             const eprosima::fastdds::dds::DomainParticipantQos& qos);

// Deletes a participant through the factory; the result is not examined.
void DeleteParticipant(eprosima::fastdds::dds::DomainParticipant* participant);

}  // namespace zelvar::middleware2
