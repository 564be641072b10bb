// TCP, shared-memory and custom participant nodes: their participant QoS and transports read back from live
// participants, samples exchanged through each kind of transport (intra-process delivery is off in this binary, so
// every sample crosses the transport), and their failures: refused addresses, ports and domains, XML files and
// profiles, and a participant the library refuses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/utils/IPLocator.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "middleware2/custom_node.hpp"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/realtime_shm_node.hpp"
#include "middleware2/realtime_tcp_node.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar_test/dds_test_types.hpp"

// While the switch is on, the factory refuses every participant (the library refuses on its own only in situations
// a test cannot set up safely); otherwise the call goes to the library.
namespace {
// Read by the factory override below on every participant creation; it is set to true only while
// RefusedParticipantThrowsWithoutPause runs its constructions, and that test sets it back to false
// before ending.
std::atomic<bool> g_refuse_participants{false};
}  // namespace

namespace eprosima::fastdds::dds {
// Defines the factory's member function in the test binary, so calls made from here reach this
// body; it refuses or forwards depending on the switch.
DomainParticipant* DomainParticipantFactory::create_participant(DomainId_t domain_id, const DomainParticipantQos& qos,
                                                                DomainParticipantListener* listener,
                                                                const StatusMask& mask)
{
  // Returning nullptr looks to the nodes like a refusal by the library, which they must turn into
  // an exception without their usual pause after construction.
  if (g_refuse_participants.load()) {
    return nullptr;
  }
  using Real = DomainParticipant* (*)(DomainParticipantFactory*, DomainId_t, const DomainParticipantQos&,
                                      DomainParticipantListener*, const StatusMask&);
  // RTLD_NEXT finds the next definition of the named symbol after this object in lookup order,
  // which skips this body and so avoids calling itself; the function-local static makes the lookup
  // happen once, on the first forwarded call, with thread-safe initialisation.
  static const Real real = reinterpret_cast<Real>(::dlsym(
      RTLD_NEXT,
      "_ZN8eprosima7fastdds3dds24DomainParticipantFactory18create_participantEjRKNS1_20DomainParticipantQosEPNS1_"
      "25DomainParticipantListenerERKNS1_10StatusMaskE"));
  // The member function is reached through a plain function pointer, so `this` is passed
  // explicitly as the first argument, the way the platform's C++ calling convention passes it to a
  // non-virtual member.
  return real(this, domain_id, qos, listener, mask);
}
}  // namespace eprosima::fastdds::dds

namespace {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastdds::rtps::SharedMemTransportDescriptor;
using eprosima::fastdds::rtps::TCPv4TransportDescriptor;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;
using zelvar::middleware2::CustomNode;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::RealtimeShmNode;
using zelvar::middleware2::RealtimeTcpNode;
using zelvar::middleware2::RealtimeUdpNode;
using zelvar_test::Counter;
using zelvar_test::CounterPubSubType;
using Strings = std::vector<std::string>;

// Every sample must travel through the nodes' transports, not the library's in-process shortcut.
class TransportOnlyDelivery : public ::testing::Environment
{
public:
  // Runs once before the first test, so every participant and endpoint the tests create is made
  // after the setting is in place.
  void SetUp() override
  {
    eprosima::fastrtps::LibrarySettingsAttributes settings;
    // With intra-process delivery off, a writer and reader in the same process exchange samples
    // through the transports, which is what the exchange tests rely on to prove a transport
    // actually carries data.
    settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  }
};
// Registers the environment during static initialisation; gtest takes ownership of it, and the
// pointer is kept only so the call has somewhere to run.
const auto* const kTransportOnly = ::testing::AddGlobalTestEnvironment(new TransportOnlyDelivery);

// Yields the user transport at `index` cast to Descriptor, or nullptr both when the list is too
// short and when the entry is of another type (dynamic_pointer_cast gives null), so one ASSERT_NE
// covers both cases.
template <class Descriptor>
std::shared_ptr<Descriptor> TransportAt(const dds::DomainParticipantQos& qos, size_t index)
{
  if (qos.transport().user_transports.size() <= index) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<Descriptor>(qos.transport().user_transports[index]);
}

// Builds a std::string from the QoS name so tests can compare it with string literals.
std::string NameOf(dds::DomainParticipant* participant) { return participant->get_qos().name().c_str(); }

// Publishes on `from` until the subscriber on `to` has taken the sample (bounded wait).
bool ExchangeSample(dds::DomainParticipant* from, dds::DomainParticipant* to, const std::string& topic,
                    uint32_t value)
{
  // Guards `last`, which the subscriber's callback writes and the polling predicate below reads.
  std::mutex mutex;
  // `received` is handed to the subscriber by pointer; the callback copies it into `last` under
  // the lock, so the predicate only ever reads `last`.
  Counter received;
  Counter last;
  auto sub = std::make_shared<zelvar::middleware2::FastDDSSubscriber<CounterPubSubType>>(
      to, topic,
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        last = received;
      },
      &received, 1);
  sub->InitializeDefaultProfile(10);
  zelvar::middleware2::FastDDSPublisher<CounterPubSubType> pub(from, topic);
  pub.InitializeDefaultProfile(10);

