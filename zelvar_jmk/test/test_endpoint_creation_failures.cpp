// Creation failures of the publisher, subscriber and request/reply templates: each entity that cannot be created
// gives its own text, and releasing the endpoint deletes what had been created before the failure (the
// participant can then be deleted, which the library refuses while anything is left on it).
//
// Writers and readers are refused here through default publisher and subscriber profiles (loaded as XML) that
// set fields the SDK's profiles leave alone: an inconsistent liveliness for writers, and for readers of a keyed
// type more instances than the sample limit can hold. Such profiles stay loaded for the whole process, so this
// binary holds no test that needs a writer or reader to succeed.
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_rpc_client.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "zelvar_test/dds_test_types.hpp"

namespace {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;
using zelvar::middleware2::FastDDSPublisher;
using zelvar::middleware2::FastDDSRpcClient;
using zelvar::middleware2::FastDDSSubscriber;
using zelvar_test::Counter;
using zelvar_test::CounterPubSubType;
using zelvar_test::KeyedCounterPubSubType;
using JmkClient = FastDDSRpcClient<jmk_msgs::msg::RPCRequestPubSubType, jmk_msgs::msg::RPCReplyPubSubType>;

// Runs `body` and expects std::runtime_error with exactly `text`.
void ExpectRuntimeError(const std::function<void()>& body, const std::string& text)
{
  try {
    body();
    ADD_FAILURE() << "no exception, expected \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// A raw participant that must be empty again when the test ends.
class ParticipantFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(10, dds::PARTICIPANT_QOS_DEFAULT);
    ASSERT_NE(participant_, nullptr);
  }
  void TearDown() override
  {
    EXPECT_EQ(dds::DomainParticipantFactory::get_instance()->delete_participant(participant_),
              ReturnCode_t::RETCODE_OK)
        << "entities left on the participant";
  }

  dds::DomainParticipant* participant_ = nullptr;
};

TEST(CreationFailures, NoParticipantRefusesPublisherSubscriberAndClient)
{
  Counter record;
  ExpectRuntimeError([] { FastDDSPublisher<CounterPubSubType>(nullptr, "t").InitializeDefaultProfile(10); },
                     "Failed to create DDS publisher");
  ExpectRuntimeError([] { FastDDSPublisher<CounterPubSubType>(nullptr, "t").InitializeRealtimeSocketProfile(true); },
                     "Failed to create DDS publisher");
  ExpectRuntimeError(
      [&] { FastDDSSubscriber<CounterPubSubType>(nullptr, "t", [] {}, &record, 1).InitializeDefaultProfile(10); },
      "Failed to create DDS subscriber");
  ExpectRuntimeError(
      [&] { FastDDSSubscriber<CounterPubSubType>(nullptr, "t", [] {}, &record, 1).InitializeRealtimeSocketProfile(); },
      "Failed to create DDS subscriber");
  ExpectRuntimeError([] { JmkClient(nullptr, "t"); }, "Failed to create DDS publisher");
}

// A topic name that already exists on the participant cannot be created a second time.
TEST_F(ParticipantFixture, TakenTopicNameRefusesTheTopicAndReleasesThePublisher)
{
  dds::TypeSupport type(new CounterPubSubType());
  type.register_type(participant_);
  dds::Topic* taken = participant_->create_topic("rt/taken", type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  ASSERT_NE(taken, nullptr);
  Counter record;
  ExpectRuntimeError([&] { FastDDSPublisher<CounterPubSubType>(participant_, "taken").InitializeDefaultProfile(1); },
                     "Failed to create DDS publisher topic");
  ExpectRuntimeError(
      [&] {
        FastDDSSubscriber<CounterPubSubType>(participant_, "taken", [] {}, &record, 1).InitializeRealtimeSocketProfile();
      },
      "Failed to create DDS subscriber topic");
  EXPECT_EQ(participant_->delete_topic(taken), ReturnCode_t::RETCODE_OK);
}

TEST_F(ParticipantFixture, ClientFailsOnATakenRequestOrReplyTopic)
{
  dds::TypeSupport type(new jmk_msgs::msg::RPCReplyPubSubType());
  type.register_type(participant_);
  for (const char* suffix : {"_request", "_reply"}) {
    dds::Topic* taken =
        participant_->create_topic(std::string("rt/rpc") + suffix, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    ASSERT_NE(taken, nullptr);
    ExpectRuntimeError([&] { JmkClient(participant_, "rpc"); },
                       std::strcmp(suffix, "_request") == 0 ? "Failed to create DDS publisher topic"
                                                            : "Failed to create DDS subscriber topic");
    EXPECT_EQ(participant_->delete_topic(taken), ReturnCode_t::RETCODE_OK);
  }
}

constexpr char kInconsistentDefaults[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<dds xmlns="http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles">
  <profiles>
    <publisher profile_name="inconsistent_writer" is_default_profile="true">
      <qos>
        <liveliness>
          <kind>AUTOMATIC</kind>
          <lease_duration><sec>1</sec></lease_duration>
          <announcement_period><sec>2</sec></announcement_period>
        </liveliness>
      </qos>
    </publisher>
    <subscriber profile_name="inconsistent_reader" is_default_profile="true">
      <topic>
        <resourceLimitsQos><max_instances>1000</max_instances></resourceLimitsQos>
      </topic>
    </subscriber>
  </profiles>
</dds>
)";

class RefusedWritersAndReaders : public ParticipantFixture
{
protected:
  static void SetUpTestSuite()
  {
    ASSERT_EQ(dds::DomainParticipantFactory::get_instance()->load_XML_profiles_string(
                  kInconsistentDefaults, sizeof(kInconsistentDefaults) - 1),
              ReturnCode_t::RETCODE_OK);
  }
};

TEST_F(RefusedWritersAndReaders, WriterAndReaderFailuresReleaseWhatWasCreated)
{
  Counter record;
  ExpectRuntimeError([&] { FastDDSPublisher<CounterPubSubType>(participant_, "w1").InitializeDefaultProfile(10); },
                     "Failed to create DDS data writer");
  ExpectRuntimeError(
      [&] { FastDDSPublisher<CounterPubSubType>(participant_, "w2").InitializeRealtimeSocketProfile(false); },
      "Failed to create DDS data writer");
  ExpectRuntimeError(
      [&] {
        FastDDSSubscriber<KeyedCounterPubSubType>(participant_, "r1", [] {}, &record, 1).InitializeDefaultProfile(10);
      },
      "Failed to create DDS reader");
  ExpectRuntimeError(
      [&] {
        FastDDSSubscriber<KeyedCounterPubSubType>(participant_, "r2", [] {}, &record, 1)
            .InitializeRealtimeSocketProfile();
      },
      "Failed to create DDS reader");
  ExpectRuntimeError([&] { JmkClient(participant_, "rpc"); }, "Failed to create DDS data writer");
}

}  // namespace
