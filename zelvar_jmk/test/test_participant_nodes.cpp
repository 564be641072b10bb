// Participant nodes: participant QoS and transports read back from live participants, the interface-whitelist
// expansion, creation failure and the pause after creation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/guarded_udp_transport.hpp"
#include "middleware2/interface_whitelist.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar_test/dds_test_types.hpp"

// The library refuses participants only in situations a test cannot set up safely (it ends the process on an
// out-of-range domain), so this binary interposes the factory call: while the switch is on it refuses, otherwise it
// forwards to the library.
namespace {
// Read by the factory below. Only RefusedParticipantThrowsWithoutPause sets it, and that test
// clears it again; otherwise every later node in this binary would fail to start.
std::atomic<bool> g_refuse_participants{false};
}  // namespace

namespace eprosima::fastdds::dds {
// When the switch is on, this returns nullptr, which the nodes treat as a refused participant.
DomainParticipant* DomainParticipantFactory::create_participant(DomainId_t domain_id, const DomainParticipantQos& qos,
                                                                DomainParticipantListener* listener,
                                                                const StatusMask& mask)
{
  if (g_refuse_participants.load()) {
    return nullptr;
  }
  using Real = DomainParticipant* (*)(DomainParticipantFactory*, DomainId_t, const DomainParticipantQos&,
                                      DomainParticipantListener*, const StatusMask&);
  // RTLD_NEXT finds the next definition of the symbol named by this string after this binary. The
  // static keeps the lookup to the first forwarded call.
  static const Real real = reinterpret_cast<Real>(::dlsym(
      RTLD_NEXT,
      "_ZN8eprosima7fastdds3dds24DomainParticipantFactory18create_participantEjRKNS1_20DomainParticipantQosEPNS1_"
      "25DomainParticipantListenerERKNS1_10StatusMaskE"));
  // The pointer type is a plain function, so the factory is passed explicitly as its first
  // argument.
  return real(this, domain_id, qos, listener, mask);
}
}  // namespace eprosima::fastdds::dds

namespace {

using eprosima::fastdds::dds::DomainParticipantQos;
using eprosima::fastdds::rtps::SharedMemTransportDescriptor;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using zelvar::middleware2::GuardedUdpv4TransportDescriptor;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::ExpandInterfaceWhitelist;
using zelvar::middleware2::RealtimeUdpNode;
using Strings = std::vector<std::string>;

// Copies the descriptor's whitelist into a std::vector<std::string>, so EXPECT_EQ can compare it
// with Strings.
std::vector<std::string> WhitelistOf(const UDPv4TransportDescriptor& udp)
{
  return {udp.interfaceWhiteList.begin(), udp.interfaceWhiteList.end()};
}

// Settings both node kinds share: simple discovery with both endpoint-discovery pairs and 100
// initial announcements. The announcement period and lease times are checked against a
// default-constructed QoS. Builtin transports are off, so only the listed user transports exist.
void ExpectCommonParticipantQos(const DomainParticipantQos& qos)
{
  const auto& discovery = qos.wire_protocol().builtin.discovery_config;
  EXPECT_EQ(discovery.discoveryProtocol, eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE);
  EXPECT_TRUE(discovery.use_SIMPLE_EndpointDiscoveryProtocol);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter);
  EXPECT_EQ(discovery.initial_announcements.count, 100U);
  // Left at the library defaults.
  const DomainParticipantQos library_default;
  const auto& default_discovery = library_default.wire_protocol().builtin.discovery_config;
  EXPECT_EQ(discovery.initial_announcements.period, default_discovery.initial_announcements.period);
  EXPECT_EQ(discovery.leaseDuration, default_discovery.leaseDuration);
  EXPECT_EQ(discovery.leaseDuration_announcementperiod, default_discovery.leaseDuration_announcementperiod);
  EXPECT_FALSE(qos.transport().use_builtin_transports);
}

