// The listener after a lost reliable sample: Fast DDS's test transport on the writer's side loses the first
// transmission of one sample; once the reader has been told of the gap, the repaired sample and the one held
// behind it become available together and come with one notification. Both must be taken then, not the second
// only at the next sample.
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/rtps/messages/CDRMessage.h>
#include <fastdds/rtps/transport/test_UDPv4TransportDescriptor.h>
#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/qos_profiles.hpp"
#include "zelvar_test/dds_test_types.hpp"
#include "zelvar_test/dds_wait.hpp"

namespace {

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::FastDDSSubscriber;
using zelvar_test::Counter;
using zelvar_test::CounterPubSubType;

// Drops the first transmission of the user sample with sequence number 1; repairs of it pass.
struct FirstSampleDropper
{
  std::atomic<int> dropped{0};

  // `msg` stands at the body of a DATA submessage.
  bool ShouldDrop(rtps::CDRMessage_t& msg)
  {
    const uint32_t start = msg.pos;
    rtps::EntityId_t reader_id;
    rtps::EntityId_t writer_id;
    rtps::SequenceNumber_t sn;
    msg.pos += 4;  // extra flags, octets to inline QoS
    const bool read = rtps::CDRMessage::readEntityId(&msg, &reader_id) &&
                      rtps::CDRMessage::readEntityId(&msg, &writer_id) &&
                      rtps::CDRMessage::readSequenceNumber(&msg, &sn);
    msg.pos = start;
    const bool builtin = (writer_id.value[3] & 0xC0) == 0xC0;  // discovery traffic
    if (!read || builtin || sn != rtps::SequenceNumber_t(0, 1)) {
      return false;
    }
    int expected = 0;
    return dropped.compare_exchange_strong(expected, 1);
  }
};

class LossyWriter
{
public:
  explicit LossyWriter(std::shared_ptr<FirstSampleDropper> dropper)
  {
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    qos.name("lossy_writer");
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::test_UDPv4TransportDescriptor>();
    udp->drop_data_messages_filter_ = [dropper](rtps::CDRMessage_t& msg) { return dropper->ShouldDrop(msg); };
    qos.transport().user_transports.push_back(udp);
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(10, qos);
    type_.register_type(participant_);
    topic_ = participant_->create_topic("rt/counter", type_.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos wqos = publisher_->get_default_datawriter_qos();
    zelvar::middleware2::ApplyDefaultProfile(wqos, 10);
    writer_ = publisher_->create_datawriter(topic_, wqos);
  }
  ~LossyWriter()
  {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }
  dds::DataWriter* writer() const { return writer_; }

private:
  dds::DomainParticipant* participant_ = nullptr;
  dds::TypeSupport type_{new CounterPubSubType()};
  dds::Topic* topic_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::DataWriter* writer_ = nullptr;
};

TEST(ListenerAfterALostSample, TakesTheRepairedSampleAndTheOneHeldBehindIt)
{
  // Both participants live in this process: their samples go over the loopback network, through the test
  // transport, not Fast DDS's in-process shortcut.
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);

  auto dropper = std::make_shared<FirstSampleDropper>();
  DefaultNode reader_node("loss_reader", 0, 10, {});
  std::mutex mutex;
  std::vector<std::uint32_t> seen;
  Counter record;
  auto sub = std::make_shared<FastDDSSubscriber<CounterPubSubType>>(
      reader_node.participant, "counter",
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(record.seq);
      },
      &record, 1);
  sub->InitializeDefaultProfile(10);
  LossyWriter writer(dropper);
  ASSERT_TRUE(zelvar_test::WaitMatched(writer.writer(), sub->reader()));

  // Two samples in two datagrams: the first is lost, the second arrives and waits behind the gap.
  Counter c;
  c.seq = 1;
  ASSERT_TRUE(writer.writer()->write(&c));
  ASSERT_TRUE(zelvar_test::WaitUntil([&] { return dropper->dropped.load() == 1; }));
  c.seq = 2;
  ASSERT_TRUE(writer.writer()->write(&c));
  // The writer's next heartbeat (within its 3 s period) reveals the gap; the repair makes both available at once.
  EXPECT_TRUE(zelvar_test::WaitUntil([&] { return sub->listener().count() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(dropper->dropped.load(), 1);
  sub.reset();
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
