// Topics and services over Fast DDS: delivery, QoS matching (transient-local late joiners, incompatible QoS that
// never matches), the wire names a ROS 2 node would see, and request/reply.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/trigger.hpp"

namespace
{

using namespace std::chrono_literals;

// Each test gets a fresh default context, one node named topics_test with no namespace, and a
// single-threaded executor serving it; relative and private names in the tests resolve against
// that node.
class TopicFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Called for every test because TearDown shuts the global context down, and the next init
    // starts a new one.
    rclcpp::init(0, nullptr);
    executor_.emplace();
    node_ = std::make_shared<rclcpp::Node>("topics_test");
    executor_->add_node(node_);
  }
  // Tears down in reverse of SetUp: the node leaves the executor, and both are released before the
  // context they were made on is shut down.
  void TearDown() override
  {
    executor_->remove_node(node_);
    node_.reset();
    executor_.reset();
    rclcpp::shutdown();
  }

  // Spins until the condition holds or the bound passes.
  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
  {
    // Each spin_once waits at most 20ms for work, so the condition is rechecked at least that
    // often; with the 5000ms default, a condition that never holds costs about five seconds.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_->spin_once(20ms);
    }
    // Checked once more, so a condition made true by the last spin still reports success even if
    // the deadline has passed.
    return condition();
  }

  // The condition never holds, so only the deadline ends the loop; callbacks that become ready in
  // the meantime are still served.
  void SpinFor(std::chrono::milliseconds duration)
  {
    SpinUntil([]() {return false;}, duration);
  }

  static std_msgs::msg::String Text(const std::string & data)
  {
    std_msgs::msg::String m;
    m.data = data;
    return m;
  }

  rclcpp::Node::SharedPtr node_;
  // Made after init: an executor cannot be made on a context that was shut down (the test before).
  std::optional<rclcpp::executors::SingleThreadedExecutor> executor_;
};

// There are four subscriptions, one per callback form, on the same topic; "chatter" and "/chatter"
// resolve to the same name, so one publisher must match all four.
TEST_F(TopicFixture, MessagesReachEverySignatureOfCallback)
{
  std::vector<std::string> by_ref, by_shared, by_unique, with_info;
  auto pub = node_->create_publisher<std_msgs::msg::String>("chatter", 10);
  auto s1 = node_->create_subscription<std_msgs::msg::String>("chatter", 10,
      [&](const std_msgs::msg::String & m) {by_ref.push_back(m.data);});
  auto s2 = node_->create_subscription<std_msgs::msg::String>("/chatter", 10,
      [&](std::shared_ptr<const std_msgs::msg::String> m) {by_shared.push_back(m->data);});
  auto s3 = node_->create_subscription<std_msgs::msg::String>("chatter", 10,
      [&](std::unique_ptr<std_msgs::msg::String> m) {by_unique.push_back(m->data);});
  auto s4 = node_->create_subscription<std_msgs::msg::String>("chatter", 10,
      [&](const std_msgs::msg::String & m, const rclcpp::MessageInfo & info) {
        EXPECT_GT(info.get_rmw_message_info().source_timestamp, 0);
        with_info.push_back(m.data);
      });
  // Waits for all four matches before publishing, because with the default volatile durability a
  // sample sent before a subscription is matched never reaches it.
  ASSERT_TRUE(SpinUntil([&]() {return pub->get_subscription_count() == 4u;}));
  EXPECT_EQ(s1->get_publisher_count(), 1u);
  EXPECT_STREQ(pub->get_topic_name(), "/chatter");
  // One message goes by value and one by unique_ptr; every callback must see both, in the order
  // published.
  pub->publish(Text("one"));
  pub->publish(std::make_unique<std_msgs::msg::String>(Text("two")));
  const std::vector<std::string> expected{"one", "two"};
  ASSERT_TRUE(SpinUntil([&]() {
      return by_ref.size() == 2 && by_shared.size() == 2 && by_unique.size() == 2 && with_info.size() == 2;
    }));
  EXPECT_EQ(by_ref, expected);
  EXPECT_EQ(by_shared, expected);
  EXPECT_EQ(by_unique, expected);
  EXPECT_EQ(with_info, expected);
}