TEST(ParticipantNodes, DefaultNodeWithoutSharedMemoryHasOneBlockingUdpTransport)
{
  // Segment size 0 leaves out shared memory. The domain is 10 and the whitelist empty.
  DefaultNode node("zelvar_jmk_default_node", 0, 10, {});
  ASSERT_NE(node.participant, nullptr);
  const DomainParticipantQos qos = node.participant->get_qos();
  EXPECT_EQ(std::string(qos.name().c_str()), "zelvar_jmk_default_node");
  EXPECT_EQ(node.participant->get_domain_id(), 10U);
  ExpectCommonParticipantQos(qos);
  ASSERT_EQ(qos.transport().user_transports.size(), 1U);
  auto udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(qos.transport().user_transports[0]);
  ASSERT_NE(udp, nullptr);
  // Its transport drops received samples without payload, which would stall a reliable reader.
  EXPECT_NE(std::dynamic_pointer_cast<GuardedUdpv4TransportDescriptor>(udp), nullptr);
  // The default node's UDP transport sends in blocking mode.
  EXPECT_FALSE(udp->non_blocking_send);
  EXPECT_TRUE(udp->interfaceWhiteList.empty());
  // A default-constructed descriptor gives the values the node must leave unchanged: buffer sizes,
  // maximum message size and TTL.
  const UDPv4TransportDescriptor untouched;
  EXPECT_EQ(udp->sendBufferSize, untouched.sendBufferSize);
  EXPECT_EQ(udp->receiveBufferSize, untouched.receiveBufferSize);
  EXPECT_EQ(udp->maxMessageSize, untouched.maxMessageSize);
  EXPECT_EQ(udp->TTL, untouched.TTL);
}

TEST(ParticipantNodes, DefaultNodeWithSegmentSizePutsSharedMemoryFirst)
{
  // A nonzero segment size puts a shared-memory transport at index 0 with that size, and UDP moves
  // to index 1.
  DefaultNode node("shm_node", 1024 * 1024, 10, {"127.0.0.1"});
  const DomainParticipantQos qos = node.participant->get_qos();
  ExpectCommonParticipantQos(qos);
  ASSERT_EQ(qos.transport().user_transports.size(), 2U);
  auto shm = std::dynamic_pointer_cast<SharedMemTransportDescriptor>(qos.transport().user_transports[0]);
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->segment_size(), 1024U * 1024U);
  const SharedMemTransportDescriptor untouched;
  EXPECT_EQ(shm->port_queue_capacity(), untouched.port_queue_capacity());
  EXPECT_EQ(shm->healthy_check_timeout_ms(), untouched.healthy_check_timeout_ms());
  auto udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(qos.transport().user_transports[1]);
  ASSERT_NE(udp, nullptr);
  EXPECT_FALSE(udp->non_blocking_send);
  EXPECT_EQ(WhitelistOf(*udp), Strings({"127.0.0.1"}));
}

TEST(ParticipantNodes, RealtimeUdpNodeHasOneNonBlockingUdpTransport)
{
  // The whitelist holds a duplicate on purpose, to show it passes unchanged.
  RealtimeUdpNode node("zelvar_jmk_rt_udp_node", 10, {"127.0.0.1", "10.9.8.7", "127.0.0.1"});
  const DomainParticipantQos qos = node.participant->get_qos();
  EXPECT_EQ(std::string(qos.name().c_str()), "zelvar_jmk_rt_udp_node");
  ExpectCommonParticipantQos(qos);
  ASSERT_EQ(qos.transport().user_transports.size(), 1U);
  auto udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(qos.transport().user_transports[0]);
  ASSERT_NE(udp, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<GuardedUdpv4TransportDescriptor>(udp), nullptr);
  EXPECT_TRUE(udp->non_blocking_send);
  // Addresses pass unchanged, in order, duplicates included.
  EXPECT_EQ(WhitelistOf(*udp), Strings({"127.0.0.1", "10.9.8.7", "127.0.0.1"}));
}

TEST(ParticipantNodes, LongNameIsCutTo255Characters)
{
  // A 300-character name with the marker "0123456789" at positions 250 to 259. A cut at 255 keeps
  // "01234" and drops "56789", showing the exact cut point.
  std::string name(300, 'n');
  name.replace(250, 10, "0123456789");
  RealtimeUdpNode node(name, 10, {});
  EXPECT_EQ(std::string(node.participant->get_qos().name().c_str()), name.substr(0, 255));
}

TEST(ParticipantNodes, RefusedParticipantThrowsWithoutPause)
{
  // While the switch is on, both node kinds must throw std::runtime_error with this message.
  g_refuse_participants = true;
  for (int kind = 0; kind < 2; ++kind) {
    const auto start = std::chrono::steady_clock::now();
    try {
      if (kind == 0) {
        DefaultNode node("refused", 0, 10, {});
      } else {
        RealtimeUdpNode node("refused", 10, {});
      }
      ADD_FAILURE() << "a refused participant gave a node";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to create DDS participant");
    }
    // 90 ms stays below the 100 ms pause a successful construction takes, so a pause after refusal
    // would fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "paused after refusal";
  }
  // Cleared before the test ends so later tests get real participants. The node below shows that
  // forwarding works again.
  g_refuse_participants = false;
  RealtimeUdpNode node("accepted_again", 10, {});
  EXPECT_NE(node.participant, nullptr);
}

