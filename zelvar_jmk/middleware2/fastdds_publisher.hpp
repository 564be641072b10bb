// Publisher template: owns the DDS publisher, topic and data writer of one outgoing topic "rt/" + topic.
// T is a type support (a TopicDataType whose `type` names the record). Owners write through writer() directly.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <stdexcept>
#include <string>

#include "middleware2/qos_profiles.hpp"

namespace zelvar::middleware2 {

template <typename T>
class FastDDSPublisher
{
public:
  using DataType = typename T::type;

  // Registers the type with the participant; creates no DDS entity yet.
  FastDDSPublisher(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic)
    : topic_name_("rt/" + topic), participant_(participant), type_(new T())
  {
    if (participant_ != nullptr) {
      // A refused registration shows up as the topic failure that follows.
      (void)type_.register_type(participant_);
    }
  }

  virtual ~FastDDSPublisher()
  {
    if (writer_ != nullptr) {
      (void)publisher_->delete_datawriter(writer_);
    }
    if (publisher_ != nullptr) {
      (void)participant_->delete_publisher(publisher_);
    }
    if (topic_ != nullptr) {
      (void)participant_->delete_topic(topic_);
    }
  }

  FastDDSPublisher(const FastDDSPublisher&) = delete;
  FastDDSPublisher& operator=(const FastDDSPublisher&) = delete;

  // Reliable, volatile, keep last max(depth, 1), asynchronous. Call once. Throws std::runtime_error.
  void InitializeDefaultProfile(int depth)
  {
    CreateEntities([depth](eprosima::fastdds::dds::DataWriterQos& qos) { ApplyDefaultProfile(qos, depth); });
  }

  // The default profile with another heartbeat period for the writer. A reliable reader tells the writer what it has
  // received only when a heartbeat asks, so a short period lets the writer learn soon whether a sample arrived.
  void InitializeDefaultProfile(int depth, const eprosima::fastrtps::Duration_t& heartbeat_period)
  {
    CreateEntities([depth, heartbeat_period](eprosima::fastdds::dds::DataWriterQos& qos) {
      ApplyDefaultProfile(qos, depth);
      qos.reliable_writer_qos().times.heartbeatPeriod = heartbeat_period;
    });
  }

  // Best effort, volatile, keep last 1; synchronous sends inside write() when true. Call once.
  // Throws std::runtime_error.
  void InitializeRealtimeSocketProfile(bool synchronous)
  {
    CreateEntities(
        [synchronous](eprosima::fastdds::dds::DataWriterQos& qos) { ApplyRealtimeSocketProfile(qos, synchronous); });
  }

  eprosima::fastdds::dds::DataWriter* writer() const { return writer_; }
  eprosima::fastdds::dds::Publisher* publisher() const { return publisher_; }
  eprosima::fastdds::dds::Topic* topic() const { return topic_; }
  const std::string& topic_name() const { return topic_name_; }

private:
  template <typename ApplyProfile>
  void CreateEntities(ApplyProfile apply_profile)
  {
    namespace dds = eprosima::fastdds::dds;
    if (participant_ != nullptr) {
      publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr);
    }
    if (publisher_ == nullptr) {
      throw std::runtime_error("Failed to create DDS publisher");
    }
    topic_ = participant_->create_topic(topic_name_, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT, nullptr);
    if (topic_ == nullptr) {
      throw std::runtime_error("Failed to create DDS publisher topic");
    }
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    apply_profile(qos);
    writer_ = publisher_->create_datawriter(topic_, qos, nullptr);
    if (writer_ == nullptr) {
      throw std::runtime_error("Failed to create DDS data writer");
    }
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_;
};

}  // namespace zelvar::middleware2
