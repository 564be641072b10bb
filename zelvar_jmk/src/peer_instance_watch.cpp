/*
 * Creates a reader on an existing topic whose only job is to receive match notifications. Each
 * writer matched from another participant is recorded by its instance handle under the mutex, and
 * is dropped again when it unmatches. A writer's first appearance in the set is logged as a
 * warning that names the serial number. The constructor and destructor create and delete the
 * subscriber and reader in opposite order.
 */
#include "peer_instance_watch.hpp"

#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <utility>

#include "middleware2/qos_profiles.hpp"

namespace zelvar {
namespace jmk_impl {

namespace dds = eprosima::fastdds::dds;

PeerInstanceWatch::PeerInstanceWatch(dds::DomainParticipant* participant, const std::string& topic_name,
                                     std::string serial_number)
  : participant_(participant), serial_number_(std::move(serial_number))
{
  dds::TopicDescription* topic = participant_->lookup_topicdescription(topic_name);
  // A topic missing from the participant leaves no subscriber, so it ends in the same "Failed to
  // create DDS subscriber" exception.
  subscriber_ = topic == nullptr ? nullptr : participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr);
  if (subscriber_ == nullptr) {
    throw std::runtime_error("Failed to create DDS subscriber");
  }
  dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
  // Best effort, keep last 1: matches every heartbeat writer; the samples themselves are never read.
  zelvar::middleware2::ApplyRealtimeSocketProfile(qos);
  // Only the subscription-matched status is passed to this listener, so on_subscription_matched is
  // the only callback that does work.
  reader_ = subscriber_->create_datareader(topic, qos, this, dds::StatusMask::subscription_matched());
  if (reader_ == nullptr) {
    (void)participant_->delete_subscriber(subscriber_);
    // The subscriber is deleted before the throw because the destructor never runs for a
    // constructor that throws.
    throw std::runtime_error("Failed to create DDS reader");
  }
}

PeerInstanceWatch::~PeerInstanceWatch()
{
  // The reader goes first: no callback runs once it is deleted.
  (void)subscriber_->delete_datareader(reader_);
  (void)participant_->delete_subscriber(subscriber_);
}

std::size_t PeerInstanceWatch::others() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return others_.size();
}

void PeerInstanceWatch::on_subscription_matched(dds::DataReader*, const dds::SubscriptionMatchedStatus& info)
{
  // Turns the handle back into a GUID so its participant prefix can be compared with this
  // participant's own.
  const auto writer = eprosima::fastrtps::rtps::iHandle2GUID(info.last_publication_handle);
  // The instance's own heartbeat writer lives on the same participant.
  if (writer.guidPrefix == participant_->guid().guidPrefix) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (info.current_count_change < 0) {
    // Erasing a handle that is not in the set does nothing.
    others_.erase(info.last_publication_handle);
    return;
  }
  // insert().second is true only when the handle was absent, so each writer warns once while
  // matched; a writer that unmatches and matches again warns again.
  if (info.current_count_change > 0 && others_.insert(info.last_publication_handle).second) {
    spdlog::warn(
        "[zelvar::jmk::Robot] Another full SDK instance is connected to [{}]: its mode switches and motion commands "
        "and those of this one interrupt each other",
        serial_number_);
  }
}

}  // namespace jmk_impl
}  // namespace zelvar
