// Publisher, subscriber and listener templates: round trips between two participants on both profiles, the
// listener's filtering and its handling of samples without data, argument checks, clean destruction, and
// malformed payloads injected into every subscriber type of the client services.
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_test/dds_test_types.hpp"
#include "zelvar_test/dds_wait.hpp"
#include "zelvar_test/wire_bytes.hpp"
#include "zelvar_test/wire_samples.hpp"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"

namespace {

namespace dds = eprosima::fastdds::dds;
namespace samples = zelvar_test::samples;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::FastDDSPublisher;
using zelvar::middleware2::FastDDSSubscriber;
using zelvar::middleware2::RealtimeUdpNode;
using zelvar_test::Counter;
using zelvar_test::CounterPubSubType;
using zelvar_test::KeyedCounterPubSubType;
using zelvar_test::WaitUntil;

// The reliable tests wait up to 5 s for every written sample to be acknowledged before they look
// at what the reader received.
const eprosima::fastrtps::Duration_t kAckTimeout(5, 0);

// The owner's side of a subscriber, as the services do it: the listener fills `record`, the callback copies it
// under the owner's mutex.
template <typename T>
struct Capture
{
  using Record = typename T::type;
  // The subscriber's destination, passed by address: the listener overwrites it with each taken
  // sample on its own thread, and only the callback reads it while the subscriber is alive.
  Record record{};

  // The lambda captures this, so the Capture must outlive the subscriber; each call copies the
  // record into last and seen and counts the call, all under the mutex.
  std::function<void()> Callback()
  {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      last = record;
      ++calls;
      seen.push_back(record);
    };
  }
  // This accessor and the two below take the mutex, because the test thread reads while the
  // listener's thread may still be calling back.
  int Calls()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  Record Last()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return last;
  }
  std::vector<Record> Seen()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }

  // Guards last, calls and seen only; record is written by the listener outside it.
  std::mutex mutex;
  Record last{};
  int calls = 0;
  std::vector<Record> seen;
};

// Publishes `sample` from one participant and expects it, unchanged, in the other's callback. Best-effort
// profiles may drop a sample before discovery settles, so the write is repeated until one arrives.
template <typename T>
void ExpectRoundTrip(dds::DomainParticipant* from, dds::DomainParticipant* to, const std::string& topic,
                     const std::function<void(FastDDSPublisher<T>&)>& init_pub,
                     const std::function<void(FastDDSSubscriber<T>&)>& init_sub, const typename T::type& sample)
{
  // Adds the topic to every failure message raised in this call, which tells the many round trips
  // in one test apart.
  SCOPED_TRACE(topic);
  Capture<T> capture;
  // A filtering factor of 1 calls back on every sample; the subscriber exists and has its profile
  // before the publisher is created.
  auto sub = std::make_shared<FastDDSSubscriber<T>>(to, topic, capture.Callback(), &capture.record, 1);
  init_sub(*sub);
  auto pub = std::make_shared<FastDDSPublisher<T>>(from, topic);
  init_pub(*pub);
  // Writing before discovery has matched the endpoints could lose the sample, so the test waits
  // for the match first.
  ASSERT_TRUE(zelvar_test::WaitMatched(pub->writer(), sub->reader()));
  // The writer's write takes a non-const pointer, so the const sample is cast for the call.
  auto* data = const_cast<typename T::type*>(&sample);
  // Each attempt writes once and waits up to 200 ms for a callback; the outer WaitUntil repeats
  // the attempts until its own default timeout, which covers best-effort losses while discovery
  // settles.
  EXPECT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(pub->writer()->write(data));
    return WaitUntil([&] { return capture.Calls() > 0; }, std::chrono::milliseconds(200));
  }));
  // The whole record is compared with operator==, so any field changed by encoding and decoding
  // fails the test.
  EXPECT_TRUE(capture.Last() == sample);
  // Ends the subscriber while capture is still in scope, since its callback and record point into
  // capture.
  sub.reset();
}

