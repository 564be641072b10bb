// Notices other full SDK instances on the same robot. Every full instance writes the robot's heartbeat topic, and
// nothing else does (a lite instance writes none): a reader of that topic on the instance's own participant is
// matched by DDS discovery with every heartbeat writer, and one that belongs to another participant is another
// program that switches this robot's modes and sends it motion commands. Each one that appears is logged once, as
// a warning.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDescription.hpp>

#include <mutex>
#include <set>
#include <string>

namespace zelvar {
namespace jmk_impl {

class PeerInstanceWatch : public eprosima::fastdds::dds::DataReaderListener
{
public:
  // Watches `topic_name` (the full DDS name, "rt/..."), which must already exist on `participant`: the heartbeat
  // publisher's topic. Throws std::runtime_error when the reader cannot be created.
  PeerInstanceWatch(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic_name,
                    std::string serial_number);
  ~PeerInstanceWatch() override;
  PeerInstanceWatch(const PeerInstanceWatch&) = delete;
  PeerInstanceWatch& operator=(const PeerInstanceWatch&) = delete;

  // Heartbeat writers of other participants matched now.
  std::size_t others() const;

  void on_subscription_matched(eprosima::fastdds::dds::DataReader* reader,
                               const eprosima::fastdds::dds::SubscriptionMatchedStatus& info) override;

private:
  eprosima::fastdds::dds::DomainParticipant* participant_;
  std::string serial_number_;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
  mutable std::mutex mutex_;
  std::set<eprosima::fastdds::dds::InstanceHandle_t> others_;
};

}  // namespace jmk_impl
}  // namespace zelvar
