// Participant that carries DDS over TCPv4, either as the server that listens on a port or as the client that
// connects to one. Discovery leases never expire: a TCP peer is known by its connection, not by announcements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}

namespace zelvar::middleware2 {

class RealtimeTcpNode
{
public:
  // Server (is_server true): listens on `port` and announces `address` as its WAN address, which must be four
  // numbers from 0 to 255 with one separator character between them (see ParseDottedQuad). Client: its only
  // initial peer is `address` at physical port `port`.
  // Whitelist entries restrict the TCP transport to those interfaces (names are turned into their addresses); an
  // empty list allows every interface.
  // Throws std::runtime_error: "RealtimeTcpNode Invalid IPv4 address " + address, "RealtimeTcpNode Invalid TCP port "
  // + port (above 65535), or "Failed to create DDS participant".
  RealtimeTcpNode(const std::string& name, bool is_server, const std::string& address, std::uint32_t port,
                  std::uint32_t domain_id, const std::vector<std::string>& network_interface_whitelist);
  virtual ~RealtimeTcpNode();

  RealtimeTcpNode(const RealtimeTcpNode&) = delete;
  RealtimeTcpNode& operator=(const RealtimeTcpNode&) = delete;

  // Set once by the constructor; every endpoint created on it must be deleted before the node.
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

// Reads four decimal numbers of one to three digits, each from 0 to 255, each but the last followed by exactly one
// separator character of any kind ("192.168.2.100", "192-168-2-100"), into four octets. Returns false, leaving
// `octets` untouched, for any other text (nothing before the first number or after the last one).
bool ParseDottedQuad(const std::string& text, std::array<std::uint8_t, 4>& octets);

}  // namespace zelvar::middleware2