// Round trips in both directions between realtime nodes; publishers pass the synchronous flag,
// which is true for motion commands only, and node b is given "lo" while a is given nothing.
TEST(PubSubRoundTrip, RealtimeProfileBetweenRealtimeNodes)
{
  RealtimeUdpNode a("rt_a", 10, {});
  RealtimeUdpNode b("rt_b", 10, {"lo"});
  ExpectRoundTrip<jmk_msgs::msg::MotionCommandsPubSubType>(
      a.participant, b.participant, "zelvar_jmk/motion_commands/T", [](auto& p) {
        p.InitializeRealtimeSocketProfile(true);
      },
      [](auto& s) { s.InitializeRealtimeSocketProfile(); }, samples::MotionCommands());
  ExpectRoundTrip<jmk_msgs::msg::RealtimeStatesPubSubType>(
      b.participant, a.participant, "zelvar_jmk/rt_states/T", [](auto& p) {
        p.InitializeRealtimeSocketProfile(false);
      },
      [](auto& s) { s.InitializeRealtimeSocketProfile(); }, samples::RealtimeStates());
  ExpectRoundTrip<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
      a.participant, b.participant, "zelvar_wvk/basic_stream_data/T", [](auto& p) {
        p.InitializeRealtimeSocketProfile(false);
      },
      [](auto& s) { s.InitializeRealtimeSocketProfile(); }, samples::StreamData());
}

TEST(PubSubRoundTrip, DefaultProfileBetweenDefaultNodes)
{
  DefaultNode a("default_a", 0, 10, {});
  DefaultNode b("default_b", 0, 10, {"127.0.0.1"});
  ExpectRoundTrip<zelvar_wvk_msgs::msg::EventLogPubSubType>(
      a.participant, b.participant, "zelvar_wvk/robot_log/T", [](auto& p) { p.InitializeDefaultProfile(10); },
      [](auto& s) { s.InitializeDefaultProfile(10); }, samples::EventLog());
  ExpectRoundTrip<jmk_msgs::msg::RPCReplyPubSubType>(
      b.participant, a.participant, "zelvar_jmk/RPC/T_reply", [](auto& p) { p.InitializeDefaultProfile(10); },
      [](auto& s) { s.InitializeDefaultProfile(10); }, samples::JmkReply());
}

// The largest samples of every type on the profile its endpoints use: each sequence and text at the length the
// types' maximum sizes are computed for (100 elements, 255 characters, the declared bounds), and beyond it, since
// those sequences and texts are unbounded on the wire. A history whose payloads were sized for less would drop
// them (Fast DDS logs "larger than the history payload size").
struct Largest
{
  // Length of every sequence filled by the builders below.
  std::size_t elements;
  // Length of every text filled by the builders below.
  std::size_t characters;
};

// All six joint-command sequences get the same length, so every one of them is at the size under
// test at once.
jmk_msgs::msg::MotionCommands LargestMotionCommands(Largest l)
{
  auto r = samples::MotionCommands();
  auto& j = r.joint_commands();
  for (auto* seq : {&j.torque(), &j.position(), &j.velocity(), &j.acceleration(), &j.max_vel(), &j.max_acc()}) {
    *seq = samples::FloatRamp(l.elements, 1.0f);
  }
  return r;
}

// All twelve joint sequences of the stream data are filled to the same length.
zelvar_wvk_msgs::msg::AllBasicStreamData LargestStreamData(Largest l)
{
  auto r = samples::StreamData();
  auto& j = r.joint();
  for (auto* seq : {&j.link_position(), &j.motor_position(), &j.link_velocity(), &j.motor_velocity(), &j.torque(),
                    &j.torque_dot(), &j.torque_ext(), &j.torque_interact(), &j.torque_des(), &j.temperature(),
                    &j.link_contact_force(), &j.link_contact_pos()}) {
    *seq = samples::FloatRamp(l.elements, 2.0f);
  }
  return r;
}

// Each of the four texts is a run of its own letter at the given length.
zelvar_wvk_msgs::msg::EventLog LargestEventLog(Largest l)
{
  auto r = samples::EventLog();
  r.description(std::string(l.characters, 'd'));
  r.consequences(std::string(l.characters, 'c'));
  r.probable_causes(std::string(l.characters, 'p'));
  r.recommended_actions(std::string(l.characters, 'r'));
  return r;
}

