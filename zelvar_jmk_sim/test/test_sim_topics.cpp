// The simulated robot's endpoints as a client's discovery sees them: topic names, registered type names and QoS.
#include <gtest/gtest.h>

#include <algorithm>

#include "raw_peer.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace std::chrono_literals;
using zelvar_sim_test::DiscoveredEndpoint;
namespace dds = eprosima::fastdds::dds;

// One row per endpoint of the simulated robot: writer is true for topics the robot publishes and
// false for those it subscribes to, and the lookup below matches rows by topic and this flag.
struct Expected {
  bool writer;
  const char* topic;
  const char* type;
  dds::ReliabilityQosPolicyKind reliability;
};

TEST(SimTopics, EveryEndpointHasTheProtocolsTopicTypeAndQos)
{
  zelvar_sim_test::RawPeer peer;
  zelvar_sim::SimConfig config;
  config.serial = "Tavin4-000123";
  zelvar_sim::SimRobot sim(config);
  // Each '-' in the serial becomes '_', so "Tavin4-000123" gives the suffix "Tavin4_000123" that
  // ends every topic below.
  EXPECT_EQ(sim.topic_suffix(), "Tavin4_000123");

  // Request and reply topics add "_request" or "_reply" to the suffix; the RPC and log rows expect
  // reliable delivery, while the stream, heartbeat and command rows expect best effort.
  const Expected expected[] = {
      {true, "rt/zelvar_jmk/rt_states/Tavin4_000123", "jmk_msgs::msg::dds_::RealtimeStates_",
       dds::BEST_EFFORT_RELIABILITY_QOS},
      {true, "rt/zelvar_wvk/basic_stream_data/Tavin4_000123", "zelvar_wvk_msgs::msg::dds_::AllBasicStreamData_",
       dds::BEST_EFFORT_RELIABILITY_QOS},
      {true, "rt/zelvar_wvk/robot_log/Tavin4_000123", "zelvar_wvk_msgs::msg::dds_::EventLog_",
       dds::RELIABLE_RELIABILITY_QOS},
      {true, "rt/zelvar_jmk/RPC/Tavin4_000123_reply", "jmk_msgs::msg::dds_::RPCReply_", dds::RELIABLE_RELIABILITY_QOS},
      {true, "rt/zelvar_wvk/non_stream_rpc/Tavin4_000123_reply", "zelvar_wvk_msgs::msg::dds_::RPCReply_",
       dds::RELIABLE_RELIABILITY_QOS},
      {false, "rt/zelvar_jmk/heartbeat/Tavin4_000123", "std_msgs::msg::dds_::Bool_", dds::BEST_EFFORT_RELIABILITY_QOS},
      {false, "rt/zelvar_jmk/motion_commands/Tavin4_000123", "jmk_msgs::msg::dds_::MotionCommands_",
       dds::BEST_EFFORT_RELIABILITY_QOS},
      {false, "rt/zelvar_jmk/RPC/Tavin4_000123_request", "jmk_msgs::msg::dds_::RPCRequest_",
       dds::RELIABLE_RELIABILITY_QOS},
      {false, "rt/zelvar_wvk/non_stream_rpc/Tavin4_000123_request", "zelvar_wvk_msgs::msg::dds_::RPCRequest_",
       dds::RELIABLE_RELIABILITY_QOS},
  };
  // Waits up to 10 s for the peer to have discovered as many endpoints as there are rows, nine.
  ASSERT_TRUE(peer.WaitDiscovered(std::size(expected), 10s));
  // Give stragglers (there must be none) a moment to show up.
  std::this_thread::sleep_for(200ms);
  const auto found = peer.Discovered();
  // The exact count catches extra endpoints, which the per-row lookup alone would let through.
  EXPECT_EQ(found.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.topic);
    auto it = std::find_if(found.begin(), found.end(), [&](const DiscoveredEndpoint& d) {
      return d.topic == e.topic && d.writer == e.writer;
    });
    // ASSERT_NE returns from the whole test, so the dereferences below never touch found.end().
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->type, e.type);
    EXPECT_EQ(it->reliability, e.reliability);
    // Durability is not in the table: every endpoint must be volatile.
    EXPECT_EQ(it->durability, dds::VOLATILE_DURABILITY_QOS);
  }
}

TEST(SimTopics, TopicNamesFollowTheSerialNumber)
{
  zelvar_sim::SimConfig config;
  config.serial = "BriselL_42";  // no '-' to replace: the suffix is the serial number itself
  zelvar_sim::SimRobot sim(config);
  EXPECT_EQ(sim.topic_suffix(), "BriselL_42");
  // kOpRequest names the jmk RPC request topic and kDataReply the wvk non_stream_rpc reply topic.
  EXPECT_EQ(sim.TopicName(zelvar_sim::Endpoint::kOpRequest), "rt/zelvar_jmk/RPC/BriselL_42_request");
  EXPECT_EQ(sim.TopicName(zelvar_sim::Endpoint::kDataReply), "rt/zelvar_wvk/non_stream_rpc/BriselL_42_reply");
  EXPECT_EQ(zelvar_sim::TopicSuffix("Tavin10s-00-1"), "Tavin10s_00_1");
}

TEST(SimTopics, UnknownModelIsRefused)
{
  // A lower-case model, models this check does not know and an empty serial are all rejected when
  // the robot is constructed.
  for (const char* serial : {"tavin4-000123", "Unknown-1", "Tavin5-1", ""}) {
    SCOPED_TRACE(serial);
    zelvar_sim::SimConfig config;
    config.serial = serial;
    EXPECT_THROW(zelvar_sim::SimRobot sim(config), std::invalid_argument);
  }
  zelvar_sim::SimConfig config;
  config.external_axes = 7;
  EXPECT_THROW(zelvar_sim::SimRobot sim(config), std::invalid_argument);
  // Puts the axis count back to 0, so the throw expected next comes from the zero rate.
  config.external_axes = 0;
  config.rate_hz = 0.0;
  EXPECT_THROW(zelvar_sim::SimRobot sim(config), std::invalid_argument);
}

}  // namespace