  Counter sample;
  sample.value = value;
  // Writes again on every poll instead of once, so a sample written before the two endpoints found
  // each other is followed by later ones; returns false if the value has not arrived within 10 s.
  const bool arrived = zelvar_test::WaitUntil(
      [&] {
        // `seq` changes with each write while `value` stays the one the caller chose.
        ++sample.seq;
        pub.writer()->write(&sample);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(mutex);
        // Only the value is compared, so any one of the repeated writes completes the exchange.
        return last.value == value;
      },
      std::chrono::milliseconds(10000));
  // Drops the subscriber before returning; its callback refers to mutex, received and last by
  // reference.
  sub.reset();
  return arrived;
}

// Fails the test when `construct` returns normally, throws an exception other than Exception, or
// throws Exception whose what() text differs from `text` in any character; the specific catch
// comes first so Exception is not taken by the std::exception clause.
template <class Exception, class Construct>
void ExpectThrowText(Construct construct, const std::string& text)
{
  try {
    construct();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << text;
  }
}

// ---------------------------------------------------------------- TCP

TEST(RealtimeTcpNode, ServerListensOnItsPortAndAnnouncesItsWanAddress)
{
  // Arguments select the server role, the WAN address, listening port 4000, domain 10 and an empty
  // whitelist; the checks below read the QoS of the live participant.
  RealtimeTcpNode node("tcp_server", true, "192.168.2.100", 4000, 10, {});
  ASSERT_NE(node.participant, nullptr);
  const auto qos = node.participant->get_qos();
  EXPECT_EQ(NameOf(node.participant), "tcp_server");
  EXPECT_EQ(node.participant->get_domain_id(), 10U);
  // With built-in transports off, the node's single TCP descriptor is the only transport.
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  ASSERT_EQ(qos.transport().user_transports.size(), 1U);
  auto tcp = TransportAt<TCPv4TransportDescriptor>(qos, 0);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->listening_ports, std::vector<uint16_t>({4000}));
  EXPECT_EQ(tcp->get_WAN_address(), "192.168.2.100");
  EXPECT_EQ(tcp->sendBufferSize, 0U);
  EXPECT_EQ(tcp->receiveBufferSize, 0U);
  // An empty whitelist leaves every interface usable.
  EXPECT_TRUE(tcp->interfaceWhiteList.empty());  // every interface

  const auto& discovery = qos.wire_protocol().builtin.discovery_config;
  // An infinite lease means remote participants are never dropped for missed announcements, while
  // this node still announces every 5 s.
  EXPECT_EQ(discovery.leaseDuration, eprosima::fastrtps::c_TimeInfinite);
  EXPECT_EQ(discovery.leaseDuration_announcementperiod, eprosima::fastrtps::Duration_t(5, 0));
  // Compared with a default-constructed QoS so the test keeps no copy of the library's default
  // value.
  const dds::DomainParticipantQos library_default;
  EXPECT_EQ(discovery.initial_announcements.count, library_default.wire_protocol().builtin.discovery_config
                                                       .initial_announcements.count);
  EXPECT_EQ(discovery.discoveryProtocol, eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE);
  EXPECT_TRUE(qos.wire_protocol().builtin.initialPeersList.empty());
}