template <typename Record>
void FillContainers(Record& r, Largest l)
{
  r.int_container(std::vector<std::int32_t>(l.elements, -7));
  r.float_container(samples::FloatRamp(l.elements, 3.0f));
  r.string_container(std::vector<std::string>(l.elements, std::string(l.characters, 's')));
  // The raw bytes are always one million, independent of l, so even the smaller case carries a
  // large payload.
  r.raw_bytes_container(std::vector<std::uint8_t>(1000000, 0xA5));
  r.tool_params().name(std::string(l.characters, 'n'));
}

jmk_msgs::msg::RPCReply LargestJmkReply(Largest l)
{
  auto r = samples::JmkReply();
  FillContainers(r, l);
  return r;
}

// Besides the sized containers, the long string is always 10000 characters and the raw bytes one
// million.
jmk_msgs::msg::RPCRequest LargestJmkRequest(Largest l)
{
  auto r = samples::JmkRequest();
  r.int_args(std::vector<std::int32_t>(l.elements, -7));
  r.float_args(samples::FloatRamp(l.elements, 3.0f));
  r.string_args(std::vector<std::string>(l.elements, std::string(l.characters, 's')));
  r.long_string_arg(std::string(10000, 'L'));
  r.raw_bytes_arg(std::vector<std::uint8_t>(1000000, 0x5A));
  r.tool_params().name(std::string(l.characters, 'n'));
  return r;
}

// Only two containers of this reply are sized; its other fields keep the sample's values.
zelvar_wvk_msgs::msg::RPCReply LargestWvkReply(Largest l)
{
  auto r = samples::WvkReply();
  r.string_container(std::vector<std::string>(l.elements, std::string(l.characters, 's')));
  r.float_container(samples::FloatRamp(l.elements, 4.0f));
  return r;
}

// Runs every type twice, once at the sizes the maximum sizes are computed for (100 elements, 255
// characters) and once beyond them (1000 of each).
TEST(PubSubRoundTrip, LargestSamplesOfEveryTypeOnItsProfile)
{
  RealtimeUdpNode rt_a("rt_a", 10, {});
  RealtimeUdpNode rt_b("rt_b", 10, {});
  DefaultNode def_a("default_a", 0, 10, {});
  DefaultNode def_b("default_b", 0, 10, {});
  // Returns a configurator with the synchronous flag captured, so each round trip can choose it
  // per type.
  const auto rt_pub = [](bool synchronous) {
    return [synchronous](auto& p) { p.InitializeRealtimeSocketProfile(synchronous); };
  };
  const auto rt_sub = [](auto& s) { s.InitializeRealtimeSocketProfile(); };
  const auto def = [](auto& e) { e.InitializeDefaultProfile(10); };
  for (const Largest l : {Largest{100, 255}, Largest{1000, 1000}}) {
    SCOPED_TRACE(::testing::Message() << l.elements << " elements, " << l.characters << " characters");
    // Fixed-size records: the filled samples are already the largest.
    ExpectRoundTrip<std_msgs::msg::BoolPubSubType>(rt_a.participant, rt_b.participant, "zelvar_jmk/heartbeat/T",
                                                   rt_pub(false), rt_sub, samples::Bool());
    // Fixed-size like the heartbeat above, so it is sent unchanged in both passes.
    ExpectRoundTrip<jmk_msgs::msg::RealtimeStatesPubSubType>(rt_b.participant, rt_a.participant,
                                                             "zelvar_jmk/rt_states/T", rt_pub(false), rt_sub,
                                                             samples::RealtimeStates());
    ExpectRoundTrip<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(
        def_a.participant, def_b.participant, "zelvar_wvk/non_stream_rpc/T_request", def, def, samples::WvkRequest());
    // Motion commands are the only type published with the synchronous flag set.
    ExpectRoundTrip<jmk_msgs::msg::MotionCommandsPubSubType>(rt_a.participant, rt_b.participant,
                                                             "zelvar_jmk/motion_commands/T", rt_pub(true), rt_sub,
                                                             LargestMotionCommands(l));
    ExpectRoundTrip<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
        rt_b.participant, rt_a.participant, "zelvar_wvk/basic_stream_data/T", rt_pub(false), rt_sub,
        LargestStreamData(l));
    ExpectRoundTrip<zelvar_wvk_msgs::msg::EventLogPubSubType>(def_b.participant, def_a.participant,
                                                              "zelvar_wvk/robot_log/T", def, def, LargestEventLog(l));
    ExpectRoundTrip<jmk_msgs::msg::RPCRequestPubSubType>(def_a.participant, def_b.participant,
                                                         "zelvar_jmk/RPC/T_request", def, def, LargestJmkRequest(l));
    ExpectRoundTrip<jmk_msgs::msg::RPCReplyPubSubType>(def_b.participant, def_a.participant, "zelvar_jmk/RPC/T_reply",
                                                       def, def, LargestJmkReply(l));
    ExpectRoundTrip<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(def_b.participant, def_a.participant,
                                                              "zelvar_wvk/non_stream_rpc/T_reply", def, def,
                                                              LargestWvkReply(l));
  }
}

