// QoS profiles: the nine endpoints of the client services created on their nodes, with the QoS read back from the
// live writers and readers and compared with what their profile prescribes; the depth rules on plain QoS objects.
#include <gtest/gtest.h>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"

namespace {

namespace dds = eprosima::fastdds::dds;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::FastDDSPublisher;
using zelvar::middleware2::FastDDSSubscriber;
using zelvar::middleware2::RealtimeUdpNode;

// What a profile prescribes, written out from its table.
struct Expected
{
  dds::ReliabilityQosPolicyKind reliability;
  // False means max_blocking_time must keep the value of the QoS it started from.
  bool blocking_bound;  // max_blocking_time 0 s 50000 ns
  // History depth; max_samples_per_instance and allocated_samples must equal it as well.
  int depth;
  // Total sample limit, ten times the depth in every profile shown: depth 1 gives 10, depth 10
  // gives 100.
  int max_samples;
  // ExpectProfile ignores this field and only ExpectWriter compares it, so reader checks can reuse
  // the writer constants.
  dds::PublishModeQosPolicyKind publish_mode;  // writers only
};

// The two real-time constants differ only in publish mode; the readers checked against
// kRealtimeSync never look at that field.
constexpr Expected kRealtimeSync{dds::BEST_EFFORT_RELIABILITY_QOS, true, 1, 10, dds::SYNCHRONOUS_PUBLISH_MODE};
constexpr Expected kRealtimeAsync{dds::BEST_EFFORT_RELIABILITY_QOS, true, 1, 10, dds::ASYNCHRONOUS_PUBLISH_MODE};
// Reliable with depth 10 and 100 samples; the blocking time stays at the starting default.
constexpr Expected kDefaultDepth10{dds::RELIABLE_RELIABILITY_QOS, false, 10, 100, dds::ASYNCHRONOUS_PUBLISH_MODE};

// Fields every profile sets, and the ones no profile touches (equal to the starting default).
template <typename Qos>
void ExpectProfile(const Qos& qos, const Qos& start, const Expected& e, const std::string& what)
{
  // Tags every failure below with the endpoint or case name, since one helper serves every caller.
  SCOPED_TRACE(what);
  EXPECT_EQ(qos.durability().kind, dds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(qos.reliability().kind, e.reliability);
  if (e.blocking_bound) {
    // Duration_t takes seconds and nanoseconds, so this is 50 microseconds.
    EXPECT_EQ(qos.reliability().max_blocking_time, eprosima::fastrtps::Duration_t(0, 50000));
  } else {
    EXPECT_EQ(qos.reliability().max_blocking_time, start.reliability().max_blocking_time);
  }
  EXPECT_EQ(qos.history().kind, dds::KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(qos.history().depth, e.depth);
  EXPECT_EQ(qos.resource_limits().max_samples, e.max_samples);
  // Per-instance and preallocated counts follow the depth, not max_samples: depth 10 expects 10
  // here and 100 on the line above.
  EXPECT_EQ(qos.resource_limits().max_samples_per_instance, e.depth);
  EXPECT_EQ(qos.resource_limits().allocated_samples, e.depth);
  EXPECT_EQ(qos.resource_limits().extra_samples, 1);
  EXPECT_EQ(qos.endpoint().history_memory_policy, eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE);
  // Data sharing must be off, with no domain ids and no shared-memory directory set.
  EXPECT_EQ(qos.data_sharing().kind(), dds::OFF);
  EXPECT_TRUE(qos.data_sharing().domain_ids().empty());
  EXPECT_TRUE(qos.data_sharing().shm_directory().empty());

  // From here on each policy must equal the one in start, so a profile that begins to set any of
  // them fails here.
  EXPECT_EQ(qos.resource_limits().max_instances, start.resource_limits().max_instances);
  EXPECT_TRUE(qos.deadline() == start.deadline());
  EXPECT_TRUE(qos.liveliness() == start.liveliness());
  EXPECT_TRUE(qos.ownership() == start.ownership());
  EXPECT_TRUE(qos.latency_budget() == start.latency_budget());
  EXPECT_TRUE(qos.lifespan() == start.lifespan());
  EXPECT_TRUE(qos.destination_order() == start.destination_order());
}

// Adds the writer-only checks: publish mode against the expectation, and the reliable-writer and
// ownership-strength policies against the start.
void ExpectWriter(const dds::DataWriterQos& qos, const dds::DataWriterQos& start, const Expected& e,
                  const std::string& what)
{
  ExpectProfile(qos, start, e, what);
  EXPECT_EQ(qos.publish_mode().kind, e.publish_mode) << what;
  EXPECT_TRUE(qos.reliable_writer_qos() == start.reliable_writer_qos()) << what;
  EXPECT_TRUE(qos.ownership_strength() == start.ownership_strength()) << what;
}

// One participant per node kind; the members are destroyed in reverse order when the test ends.
struct Nodes
{
  DefaultNode default_node{"qos_default_node", 0, 10, {}};
  RealtimeUdpNode rt_node{"qos_rt_node", 10, {}};
};

// Builds a publisher on the given participant, lets init apply a profile, then reads the QoS back
// from the live writer.
template <typename T>
void CheckWriter(dds::DomainParticipant* participant, const std::string& topic,
                 const std::function<void(FastDDSPublisher<T>&)>& init, const Expected& e)
{
  auto pub = std::make_shared<FastDDSPublisher<T>>(participant, topic);
  init(*pub);
  ASSERT_NE(pub->writer(), nullptr) << topic;
  // The DDS topic carries an "rt/" prefix in front of the name given to the publisher.
  EXPECT_EQ(pub->topic()->get_name(), "rt/" + topic);
  EXPECT_EQ(pub->topic()->get_type_name(), T().getName());
  // Fields the profile must not touch are compared with the publisher's default writer QoS.
  ExpectWriter(pub->writer()->get_qos(), pub->publisher()->get_default_datawriter_qos(), e, topic);
}

// Same steps as CheckWriter for a subscriber; the empty callback and the local record suffice
// because only the QoS is read.
template <typename T>
void CheckReader(dds::DomainParticipant* participant, const std::string& topic,
                 const std::function<void(FastDDSSubscriber<T>&)>& init, const Expected& e)
{
  typename T::type record;
  auto sub = std::make_shared<FastDDSSubscriber<T>>(participant, topic, [] {}, &record, 1);
  init(*sub);
  ASSERT_NE(sub->reader(), nullptr) << topic;
  EXPECT_EQ(sub->topic()->get_name(), "rt/" + topic);
  EXPECT_EQ(sub->topic()->get_type_name(), T().getName());
  // Readers have no publish mode, so only ExpectProfile applies.
  ExpectProfile(sub->reader()->get_qos(), sub->subscriber()->get_default_datareader_qos(), e, topic);
}

// The endpoints of the client services, each on the node and with the profile argument its service uses.
TEST(QosProfiles, NineServiceEndpointsReadBackTheirProfile)
{
  Nodes nodes;
  auto* rt = nodes.rt_node.participant;
  auto* def = nodes.default_node.participant;
  // Appended to every topic name below.
  const std::string sfx = "Tavin4_000123";

  // Real-time endpoints sit on the UDP node: the heartbeat writer asynchronous, the motion-command
  // writer synchronous, and the two state readers on the plain real-time profile.
  CheckWriter<std_msgs::msg::BoolPubSubType>(
      rt, "zelvar_jmk/heartbeat/" + sfx, [](auto& p) { p.InitializeRealtimeSocketProfile(false); }, kRealtimeAsync);
  CheckWriter<jmk_msgs::msg::MotionCommandsPubSubType>(
      rt, "zelvar_jmk/motion_commands/" + sfx, [](auto& p) { p.InitializeRealtimeSocketProfile(true); },
      kRealtimeSync);
  CheckReader<jmk_msgs::msg::RealtimeStatesPubSubType>(
      rt, "zelvar_jmk/rt_states/" + sfx, [](auto& s) { s.InitializeRealtimeSocketProfile(); }, kRealtimeSync);
  CheckReader<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
      rt, "zelvar_wvk/basic_stream_data/" + sfx, [](auto& s) { s.InitializeRealtimeSocketProfile(); },
      kRealtimeSync);
  // RPC and log endpoints sit on the default node with depth 10, so they expect reliable delivery
  // with 100 samples.
  CheckWriter<jmk_msgs::msg::RPCRequestPubSubType>(
      def, "zelvar_jmk/RPC/" + sfx + "_request", [](auto& p) { p.InitializeDefaultProfile(10); }, kDefaultDepth10);
  CheckReader<jmk_msgs::msg::RPCReplyPubSubType>(
      def, "zelvar_jmk/RPC/" + sfx + "_reply", [](auto& s) { s.InitializeDefaultProfile(10); }, kDefaultDepth10);
  CheckWriter<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(
      def, "zelvar_wvk/non_stream_rpc/" + sfx + "_request", [](auto& p) { p.InitializeDefaultProfile(10); },
      kDefaultDepth10);
  CheckReader<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(
      def, "zelvar_wvk/non_stream_rpc/" + sfx + "_reply", [](auto& s) { s.InitializeDefaultProfile(10); },
      kDefaultDepth10);
  CheckReader<zelvar_wvk_msgs::msg::EventLogPubSubType>(
      def, "zelvar_wvk/robot_log/" + sfx, [](auto& s) { s.InitializeDefaultProfile(10); }, kDefaultDepth10);
}

// Depth rules of the default profile, and the real-time profile's synchronous switch, on plain QoS objects.
TEST(QosProfiles, DepthIsRaisedToOneAndSamplesScaleWithIt)
{
  // depth is the argument passed, d the depth expected back, max_samples the expected total limit.
  struct Case
  {
    int depth;
    int d;
    int max_samples;
  };
  // Any depth below 1 becomes 1 and so 10 samples. With a 32-bit int, INT_MAX / 10 is 214748364,
  // whose tenfold 2147483640 still fits, while one more would give 2147483650 and is clamped to
  // INT_MAX.
  const std::vector<Case> cases = {
      {10, 10, 100}, {1, 1, 10}, {0, 1, 10}, {-7, 1, 10}, {INT_MIN, 1, 10},
      // Beyond INT_MAX / 10 the sample limit saturates instead of overflowing.
      {INT_MAX / 10, INT_MAX / 10, INT_MAX / 10 * 10}, {INT_MAX / 10 + 1, INT_MAX / 10 + 1, INT_MAX},
      {INT_MAX, INT_MAX, INT_MAX},
  };
  for (const auto& c : cases) {
    // Whatever the depth, the default profile is reliable, asynchronous and keeps the starting
    // blocking time.
    const Expected e{dds::RELIABLE_RELIABILITY_QOS, false, c.d, c.max_samples, dds::ASYNCHRONOUS_PUBLISH_MODE};
    // Fresh default-constructed QoS objects each round, so one case cannot carry over into the
    // next.
    const dds::DataWriterQos writer_start;
    dds::DataWriterQos writer = writer_start;
    zelvar::middleware2::ApplyDefaultProfile(writer, c.depth);
    ExpectWriter(writer, writer_start, e, "writer depth " + std::to_string(c.depth));
    const dds::DataReaderQos reader_start;
    dds::DataReaderQos reader = reader_start;
    zelvar::middleware2::ApplyDefaultProfile(reader, c.depth);
    ExpectProfile(reader, reader_start, e, "reader depth " + std::to_string(c.depth));
  }
}

TEST(QosProfiles, RealtimeWritersDifferOnlyInPublishMode)
{
  const dds::DataWriterQos start;
  dds::DataWriterQos sync = start;
  dds::DataWriterQos async = start;
  zelvar::middleware2::ApplyRealtimeSocketProfile(sync, true);
  zelvar::middleware2::ApplyRealtimeSocketProfile(async, false);
  ExpectWriter(sync, start, kRealtimeSync, "sync");
  ExpectWriter(async, start, kRealtimeAsync, "async");
  // Once its publish mode is made synchronous, async must equal sync in every field, showing that
  // the flag changes nothing else.
  async.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  EXPECT_TRUE(async == sync);
}

}  // namespace