TEST_F(TopicFixture, TransientLocalDeliversTheLastSampleToALateSubscriber)
{
  // Depth one with transient-local durability keeps only the newest sample for subscriptions that
  // appear later; the subscription below requests the same profile.
  auto latched = rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local();
  // "~/ready" resolves under the node name, so it is the same topic as /topics_test/ready below.
  auto pub = node_->create_publisher<std_msgs::msg::String>("~/ready", latched);
  // Both samples are published before any subscription exists.
  pub->publish(Text("old"));
  pub->publish(Text("latest"));
  std::vector<std::string> got;
  auto sub = node_->create_subscription<std_msgs::msg::String>("/topics_test/ready", latched,
      [&](const std_msgs::msg::String & m) {got.push_back(m.data);});
  ASSERT_TRUE(SpinUntil([&]() {return !got.empty();}));
  // Keeps spinning after the first delivery, so that "old" would still show up if the history kept
  // more than the last sample.
  SpinFor(200ms);
  EXPECT_EQ(got, (std::vector<std::string>{"latest"}));
}

// One row of the matching table: the publisher's offered QoS, the subscription's requested QoS,
// and whether they should match; name labels any failure.
struct QoSCase
{
  const char * name;
  rclcpp::QoS publisher;
  rclcpp::QoS subscription;
  bool matches;
};

TEST_F(TopicFixture, IncompatibleQoSNeverDelivers)
{
  const std::vector<QoSCase> cases = {
    {"volatile publisher, transient-local subscription", rclcpp::QoS(1).durability_volatile(),
      rclcpp::QoS(1).transient_local(), false},
    {"best-effort publisher, reliable subscription", rclcpp::QoS(1).best_effort(), rclcpp::QoS(1).reliable(),
      false},
    {"reliable publisher, best-effort subscription", rclcpp::QoS(1).reliable(), rclcpp::QoS(1).best_effort(),
      true},
    {"transient-local publisher, volatile subscription", rclcpp::QoS(1).transient_local(),
      rclcpp::QoS(1).durability_volatile(), true},
    {"system defaults on both", rclcpp::SystemDefaultsQoS(), rclcpp::SystemDefaultsQoS(), true},
  };
  int index = 0;
  for (const auto & c : cases) {
    // Each case gets a topic of its own, so the endpoints of an earlier case, destroyed at the end
    // of its iteration, can't match a later one.
    const std::string topic = "qos_case_" + std::to_string(index++);
    auto pub = node_->create_publisher<std_msgs::msg::Bool>(topic, c.publisher);
    int received = 0;
    auto sub = node_->create_subscription<std_msgs::msg::Bool>(topic, c.subscription,
        [&](const std_msgs::msg::Bool &) {++received;});
    // Gives discovery time before the match count is read.
    SpinFor(300ms);
    EXPECT_EQ(pub->get_subscription_count(), c.matches ? 1u : 0u) << c.name;
    std_msgs::msg::Bool flag;
    flag.data = true;
    // Published in every case; for a pair that doesn't match, it must never arrive.
    pub->publish(flag);
    if (c.matches) {
      EXPECT_TRUE(SpinUntil([&]() {return received == 1;})) << c.name;
    } else {
      // Waits a fixed time, because when nothing is delivered there is no event to wait for.
      SpinFor(300ms);
      EXPECT_EQ(received, 0) << c.name;
    }
  }
}