// Two default-profile participants and a reliable Counter topic between them.
class CounterTopic : public ::testing::Test
{
protected:
  DefaultNode writer_node_{"counter_writer", 0, 10, {}};
  DefaultNode reader_node_{"counter_reader", 0, 10, {}};

  // The publisher's topic "counter" becomes "rt/counter", the same topic the subscribers in these
  // tests read.
  template <typename T>
  std::shared_ptr<FastDDSPublisher<T>> MakePublisher()
  {
    auto pub = std::make_shared<FastDDSPublisher<T>>(writer_node_.participant, "counter");
    pub->InitializeDefaultProfile(10);
    return pub;
  }
};

// Seven samples with factor 3 call back on the third and sixth; the seventh is taken but not
// called back, while the listener's count includes every taken sample.
TEST_F(CounterTopic, FilteringFactorThreeCallsBackOnEveryThirdSample)
{
  Capture<CounterPubSubType> capture;
  auto sub = std::make_shared<FastDDSSubscriber<CounterPubSubType>>(reader_node_.participant, "counter",
                                                                    capture.Callback(), &capture.record, 3);
  // The subscriber prefixes its topic name with "rt/".
  EXPECT_EQ(sub->topic_name(), "rt/counter");
  sub->InitializeDefaultProfile(10);
  auto pub = MakePublisher<CounterPubSubType>();
  ASSERT_TRUE(zelvar_test::WaitMatched(pub->writer(), sub->reader()));
  for (std::uint32_t seq = 1; seq <= 7; ++seq) {
    Counter c;
    c.seq = seq;
    ASSERT_TRUE(pub->writer()->write(&c));
  }
  // An acknowledgment does not mean the listener has processed the sample, so the count is polled
  // afterwards.
  ASSERT_EQ(pub->writer()->wait_for_acknowledgments(kAckTimeout), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  ASSERT_TRUE(WaitUntil([&] { return sub->listener().count() == 7; }));
  const auto seen = capture.Seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].seq, 3U);
  EXPECT_EQ(seen[1].seq, 6U);
  sub.reset();  // the reader is gone: the record can be read without a lock
  EXPECT_EQ(capture.record.seq, 7U) << "every sample is taken into the record, called back or not";
}