TEST(RealtimeTcpNode, ClientHasExactlyOneInitialPeer)
{
  // The client role opens no listening port and reaches the server only through its one initial
  // peer.
  RealtimeTcpNode node("tcp_client", false, "192.168.2.100", 4000, 10, {});
  const auto qos = node.participant->get_qos();
  const auto& peers = qos.wire_protocol().builtin.initialPeersList;
  ASSERT_EQ(peers.size(), 1U);
  const Locator_t& peer = *peers.begin();
  EXPECT_EQ(peer.kind, LOCATOR_KIND_TCPv4);
  EXPECT_EQ(IPLocator::ip_to_string(peer), "192.168.2.100");
  // The peer's physical port is the server's listening port and its logical port is 0.
  EXPECT_EQ(IPLocator::getPhysicalPort(peer), 4000);
  EXPECT_EQ(IPLocator::getLogicalPort(peer), 0);
  auto tcp = TransportAt<TCPv4TransportDescriptor>(qos, 0);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(qos.transport().user_transports.size(), 1U);
  EXPECT_TRUE(tcp->listening_ports.empty());
  EXPECT_EQ(qos.wire_protocol().builtin.discovery_config.leaseDuration, eprosima::fastrtps::c_TimeInfinite);
}

TEST(RealtimeTcpNode, WhitelistIsAppendedInOrderWithNamesAsTheirAddresses)
{
  // Entries are kept in their given order, duplicates included; the interface name "lo" appears as
  // its address 127.0.0.1.
  RealtimeTcpNode node("tcp_whitelist", true, "127.0.0.1", 4001, 10, {"10.1.2.3", "lo", "10.1.2.3"});
  auto tcp = TransportAt<TCPv4TransportDescriptor>(node.participant->get_qos(), 0);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(Strings(tcp->interfaceWhiteList.begin(), tcp->interfaceWhiteList.end()),
            Strings({"10.1.2.3", "127.0.0.1", "10.1.2.3"}));
}

TEST(RealtimeTcpNode, ServerAndClientOnLoopbackExchangeSamplesBothWays)
{
  // The server listens on 47110; the client restricts itself to loopback and dials that port, and
  // samples are sent in both directions because the two roles set up their connections
  // differently.
  RealtimeTcpNode server("tcp_pair_server", true, "127.0.0.1", 47110, 10, {});
  RealtimeTcpNode client("tcp_pair_client", false, "127.0.0.1", 47110, 10, {"127.0.0.1"});
  EXPECT_TRUE(ExchangeSample(client.participant, server.participant, "tcp_up", 7));
  EXPECT_TRUE(ExchangeSample(server.participant, client.participant, "tcp_down", 8));
}

TEST(RealtimeTcpNode, ServerReadsTheWanAddressWithAnySeparator)
{
  // Any single separator is accepted, and the WAN address is stored in dotted form.
  RealtimeTcpNode node("tcp_server", true, "192-168-2-100", 4100, 10, {});
  auto tcp = TransportAt<TCPv4TransportDescriptor>(node.participant->get_qos(), 0);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->get_WAN_address(), "192.168.2.100");
}

