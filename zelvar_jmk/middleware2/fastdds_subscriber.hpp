// Subscriber template: owns the DDS subscriber, topic and data reader of one incoming topic "rt/" + topic and the
// listener that takes each sample into the owner's record. The record and whatever the callback touches must
// exist before the profile operation is called and outlive this object.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "middleware2/fastdds_listener.hpp"
#include "middleware2/qos_profiles.hpp"

namespace zelvar::middleware2 {

template <typename T>
class FastDDSSubscriber
{
public:
  using DataType = typename T::type;

  // Throws std::invalid_argument "Input param <message> is nullptr" or
  // std::out_of_range "Input param <filtering_factor> must be positive" before anything is registered.
  FastDDSSubscriber(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic,
                    std::function<void()> callback, DataType* message, std::uint32_t filtering_factor)
    : topic_name_("rt/" + topic), participant_(participant)
  {
    if (message == nullptr) {
      throw std::invalid_argument("Input param <message> is nullptr");
    }
    if (filtering_factor == 0) {
      throw std::out_of_range("Input param <filtering_factor> must be positive");
    }
    type_.reset(new T());
    if (participant_ != nullptr) {
      (void)type_.register_type(participant_);
    }
    listener_.Configure(std::move(callback), message, filtering_factor);
  }

  // The reader goes first, so the listener and the owner's record outlive every callback.
  virtual ~FastDDSSubscriber()
  {
    if (reader_ != nullptr) {
      (void)subscriber_->delete_datareader(reader_);
    }
    if (subscriber_ != nullptr) {
      (void)participant_->delete_subscriber(subscriber_);
    }
    if (topic_ != nullptr) {
      (void)participant_->delete_topic(topic_);
    }
  }

  FastDDSSubscriber(const FastDDSSubscriber&) = delete;
  FastDDSSubscriber& operator=(const FastDDSSubscriber&) = delete;

  // Reliable, volatile, keep last max(depth, 1). Call once. Throws std::runtime_error.
  void InitializeDefaultProfile(int depth)
  {
    CreateEntities([depth](eprosima::fastdds::dds::DataReaderQos& qos) { ApplyDefaultProfile(qos, depth); });
  }

  // Best effort, volatile, keep last 1. Call once. Throws std::runtime_error.
  void InitializeRealtimeSocketProfile()
  {
    CreateEntities([](eprosima::fastdds::dds::DataReaderQos& qos) { ApplyRealtimeSocketProfile(qos); });
  }

  eprosima::fastdds::dds::DataReader* reader() const { return reader_; }
  eprosima::fastdds::dds::Subscriber* subscriber() const { return subscriber_; }
  eprosima::fastdds::dds::Topic* topic() const { return topic_; }
  const std::string& topic_name() const { return topic_name_; }
  const FastDDSListener<T>& listener() const { return listener_; }

private:
  template <typename ApplyProfile>
  void CreateEntities(ApplyProfile apply_profile)
  {
    namespace dds = eprosima::fastdds::dds;
    if (participant_ != nullptr) {
      subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr);
    }
    if (subscriber_ == nullptr) {
      throw std::runtime_error("Failed to create DDS subscriber");
    }
    topic_ = participant_->create_topic(topic_name_, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT, nullptr);
    if (topic_ == nullptr) {
      throw std::runtime_error("Failed to create DDS subscriber topic");
    }
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    apply_profile(qos);
    reader_ = subscriber_->create_datareader(topic_, qos, &listener_);
    if (reader_ == nullptr) {
      throw std::runtime_error("Failed to create DDS reader");
    }
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_;
  FastDDSListener<T> listener_;
};

}  // namespace zelvar::middleware2
