// The UDPv4 transport descriptor of the SDK's participants: a plain UDPv4TransportDescriptor in every setting, whose
// transport is the UDPv4 transport behind a PayloadGuardTransport, so that a sample without payload from the network
// cannot stall a reliable reader (see payloadless_data.hpp).
#pragma once

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

namespace zelvar::middleware2 {

struct GuardedUdpv4TransportDescriptor : public eprosima::fastdds::rtps::UDPv4TransportDescriptor
{
  eprosima::fastdds::rtps::TransportInterface* create_transport() const override;
};

}  // namespace zelvar::middleware2