// Accepts exactly four decimal numbers of one to three digits, each 0 to 255, separated by one
// character each, with no text before or after; sign characters count as a second separator.
TEST(RealtimeTcpNode, DottedQuadParsing)
{
  struct Case
  {
    const char* text;
    bool valid;
    std::array<uint8_t, 4> octets;
  };
  const Case cases[] = {
      {"192.168.2.100", true, {192, 168, 2, 100}},
      {"192-168-2-100", true, {192, 168, 2, 100}},  // any one separator character
      {"1,2 3/4", true, {1, 2, 3, 4}},
      {"1..2.3.4", false, {}},                       // two characters between numbers
      {"1.-2.3.4", false, {}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"010.001.2.3", true, {10, 1, 2, 3}},
      {"192.168.2.256", false, {}},
      {"192.168.2", false, {}},
      {"192.168.2.100.5", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"1.2.3.-4", false, {}},
      {"1.2.3.+4", false, {}},
      {"1.2.3.0004", false, {}},
      {"1.2.3.4 ", false, {}},
      {" 1.2.3.4", false, {}},
      {"a.b.c.d", false, {}},
      {"localhost", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // Pre-filled with 9s so a failed parse that wrote into the array is caught.
    std::array<uint8_t, 4> octets = {9, 9, 9, 9};
    EXPECT_EQ(zelvar::middleware2::ParseDottedQuad(c.text, octets), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(octets, c.octets) << c.text;
    } else {
      EXPECT_EQ(octets, (std::array<uint8_t, 4>{9, 9, 9, 9})) << c.text << ": touched on failure";
    }
  }
  // An embedded NUL is part of the text, not its end: after the last number it is trailing text.
  std::array<uint8_t, 4> octets{};
  // Constructing the string with length 8 keeps the NUL, which a C string would treat as the end.
  EXPECT_FALSE(zelvar::middleware2::ParseDottedQuad(std::string("1.2.3.4\0", 8), octets));
}

TEST(RealtimeTcpNode, RefusesMalformedAddressesAndPortsBeforeCreatingAParticipant)
{
  // Each malformed server address throws with the address appended to the message, before any
  // participant exists; a name like "host.example" is refused for a server, which needs a numeric
  // WAN address.
  for (const std::string address : {"192.168.2.256", "192.168.2", "1.2.3.4.5", "host.example", "", "1.2.3.4 "}) {
    ExpectThrowText<std::runtime_error>(
        [&] { RealtimeTcpNode node("tcp_bad", true, address, 4000, 10, {}); },
        "RealtimeTcpNode Invalid IPv4 address " + address);
  }
  // A client address that is neither an IPv4 address nor a name that resolves.
  ExpectThrowText<std::runtime_error>([] { RealtimeTcpNode node("tcp_bad", false, "300.1.2.3", 4000, 10, {}); },
                                      "RealtimeTcpNode Invalid IPv4 address 300.1.2.3");
  // 65536 is one past the 16-bit port range; 0xFFFFFFFF is reported as 4294967295, the value
  // exactly as given, in both roles.
  for (bool server : {true, false}) {
    ExpectThrowText<std::runtime_error>(
        [&] { RealtimeTcpNode node("tcp_bad", server, "127.0.0.1", 65536, 10, {}); },
        "RealtimeTcpNode Invalid TCP port 65536");
    ExpectThrowText<std::runtime_error>(
        [&] { RealtimeTcpNode node("tcp_bad", server, "127.0.0.1", 0xFFFFFFFFu, 10, {}); },
        "RealtimeTcpNode Invalid TCP port 4294967295");
  }
}

// ---------------------------------------------------------------- shared memory

TEST(RealtimeShmNode, SharedMemoryFirstThenNonBlockingUdpOnLoopback)
{
  // An odd size (3 MiB + 5) shows the segment size reaches the descriptor as given, not rounded.
  const uint32_t segment_size = 3 * 1024 * 1024 + 5;
  RealtimeShmNode node("shm_node", segment_size, 10);
  const auto qos = node.participant->get_qos();
  EXPECT_EQ(NameOf(node.participant), "shm_node");
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  // Shared memory comes first and UDP second, both as user transports.
  ASSERT_EQ(qos.transport().user_transports.size(), 2U);
  auto shm = TransportAt<SharedMemTransportDescriptor>(qos, 0);
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->segment_size(), segment_size);
  auto udp = TransportAt<UDPv4TransportDescriptor>(qos, 1);
  ASSERT_NE(udp, nullptr);
  EXPECT_TRUE(udp->non_blocking_send);
  EXPECT_TRUE(udp->interfaceWhiteList.empty());

  const auto& builtin = qos.wire_protocol().builtin;
  // Both the metatraffic unicast list and the initial peers hold one UDPv4 loopback locator with
  // port 0.
  for (const auto* list : {&builtin.metatrafficUnicastLocatorList, &builtin.initialPeersList}) {
    ASSERT_EQ(list->size(), 1U);
    const Locator_t& locator = *list->begin();
    EXPECT_EQ(locator.kind, LOCATOR_KIND_UDPv4);
    EXPECT_EQ(IPLocator::ip_to_string(locator), "127.0.0.1");
    EXPECT_EQ(locator.port, 0U);
  }
  const dds::DomainParticipantQos library_default;
  EXPECT_EQ(builtin.discovery_config.initial_announcements.count,
            library_default.wire_protocol().builtin.discovery_config.initial_announcements.count);
  // Unlike the TCP node, the lease duration stays at the library's default.
  EXPECT_EQ(builtin.discovery_config.leaseDuration, library_default.wire_protocol().builtin.discovery_config.leaseDuration);
}