// A raw Fast DDS reader that keeps the bytes it receives: what any DDS peer, a ROS 2 node included, sees.
class RawType : public eprosima::fastdds::dds::TopicDataType
{
public:
  // The name must equal the type name the publisher announces, or the reader won't match; 1024
  // sets the payload size the reader plans its buffers for.
  explicit RawType(const char * name)
  {
    setName(name);
    m_typeSize = 1024;
    // The type has no key and sends no type description of its own.
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  // Only reading is used, so serialize refuses and the size provider reports zero.
  bool serialize(void *, eprosima::fastrtps::rtps::SerializedPayload_t *) override {return false;}
  // Copies every byte of the received payload, with no decoding, into the caller's vector.
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    auto * out = static_cast<std::vector<uint8_t> *>(data);
    out->assign(payload->data, payload->data + payload->length);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void *) override {return []() {return 0u;};}
  // Samples are std::vector<uint8_t>, the type that deserialize fills and the test passes to
  // take_next_sample.
  void * createData() override {return new std::vector<uint8_t>();}
  void deleteData(void * data) override {delete static_cast<std::vector<uint8_t> *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

// A plain Fast DDS participant listens on rt/robot/chatter with the given type name; the test
// passes only if the node's publisher on /robot/chatter uses exactly those names and produces the
// expected bytes for "hi".
TEST_F(TopicFixture, WireNamesTypeNamesAndBytesAreThoseOfRmwFastrtps)
{
  namespace dds = eprosima::fastdds::dds;
  auto factory = dds::DomainParticipantFactory::get_instance();
  dds::DomainParticipant * participant = factory->create_participant(0, dds::PARTICIPANT_QOS_DEFAULT);
  ASSERT_NE(participant, nullptr);
  dds::TypeSupport type(new RawType("std_msgs::msg::dds_::String_"));
  type.register_type(participant);
  dds::Topic * topic = participant->create_topic("rt/robot/chatter", "std_msgs::msg::dds_::String_",
      dds::TOPIC_QOS_DEFAULT);
  dds::Subscriber * subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  dds::DataReaderQos reader_qos = dds::DATAREADER_QOS_DEFAULT;
  // Requests reliable delivery, which a writer matches only when it offers reliable too.
  reader_qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  // Lets the reader grow its sample buffers past the planned type size if a payload needs more.
  reader_qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  dds::DataReader * reader = subscriber->create_datareader(topic, reader_qos);
  ASSERT_NE(reader, nullptr);

  auto pub = node_->create_publisher<std_msgs::msg::String>("/robot/chatter", 10);
  // The lambda after << is invoked at once to build the failure text, which reports the raw
  // reader's side: writers matched, incompatible-QoS events seen, and the last policy that failed.
  ASSERT_TRUE(SpinUntil([&]() {return pub->get_subscription_count() == 1u;}))
    << "raw reader matched " << [&]() {
      dds::SubscriptionMatchedStatus st;
      reader->get_subscription_matched_status(st);
      dds::RequestedIncompatibleQosStatus iq;
      reader->get_requested_incompatible_qos_status(iq);
      return std::to_string(st.current_count) + " incompatible " + std::to_string(iq.total_count) + " policy " +
      std::to_string(iq.last_policy_id);
    }();
  pub->publish(Text("hi"));
  std::vector<uint8_t> bytes;
  dds::SampleInfo info;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The raw reader is not served by the executor, so it is polled every 10ms for up to five
  // seconds; bytes stays empty if nothing came.
  while (reader->take_next_sample(&bytes, &info) != ReturnCode_t::RETCODE_OK &&
    std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(10ms);
  }
  // These are the exact payload bytes the ROS publisher put on the wire for Text("hi").
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 0, 0, 3, 0, 0, 0, 'h', 'i', 0}));
  // Entities go first, because a participant that still contains entities cannot be deleted.
  participant->delete_contained_entities();
  factory->delete_participant(participant);
}

// Two clients call the same service; each must get exactly one reply, and only its own.
TEST_F(TopicFixture, ServiceRepliesReachTheCallingClientOnly)
{
  int served = 0;
  // "~/stop" resolves to /topics_test/stop; served counts the calls and numbers each reply's
  // message.
  auto service = node_->create_service<std_srvs::srv::Trigger>("~/stop",
      [&](const std::shared_ptr<std_srvs::srv::Trigger::Request>,
      std::shared_ptr<std_srvs::srv::Trigger::Response> response) {
        ++served;
        response->success = true;
        response->message = "stopped " + std::to_string(served);
      });
  EXPECT_STREQ(service->get_service_name(), "/topics_test/stop");
  auto client = node_->create_client<std_srvs::srv::Trigger>("/topics_test/stop");
  auto other = node_->create_client<std_srvs::srv::Trigger>("/topics_test/stop");
  // Requests are sent only after both clients have found the service.
  ASSERT_TRUE(SpinUntil([&]() {return client->service_is_ready() && other->service_is_ready();}));
  int other_replies = 0;
  // This reply arrives through its callback while spin_until_future_complete below spins for the
  // first client.
  auto other_future = other->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>(),
      [&](rclcpp::Client<std_srvs::srv::Trigger>::SharedFuture) {++other_replies;});
  auto future = client->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>());
  ASSERT_EQ(executor_->spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  auto response = future.get();
  EXPECT_TRUE(response->success);
  ASSERT_TRUE(SpinUntil([&]() {return other_replies == 1;}));
  // Another 200ms of spinning must bring no second reply, such as the first client's answer; with
  // served at 2, each request was handled once.
  SpinFor(200ms);
  EXPECT_EQ(other_replies, 1);
  EXPECT_EQ(served, 2);
  // "nobody" resolves to /nobody, which no service uses, so waiting 100ms must fail.
  auto nobody = node_->create_client<std_srvs::srv::Trigger>("nobody");
  EXPECT_FALSE(nobody->wait_for_service(100ms));
}