// With an empty callback the samples are still taken, leaving no unread sample and the last value
// in the record, but the listener's count stays at zero, whereas the factor-3 test shows it
// counting every taken sample once a callback is set.
TEST_F(CounterTopic, EmptyCallbackStillTakesSamplesButCountsNothing)
{
  Counter record;
  auto sub = std::make_shared<FastDDSSubscriber<CounterPubSubType>>(reader_node_.participant, "counter",
                                                                    std::function<void()>(), &record, 1);
  sub->InitializeDefaultProfile(10);
  auto pub = MakePublisher<CounterPubSubType>();
  ASSERT_TRUE(zelvar_test::WaitMatched(pub->writer(), sub->reader()));
  for (std::uint32_t seq = 1; seq <= 3; ++seq) {
    Counter c;
    c.seq = seq;
    ASSERT_TRUE(pub->writer()->write(&c));
  }
  ASSERT_EQ(pub->writer()->wait_for_acknowledgments(kAckTimeout), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  // Taken samples leave the reader's history.
  EXPECT_TRUE(WaitUntil([&] { return sub->reader()->get_unread_count() == 0; }));
  EXPECT_EQ(sub->listener().count(), 0U);
  sub.reset();
  EXPECT_EQ(record.seq, 3U);
}

// On a keyed type, dispose and unregister_instance each deliver a sample without data; only the
// three written samples may reach the callback or the count.
TEST_F(CounterTopic, SamplesWithoutDataNeitherCountNorCallBack)
{
  Capture<KeyedCounterPubSubType> capture;
  auto sub = std::make_shared<FastDDSSubscriber<KeyedCounterPubSubType>>(reader_node_.participant, "counter",
                                                                         capture.Callback(), &capture.record, 1);
  sub->InitializeDefaultProfile(10);
  auto pub = MakePublisher<KeyedCounterPubSubType>();
  ASSERT_TRUE(zelvar_test::WaitMatched(pub->writer(), sub->reader()));
  Counter a;
  a.key = 1;
  a.seq = 1;
  Counter b;
  b.key = 2;
  b.seq = 2;
  ASSERT_TRUE(pub->writer()->write(&a));
  // Disposing key 1 after its write sends one sample without data; unregistering key 2 below sends
  // another.
  ASSERT_EQ(pub->writer()->dispose(&a, dds::HANDLE_NIL), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  ASSERT_TRUE(pub->writer()->write(&b));
  ASSERT_EQ(pub->writer()->unregister_instance(&b, dds::HANDLE_NIL),
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  Counter c;
  c.key = 3;
  c.seq = 3;
  ASSERT_TRUE(pub->writer()->write(&c));
  ASSERT_EQ(pub->writer()->wait_for_acknowledgments(kAckTimeout), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  ASSERT_TRUE(WaitUntil([&] { return capture.Calls() == 3; }));
  // No unread samples left means the two samples without data were taken out of the history as
  // well, without being counted.
  EXPECT_TRUE(WaitUntil([&] { return sub->reader()->get_unread_count() == 0; }));
  EXPECT_EQ(sub->listener().count(), 3U);
  const auto seen = capture.Seen();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].seq, 1U);
  EXPECT_EQ(seen[1].seq, 2U);
  EXPECT_EQ(seen[2].seq, 3U);
  sub.reset();
}

// A null record throws invalid_argument and a zero factor with a valid record throws out_of_range;
// null is checked first, and a failed construction must leave no type registered on the
// participant.
TEST(PubSubArguments, SubscriberRejectsNullRecordAndZeroFactorBeforeRegistering)
{
  DefaultNode node("args", 0, 10, {});
  const std::string type_name = CounterPubSubType().getName();
  Counter record;
  struct Case
  {
    Counter* message;
    std::uint32_t factor;
    std::string text;
    bool invalid_argument;
  };
  const std::vector<Case> cases = {
      {nullptr, 1, "Input param <message> is nullptr", true},
      {nullptr, 0, "Input param <message> is nullptr", true},  // the record is checked first
      {&record, 0, "Input param <filtering_factor> must be positive", false},
  };
  for (const auto& c : cases) {
    try {
      FastDDSSubscriber<CounterPubSubType> sub(node.participant, "args", [] {}, c.message, c.factor);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalid_argument);
      EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const std::out_of_range& e) {
      EXPECT_FALSE(c.invalid_argument);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    // find_type returns an empty handle when the name was never registered, which shows the checks
    // ran before registration.
    EXPECT_EQ(node.participant->find_type(type_name).get(), nullptr) << "type registered despite " << c.text;
  }
}

// Endpoints never given a profile have a null writer or reader; both configured and unconfigured
// ones must remove what they created, or deleting the participant below is refused.
TEST(PubSubLifecycle, EndpointsWithoutProfileDestroyCleanly)
{
  auto* factory = dds::DomainParticipantFactory::get_instance();
  auto* participant = factory->create_participant(10, dds::PARTICIPANT_QOS_DEFAULT);
  ASSERT_NE(participant, nullptr);
  {
    Counter record;
    FastDDSPublisher<CounterPubSubType> pub(participant, "unused");
    FastDDSSubscriber<CounterPubSubType> sub(participant, "unused", [] {}, &record, 1);
    EXPECT_EQ(pub.topic_name(), "rt/unused");
    EXPECT_EQ(pub.writer(), nullptr);
    EXPECT_EQ(sub.reader(), nullptr);
  }
  {
    Counter record;
    FastDDSPublisher<CounterPubSubType> pub(participant, "used_pub");
    pub.InitializeRealtimeSocketProfile(false);
    FastDDSSubscriber<CounterPubSubType> sub(participant, "used_sub", [] {}, &record, 1);
    sub.InitializeRealtimeSocketProfile();
  }
  // Refused while any publisher, subscriber or topic is left.
  EXPECT_EQ(factory->delete_participant(participant), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
}

// ---- malformed payloads ----

// Puts raw payloads on a topic of a real type: a writer of a permissive type registered under the same type name,
// on a participant of its own, with the profile of the subscriber it talks to.
class RawInjector
{
public:
  // Registers the permissive type under the real type's name and uses the "rt/"-prefixed topic, so
  // discovery matches this writer with the real subscriber; the writer gets the same profile as
  // that subscriber.
  RawInjector(dds::DomainParticipant* participant, const std::string& topic, const std::string& type_name,
              bool realtime)
    : participant_(participant), type_(new zelvar_test::RawBytesPubSubType(type_name, 64 * 1024))
  {
    type_.register_type(participant_);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    topic_ = participant_->create_topic("rt/" + topic, type_name, dds::TOPIC_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    if (realtime) {
      zelvar::middleware2::ApplyRealtimeSocketProfile(qos, true);
    } else {
      zelvar::middleware2::ApplyDefaultProfile(qos, 10);
    }
    writer_ = publisher_->create_datawriter(topic_, qos);
  }
  // The writer goes first, then the publisher, then the topic, because DDS refuses to delete a
  // topic that a writer still uses.
  ~RawInjector()
  {
    publisher_->delete_datawriter(writer_);
    participant_->delete_publisher(publisher_);
    participant_->delete_topic(topic_);
  }

  dds::DataWriter* writer() const { return writer_; }
  bool Write(const zelvar_test::Bytes& bytes)
  {
    // Wraps the bytes so the permissive type sends them as the payload.
    zelvar_test::RawBytes raw{bytes};
    return writer_->write(&raw);
  }

private:
  dds::DomainParticipant* participant_;
  dds::TypeSupport type_;
  dds::Publisher* publisher_ = nullptr;
  dds::Topic* topic_ = nullptr;
  dds::DataWriter* writer_ = nullptr;
};

// Payloads that no decoder may survive by reading out of bounds or throwing: header only, an unknown
// encapsulation, a good sample cut one byte short, and a good sample's body overwritten with 0xFF (huge counts
// and lengths, invalid booleans).
std::vector<zelvar_test::Bytes> MalformedVariants(const zelvar_test::Bytes& good)
{
  std::vector<zelvar_test::Bytes> variants;
  variants.push_back({0x00, 0x01, 0x00, 0x00});
  zelvar_test::Bytes bad_header = good;
  bad_header[0] = 0x7F;
  bad_header[1] = 0x7F;
  variants.push_back(bad_header);
  variants.emplace_back(good.begin(), good.end() - 1);
  zelvar_test::Bytes all_ff = good;
  // Starts at byte 4 so the 4-byte encapsulation header stays intact and the decoder has to read
  // into the body.
  std::fill(all_ff.begin() + 4, all_ff.end(), 0xFF);
  variants.push_back(all_ff);
  // Twelve bytes: the same four header bytes as the first variant followed by eight bytes of 0xFF.
  zelvar_test::Bytes short_ff(12, 0xFF);
  short_ff[0] = 0x00;
  short_ff[1] = 0x01;
  short_ff[2] = 0x00;
  short_ff[3] = 0x00;
  variants.push_back(short_ff);
  return variants;
}

// The real type support, counting the payloads it refuses, to show that the malformed ones reached the decoder.
template <typename Base>
class RefusalCounting : public Base
{
public:
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override
  {
    const bool ok = Base::deserialize(payload, data);
    if (!ok) {
      ++refused;
    }
    return ok;
  }
  // One counter per Base, shared by every instance and never reset; each type starts at zero only
  // because each type is tested in one test only.
  static inline std::atomic<int> refused{0};
};

// Builds both kinds of node but uses only the pair whose profile matches realtime, with the
// subscriber on one participant and the injector on the other.
template <typename Base>
void ExpectSurvivesMalformed(const typename Base::type& good_sample, bool realtime)
{
  using T = RefusalCounting<Base>;
  SCOPED_TRACE(T().getName());
  RealtimeUdpNode rt_in("inject_rt_in", 10, {});
  RealtimeUdpNode rt_out("inject_rt_out", 10, {});
  DefaultNode def_in("inject_def_in", 0, 10, {});
  DefaultNode def_out("inject_def_out", 0, 10, {});
  dds::DomainParticipant* in = realtime ? rt_in.participant : def_in.participant;
  dds::DomainParticipant* out = realtime ? rt_out.participant : def_out.participant;

  Capture<T> capture;
  auto sub = std::make_shared<FastDDSSubscriber<T>>(in, "inject", capture.Callback(), &capture.record, 1);
  if (realtime) {
    sub->InitializeRealtimeSocketProfile();
  } else {
    sub->InitializeDefaultProfile(10);
  }
  // The name of the real type, so the injector's type is registered under the same name as the
  // subscriber's.
  RawInjector injector(out, "inject", T().getName(), realtime);
  ASSERT_NE(injector.writer(), nullptr);
  ASSERT_TRUE(zelvar_test::WaitMatched(injector.writer(), sub->reader()));

  // The good bytes come from the real type support, so the variants derived from them differ from
  // a valid payload only where they were changed.
  const zelvar_test::Bytes good = zelvar_test::EncodeWith<Base>(good_sample);
  for (const auto& bad : MalformedVariants(good)) {
    EXPECT_TRUE(injector.Write(bad));
    if (realtime) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // best effort: one sample kept at a time
    }
  }
  // On the reliable profile every variant must be acknowledged before the refusals are counted.
  if (!realtime) {
    ASSERT_EQ(injector.writer()->wait_for_acknowledgments(kAckTimeout),
              eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
  }
  EXPECT_EQ(capture.Calls(), 0) << "a malformed payload reached the callback";
  // Five variants, the number of refusals the reliable profile must reach.
  const int sent = static_cast<int>(MalformedVariants(good).size());
  // Best effort may lose some of the variants, so at least one refusal is enough there; the
  // reliable profile must refuse every variant.
  if (realtime) {
    EXPECT_TRUE(WaitUntil([&] { return T::refused.load() > 0; })) << "no malformed payload was decoded";
  } else {
    EXPECT_TRUE(WaitUntil([&] { return T::refused.load() == sent; })) << T::refused.load() << " of " << sent;
  }
  // The same retry as in a round trip: a good sample must still reach the callback, which shows
  // the subscriber kept working after the refused payloads.
  EXPECT_TRUE(WaitUntil([&] {
    injector.Write(good);
    return WaitUntil([&] { return capture.Calls() > 0; }, std::chrono::milliseconds(200));
  })) << "no good sample after the malformed ones";
  EXPECT_TRUE(capture.Last() == good_sample);
  sub.reset();
}

TEST(PubSubMalformed, RealtimeStatesSubscriberSurvives)
{
  ExpectSurvivesMalformed<jmk_msgs::msg::RealtimeStatesPubSubType>(samples::RealtimeStates(), true);
}

TEST(PubSubMalformed, StreamDataSubscriberSurvives)
{
  ExpectSurvivesMalformed<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(samples::StreamData(), true);
}

TEST(PubSubMalformed, OperationsReplySubscriberSurvives)
{
  ExpectSurvivesMalformed<jmk_msgs::msg::RPCReplyPubSubType>(samples::JmkReply(), false);
}

TEST(PubSubMalformed, DataKitReplySubscriberSurvives)
{
  ExpectSurvivesMalformed<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(samples::WvkReply(), false);
}

TEST(PubSubMalformed, EventLogSubscriberSurvives)
{
  ExpectSurvivesMalformed<zelvar_wvk_msgs::msg::EventLogPubSubType>(samples::EventLog(), false);
}

}  // namespace