// Two processes on one machine, as the node is meant for. The peer process is a fresh one: discovery through the
// loopback initial peers reaches the first participants of a process only, and this process has opened many.
TEST(RealtimeShmNode, NodesOfTwoProcessesExchangeSamples)
{
  RealtimeShmNode node("shm_here", 1024 * 1024, 10);
  std::mutex mutex;
  Counter received;
  Counter last;
  auto sub = std::make_shared<zelvar::middleware2::FastDDSSubscriber<CounterPubSubType>>(
      node.participant, "shm_pong",
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        last = received;
      },
      &received, 1);
  sub->InitializeDefaultProfile(10);
  zelvar::middleware2::FastDDSPublisher<CounterPubSubType> pub(node.participant, "shm_ping");
  pub.InitializeDefaultProfile(10);

  // The peer program answers on "shm_pong" what it receives on "shm_ping"; the test counts the
  // exchange done once a pong carries 1041 for the ping's 41.
  const char* peer_program = std::getenv("ZELVAR_SHM_PEER");  // set by ctest
  ASSERT_TRUE(peer_program != nullptr && *peer_program != '\0')
      << "ZELVAR_SHM_PEER is not set: run the test through ctest, which sets it";
  const char* peer_argv[] = {peer_program, "shm_ping", "shm_pong", "20000", nullptr};
  pid_t peer = -1;
  // posix_spawn returns 0 on success and gives the child this process's environment.
  ASSERT_EQ(posix_spawn(&peer, peer_program, nullptr, nullptr, const_cast<char* const*>(peer_argv), environ), 0);
  Counter ping;
  ping.value = 41;
  const bool answered = zelvar_test::WaitUntil(
      [&] {
        ++ping.seq;
        pub.writer()->write(&ping);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(mutex);
        return last.value == 1041;
      },
      std::chrono::milliseconds(15000));
  EXPECT_TRUE(answered);
  // The peer is stopped and reaped with waitpid whether or not it answered, so no child process is
  // left running.
  kill(peer, SIGTERM);
  int status = 0;
  EXPECT_EQ(waitpid(peer, &status, 0), peer);
  sub.reset();
}

// ---------------------------------------------------------------- custom transports

TEST(CustomNode, TransportListIsUsedExactlyWithTheSdkDiscoverySettings)
{
  auto shm = std::make_shared<SharedMemTransportDescriptor>();
  auto udp = std::make_shared<UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.push_back("127.0.0.1");
  // The transport list is given in the order UDP, then shared memory, and that order must survive.
  CustomNode node("custom_list", {udp, shm}, 10);
  const auto qos = node.participant->get_qos();
  EXPECT_EQ(NameOf(node.participant), "custom_list");
  ASSERT_EQ(qos.transport().user_transports.size(), 2U);
  // Pointer equality shows the participant uses the very descriptor objects passed in, in the
  // given order.
  EXPECT_EQ(qos.transport().user_transports[0], udp);
  EXPECT_EQ(qos.transport().user_transports[1], shm);
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  const auto& discovery = qos.wire_protocol().builtin.discovery_config;
  EXPECT_EQ(discovery.discoveryProtocol, eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE);
  EXPECT_TRUE(discovery.use_SIMPLE_EndpointDiscoveryProtocol);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter);
  // 100 initial announcements is the node's own setting; the period stays at the library's
  // default.
  EXPECT_EQ(discovery.initial_announcements.count, 100U);
  const dds::DomainParticipantQos library_default;
  EXPECT_EQ(discovery.initial_announcements.period,
            library_default.wire_protocol().builtin.discovery_config.initial_announcements.period);
}

TEST(CustomNode, NodesFromTransportListsExchangeSamples)
{
  auto udp_a = std::make_shared<UDPv4TransportDescriptor>();
  udp_a->interfaceWhiteList.push_back("127.0.0.1");
  auto udp_b = std::make_shared<UDPv4TransportDescriptor>();
  udp_b->non_blocking_send = true;
  // One side whitelists loopback and the other sends non-blocking; differing UDP settings must
  // still interoperate.
  CustomNode a("custom_a", {udp_a}, 10);
  CustomNode b("custom_b", {udp_b}, 10);
  EXPECT_TRUE(ExchangeSample(a.participant, b.participant, "custom_probe", 21));
}

