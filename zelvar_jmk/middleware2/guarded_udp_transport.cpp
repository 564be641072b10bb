#include "middleware2/guarded_udp_transport.hpp"

#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include <memory>

#include "middleware2/payload_guard_transport.hpp"

namespace zelvar::middleware2 {

namespace {

struct PayloadGuardDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor
{
  using ChainingTransportDescriptor::ChainingTransportDescriptor;
  eprosima::fastdds::rtps::TransportInterface* create_transport() const override
  {
    return new PayloadGuardTransport(*this);
  }
};

}  // namespace

eprosima::fastdds::rtps::TransportInterface* GuardedUdpv4TransportDescriptor::create_transport() const
{
  // The layer below is a plain copy of these settings: creating its transport must not recurse into this one.
  auto plain = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(
      static_cast<const eprosima::fastdds::rtps::UDPv4TransportDescriptor&>(*this));
  return PayloadGuardDescriptor(plain).create_transport();
}

}  // namespace zelvar::middleware2