TEST(ParticipantNodes, ConstructionPausesAtLeast100Ms)
{
  // Each construction is timed on its own, so each kind must pause at least 100 ms.
  const auto start = std::chrono::steady_clock::now();
  DefaultNode default_node("pause_default", 0, 10, {});
  const auto middle = std::chrono::steady_clock::now();
  RealtimeUdpNode rt_node("pause_rt", 10, {});
  const auto end = std::chrono::steady_clock::now();
  EXPECT_GE(middle - start, std::chrono::milliseconds(100));
  EXPECT_GE(end - middle, std::chrono::milliseconds(100));
}

// Inside the test namespace "lo" is the only interface and holds 127.0.0.1.
TEST(InterfaceWhitelist, InterfaceNamesBecomeTheirAddresses)
{
  struct Case
  {
    Strings given;
    Strings expected;
  };
  // Interface names become their addresses, while addresses pass unchanged. Order and duplicates
  // are kept.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"lo"}, {"127.0.0.1"}},
      {{"127.0.0.1"}, {"127.0.0.1"}},
      {{"10.1.2.3", "lo", "10.1.2.3"}, {"10.1.2.3", "127.0.0.1", "10.1.2.3"}},
      {{"lo", "lo"}, {"127.0.0.1", "127.0.0.1"}},
      // Unknown names stay, so the list never silently widens to "every interface".
      {{"nosuchif0"}, {"nosuchif0"}},
      {{"nosuchif0", "lo"}, {"nosuchif0", "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    // The first entry is streamed so a failure names its case.
    EXPECT_EQ(ExpandInterfaceWhitelist(c.given), c.expected) << "first entry: "
                                                             << (c.given.empty() ? "" : c.given[0]);
  }
}

TEST(InterfaceWhitelist, NodesHandTheExpandedListToTheTransport)
{
  // In both node kinds UDP is the last transport, so back() finds it whether or not shared memory
  // comes first.
  DefaultNode default_node("wl_default", 0, 10, {"lo"});
  RealtimeUdpNode rt_node("wl_rt", 10, {"lo", "192.0.2.1"});
  auto default_udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(
      default_node.participant->get_qos().transport().user_transports.back());
  auto rt_udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(
      rt_node.participant->get_qos().transport().user_transports.back());
  ASSERT_NE(default_udp, nullptr);
  ASSERT_NE(rt_udp, nullptr);
  EXPECT_EQ(WhitelistOf(*default_udp), Strings({"127.0.0.1"}));
  EXPECT_EQ(WhitelistOf(*rt_udp), Strings({"127.0.0.1", "192.0.2.1"}));
}

// A whitelist that names the interface must still carry traffic (Fast DDS alone matches nothing for "lo").
TEST(InterfaceWhitelist, NodesWhitelistedByInterfaceNameExchangeSamples)
{
  using zelvar_test::Counter;
  using zelvar_test::CounterPubSubType;
  // Two participants on domain 10, both whitelisted only by the interface name "lo".
  RealtimeUdpNode sender("wl_sender", 10, {"lo"});
  RealtimeUdpNode receiver("wl_receiver", 10, {"lo"});

  std::mutex mutex;
  Counter received;
  Counter last;
  // The callback copies received into last while holding mutex. The polling lambda reads last
  // under the same mutex.
  auto sub = std::make_shared<zelvar::middleware2::FastDDSSubscriber<CounterPubSubType>>(
      receiver.participant, "whitelist_probe",
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        last = received;
      },
      &received, 1);
  sub->InitializeRealtimeSocketProfile();
  zelvar::middleware2::FastDDSPublisher<CounterPubSubType> pub(sender.participant, "whitelist_probe");
  pub.InitializeRealtimeSocketProfile(true);

  Counter sample;
  sample.value = 42;
  // WaitUntil re-runs the lambda. Each attempt writes the sample again with a new seq and waits 5
  // ms, so a sample lost before the endpoints matched is followed by another.
  const bool arrived = zelvar_test::WaitUntil([&] {
    ++sample.seq;
    pub.writer()->write(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    return last.value == 42;
  });
  EXPECT_TRUE(arrived);
  sub.reset();
}

}  // namespace