TEST(CustomNode, EmptyEntryInTheTransportListIsRefused)
{
  auto udp = std::make_shared<UDPv4TransportDescriptor>();
  // A null entry in the list ends in the participant-creation exception rather than a crash.
  ExpectThrowText<std::runtime_error>([&] { CustomNode node("custom_null", {udp, nullptr}, 10); },
                                      "Failed to create DDS participant");
}

// ---------------------------------------------------------------- custom XML profiles

class CustomNodeXml : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; the directory
    // is unique per run.
    char pattern[] = "/tmp/zelvar_custom_node_XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/profiles.xml";
    std::ofstream out(file_);
    out << R"(<?xml version="1.0" encoding="UTF-8" ?>
<dds xmlns="http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles">
  <profiles>
    <transport_descriptors>
      <transport_descriptor>
        <transport_id>zelvar_test_loopback_udp</transport_id>
        <type>UDPv4</type>
        <interfaceWhiteList><address>127.0.0.1</address></interfaceWhiteList>
      </transport_descriptor>
    </transport_descriptors>
    <participant profile_name="zelvar_test_named">
      <rtps>
        <name>named_by_profile</name>
        <userTransports><transport_id>zelvar_test_loopback_udp</transport_id></userTransports>
        <useBuiltinTransports>false</useBuiltinTransports>
      </rtps>
    </participant>
    <participant profile_name="zelvar_test_unnamed">
      <rtps>
        <userTransports><transport_id>zelvar_test_loopback_udp</transport_id></userTransports>
        <useBuiltinTransports>false</useBuiltinTransports>
      </rtps>
    </participant>
    <participant profile_name="zelvar_test_high_ports">
      <rtps>
        <port><portBase>65000</portBase></port>
      </rtps>
    </participant>
  </profiles>
</dds>
)";
    // Closing flushes the profile file before any test loads it.
    out.close();
    std::ofstream broken(dir_ + "/broken.xml");
    // The broken file leaves its elements unclosed, so loading it must fail.
    broken << "<dds><profiles><participant profile_name=\"x\">";
  }
  // Removes both files first, because rmdir only removes an empty directory.
  static void TearDownTestSuite()
  {
    std::remove(file_.c_str());
    std::remove((dir_ + "/broken.xml").c_str());
    rmdir(dir_.c_str());
  }
  static std::string dir_;
  static std::string file_;
};
std::string CustomNodeXml::dir_;
std::string CustomNodeXml::file_;

TEST_F(CustomNodeXml, ParticipantTakesEverySettingFromTheProfile)
{
  // The profile's own name replaces the name given to the constructor.
  CustomNode node("given_name", file_, "zelvar_test_named", 10);
  const auto qos = node.participant->get_qos();
  EXPECT_EQ(NameOf(node.participant), "named_by_profile");
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  ASSERT_EQ(qos.transport().user_transports.size(), 1U);
  auto udp = TransportAt<UDPv4TransportDescriptor>(qos, 0);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(Strings(udp->interfaceWhiteList.begin(), udp->interfaceWhiteList.end()), Strings({"127.0.0.1"}));
  // The SDK's own discovery settings are not added on top of a profile.
  const dds::DomainParticipantQos library_default;
  // Equal to the library default, not the 100 announcements the transport-list constructor sets.
  EXPECT_EQ(qos.wire_protocol().builtin.discovery_config.initial_announcements.count,
            library_default.wire_protocol().builtin.discovery_config.initial_announcements.count);
}

TEST_F(CustomNodeXml, ProfileWithoutANameKeepsTheGivenName)
{
  // Without a name in the profile, the constructor's name is used.
  CustomNode node("given_name", file_, "zelvar_test_unnamed", 10);
  EXPECT_EQ(NameOf(node.participant), "given_name");
}

TEST_F(CustomNodeXml, NodesFromTheProfileExchangeSamples)
{
  // Each node takes its transports from a different profile, both loopback UDP.
  CustomNode a("xml_a", file_, "zelvar_test_unnamed", 10);
  CustomNode b("xml_b", file_, "zelvar_test_named", 10);
  EXPECT_TRUE(ExchangeSample(a.participant, b.participant, "xml_probe", 31));
}

