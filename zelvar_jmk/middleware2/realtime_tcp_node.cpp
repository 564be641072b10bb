/*
 * Builds a TCPv4-only participant in one of two roles, checking the port and the address text
 * before any transport is made. A server parses its WAN address with ParseDottedQuad and listens
 * on the port; a client turns the address into its single initial peer at that physical port. Both
 * roles share the shortened name, the never-expiring discovery lease and the interface whitelist,
 * and the destructor deletes the participant.
 */
#include "middleware2/realtime_tcp_node.hpp"

#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/common/Time_t.h>
#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include <cctype>
#include <limits>
#include <memory>
#include <stdexcept>

#include "middleware2/interface_whitelist.hpp"
#include "middleware2/participant_qos.hpp"

namespace zelvar::middleware2 {

namespace {

[[noreturn]] void ThrowInvalidAddress(const std::string& address)
{
  throw std::runtime_error("RealtimeTcpNode Invalid IPv4 address " + address);
}

}  // namespace

// Walks the text once with pos as the cursor, filling a scratch array so octets changes only on
// success. For example, "1.2.3.4.5" yields four numbers, but pos then stops at the last '.', not
// at the end, so the result is false.
bool ParseDottedQuad(const std::string& text, std::array<std::uint8_t, 4>& octets)
{
  std::array<std::uint8_t, 4> parsed{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (i > 0) {
      // One separator character of any kind ("192.168.2.100", "192-168-2-100"); a digit would still be part of
      // the number before it, so it cannot be one.
      if (pos >= text.size()) {
        return false;
      }
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0 && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255 || (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))) {
      return false;
    }
    parsed[i] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) {
    return false;
  }
  octets = parsed;
  return true;
}

RealtimeTcpNode::RealtimeTcpNode(const std::string& name, bool is_server, const std::string& address,
                                 std::uint32_t port, std::uint32_t domain_id,
                                 const std::vector<std::string>& network_interface_whitelist)
{
  // The port travels in 16 bits; a larger number would silently name another port.
  if (port > std::numeric_limits<std::uint16_t>::max()) {
    throw std::runtime_error("RealtimeTcpNode Invalid TCP port " + std::to_string(port));
  }

  eprosima::fastdds::dds::DomainParticipantQos qos;
  qos.name(name.substr(0, kMaxParticipantNameLength));
  auto& builtin = qos.wire_protocol().builtin;
  // The lease never runs out, yet announcements still go out every 5 seconds.
  builtin.discovery_config.leaseDuration = eprosima::fastrtps::c_TimeInfinite;
  builtin.discovery_config.leaseDuration_announcementperiod = eprosima::fastrtps::Duration_t(5, 0);

  auto tcp = std::make_shared<eprosima::fastdds::rtps::TCPv4TransportDescriptor>();
  if (is_server) {
    std::array<std::uint8_t, 4> wan{};
    if (!ParseDottedQuad(address, wan)) {
      ThrowInvalidAddress(address);
    }
    // 0 leaves both socket buffer sizes to the operating system's default.
    tcp->sendBufferSize = 0;
    tcp->receiveBufferSize = 0;
    tcp->set_WAN_address(wan[0], wan[1], wan[2], wan[3]);
    tcp->add_listener_port(static_cast<std::uint16_t>(port));
  } else {
    eprosima::fastrtps::rtps::Locator_t peer;
    peer.kind = LOCATOR_KIND_TCPv4;
    if (!eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, address)) {
      ThrowInvalidAddress(address);
    }
    eprosima::fastrtps::rtps::IPLocator::setPhysicalPort(peer, static_cast<std::uint16_t>(port));
    eprosima::fastrtps::rtps::IPLocator::setLogicalPort(peer, 0);
    // Cleared first so the given server is the only peer the client contacts.
    builtin.initialPeersList.clear();
    builtin.initialPeersList.push_back(peer);
  }
  for (const auto& entry : ExpandInterfaceWhitelist(network_interface_whitelist)) {
    tcp->interfaceWhiteList.push_back(entry);
  }

  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports.push_back(tcp);
  participant = CreateParticipant(domain_id, qos);
}

RealtimeTcpNode::~RealtimeTcpNode() { DeleteParticipant(participant); }

}  // namespace zelvar::middleware2