// A service's reply writer holds a reply until it delivers to the reader the client named, as rmw_fastrtps does:
// a client asks as soon as it has found the service, which may not have found the client's reply reader yet.
TEST_F(TopicFixture, AReplyWriterWaitsForTheNamedReaderOfAClientFoundLater)
{
  using rclcpp::detail::DdsReader;
  using rclcpp::detail::DdsWriter;
  // Introspection members of std_msgs/String, shared by the writer and the reader so both use the
  // same type.
  const auto * members = rclcpp::detail::message_members(
    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<std_msgs::msg::String>());
  // A writer on the reply topic, made with the same final true argument as the reply writer in the
  // PublicationMode test.
  DdsWriter writer(*rclcpp::contexts::get_global_default_context(), "rr/hold_testReply", members,
    rmw_qos_profile_services_default, "hold_test", true);
  // A GUID that no reader created here has, so the wait must time out.
  int8_t nobody[16] = {1, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4};  // a reader's entity kind
  EXPECT_FALSE(writer.wait_for_reader(nobody, 100ms));

  // The client lives in a participant of its own, which the writer's participant has yet to discover.
  auto client_context = std::make_shared<rclcpp::Context>();
  client_context->init(0, nullptr);
  auto reader = std::make_unique<DdsReader>(*client_context, "rr/hold_testReply", members,
      rmw_qos_profile_services_default, "client");
  int8_t guid[16];
  // The writer waits for this GUID, the one a client names for its replies.
  reader->guid(guid);
  // Blocks for up to 10s until the writer's participant has discovered this reader, which lives in
  // another participant.
  ASSERT_TRUE(writer.wait_for_reader(guid, 10s));
  std_msgs::msg::String sent = Text("held");
  // Written only after the named reader is known, so the sample isn't lost to a writer that has
  // not matched it yet.
  ASSERT_TRUE(writer.write(&sent));
  std_msgs::msg::String received;
  bool taken = false;
  // SpinUntil calls the condition in its loop and once more at the end; taken latches the first
  // success, so the final check doesn't call take on an empty reader and report failure.
  ASSERT_TRUE(SpinUntil([&]() {return taken = taken || reader->take(&received);}));
  EXPECT_EQ(received.data, "held");
  // Once the reader is gone, the writer no longer counts it.
  reader.reset();
  // With a zero timeout, each call only checks whether the writer still knows the reader;
  // SpinUntil repeats it until the reader's departure is discovered.
  EXPECT_TRUE(SpinUntil([&]() {return !writer.wait_for_reader(guid, 0ms);}));
  // This context is not the global one, so the fixture's TearDown does not shut it down.
  client_context->shutdown("test done");
}

// Not a fixture: each case sets the variable, then inits and shuts down the global context itself.
TEST(PublicationMode, FollowsTheEnvironmentAsRmwFastrtpsReadsIt)
{
  using rclcpp::detail::PublicationMode;
  struct Case
  {
    const char * value;  // null: unset
    PublicationMode mode;
  };
  // Only exact matches of the upper-case words change the mode; unset, empty, lower-case and
  // unknown values all give Asynchronous.
  const std::vector<Case> cases = {
    {nullptr, PublicationMode::Asynchronous}, {"", PublicationMode::Asynchronous},
    {"ASYNCHRONOUS", PublicationMode::Asynchronous}, {"SYNCHRONOUS", PublicationMode::Synchronous},
    {"AUTO", PublicationMode::Auto}, {"synchronous", PublicationMode::Asynchronous},
    {"bogus", PublicationMode::Asynchronous},
  };
  const auto * members = rclcpp::detail::message_members(
    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<std_msgs::msg::String>());
  for (const auto & c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(rclcpp::detail::publication_mode_from(c.value), c.mode);
    // Read when the context's participant is made; topic writers follow it, service writers stay asynchronous.
    if (c.value) {
      // The final argument 1 overwrites the value left by the previous case.
      setenv("RMW_FASTRTPS_PUBLICATION_MODE", c.value, 1);
    } else {
      unsetenv("RMW_FASTRTPS_PUBLICATION_MODE");
    }
    rclcpp::init(0, nullptr);
    auto context = rclcpp::contexts::get_global_default_context();
    rclcpp::detail::DdsWriter topic(*context, "rt/publication_mode", members, rmw_qos_profile_default, "test");
    rclcpp::detail::DdsWriter reply(*context, "rr/publication_modeReply", members,
      rmw_qos_profile_services_default, "test", true);
    // Only Asynchronous makes the topic writer asynchronous, so SYNCHRONOUS and AUTO both expect
    // false here.
    EXPECT_EQ(topic.asynchronous(), c.mode == PublicationMode::Asynchronous);
    EXPECT_TRUE(reply.asynchronous());
    rclcpp::shutdown();
  }
  // Leaves the variable unset for any test that runs later in the process.
  unsetenv("RMW_FASTRTPS_PUBLICATION_MODE");
}

}  // namespace