TEST_F(CustomNodeXml, FailuresNameTheirCause)
{
  const std::string missing = dir_ + "/missing.xml";
  // The message is the fixed text followed directly by the file path; a missing file and an
  // unparsable one give the same message.
  ExpectThrowText<std::runtime_error>([&] { CustomNode node("x", missing, "zelvar_test_named", 10); },
                                      "CustomNode Could not load XML profile file" + missing);
  const std::string broken = dir_ + "/broken.xml";
  ExpectThrowText<std::runtime_error>([&] { CustomNode node("x", broken, "x", 10); },
                                      "CustomNode Could not load XML profile file" + broken);
  // A file that loads but lacks the profile fails later, at participant creation, with a different
  // message.
  ExpectThrowText<std::runtime_error>([&] { CustomNode node("x", file_, "no_such_profile", 10); },
                                      "Create dds participant failed!");
  // Ports of this profile's base would pass 65535 on domain 10: refused instead of ending the process.
  ExpectThrowText<std::runtime_error>([&] { CustomNode node("x", file_, "zelvar_test_high_ports", 10); },
                                      "Failed to create DDS participant");
  // The same profile on domain 0 fits.
  CustomNode fits("x", file_, "zelvar_test_high_ports", 0);
  EXPECT_NE(fits.participant, nullptr);
}

// ---------------------------------------------------------------- failures common to every node

TEST(NodeDomains, DomainsWhosePortsPass65535AreRefusedNotFatal)
{
  // 7400 + 250 * 232 + 11 = 65411 fits; domain 233 would need port 65661.
  for (uint32_t domain : {233u, 1000u, 0xFFFFFFFFu}) {
    // Every node type must refuse each of these domains with the same message instead of ending
    // the process.
    SCOPED_TRACE(domain);
    const std::string text = "Failed to create DDS participant";
    ExpectThrowText<std::runtime_error>([&] { RealtimeTcpNode n("d", true, "127.0.0.1", 4002, domain, {}); }, text);
    ExpectThrowText<std::runtime_error>([&] { RealtimeTcpNode n("d", false, "127.0.0.1", 4002, domain, {}); },
                                        text);
    ExpectThrowText<std::runtime_error>([&] { RealtimeShmNode n("d", 1024 * 1024, domain); }, text);
    ExpectThrowText<std::runtime_error>(
        [&] { CustomNode n("d", {std::make_shared<UDPv4TransportDescriptor>()}, domain); }, text);
    ExpectThrowText<std::runtime_error>([&] { DefaultNode n("d", 0, domain, {}); }, text);
    ExpectThrowText<std::runtime_error>([&] { RealtimeUdpNode n("d", domain, {}); }, text);
  }
  // 232 is the highest domain whose ports still fit, and it is accepted.
  RealtimeShmNode highest("highest", 1024 * 1024, 232);
  EXPECT_EQ(highest.participant->get_domain_id(), 232U);
}

TEST(NodeFailures, RefusedParticipantThrowsWithoutPause)
{
  const std::vector<std::function<void()>> constructions = {
      [] { RealtimeTcpNode n("r", true, "127.0.0.1", 4003, 10, {}); },
      [] { RealtimeTcpNode n("r", false, "127.0.0.1", 4003, 10, {}); },
      [] { RealtimeShmNode n("r", 1024 * 1024, 10); },
      [] { CustomNode n("r", {std::make_shared<UDPv4TransportDescriptor>()}, 10); },
  };
  // The switch is on only around the constructions; ExpectThrowText records failures without
  // throwing, so the reset below always runs.
  g_refuse_participants = true;
  for (const auto& construct : constructions) {
    const auto start = std::chrono::steady_clock::now();
    ExpectThrowText<std::runtime_error>(construct, "Failed to create DDS participant");
    // A refused construction must return in under 90 ms, short of the pause of at least 100 ms
    // that a successful construction takes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "paused after refusal";
  }
  g_refuse_participants = false;
}

// Each successful construction of these three node types takes at least 100 ms, measured
// separately for each.
TEST(NodeFailures, ConstructionPausesAtLeast100Ms)
{
  auto start = std::chrono::steady_clock::now();
  RealtimeShmNode shm("pause_shm", 1024 * 1024, 10);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  start = std::chrono::steady_clock::now();
  RealtimeTcpNode tcp("pause_tcp", true, "127.0.0.1", 4004, 10, {});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  start = std::chrono::steady_clock::now();
  CustomNode custom("pause_custom", {std::make_shared<UDPv4TransportDescriptor>()}, 10);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
