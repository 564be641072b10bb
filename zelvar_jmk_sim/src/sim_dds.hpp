// DDS plumbing of the simulated robot: its participants with their transports and QoS, a writer that sends typed
// records or raw payloads, and a listener that takes every sample of a reader.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_dropper.hpp"
#include "envelope_type.hpp"
#include "zelvar_sim/sim_log.hpp"

namespace zelvar_sim::detail {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastdds::dds::DataReader;
using eprosima::fastdds::dds::DataWriter;
using eprosima::fastdds::dds::DomainParticipant;

// Takes every valid sample of a reader and hands it on with its arrival time. A gate, when given, runs first on the
// reception thread and may hold it. With a maximum age, a sample written longer ago than that (by its writer's time
// stamp) is taken and dropped: it may have waited in the reader while the gate held.
template <class Record>
class TakeListener : public dds::DataReaderListener {
 public:
  explicit TakeListener(std::function<void(const Record&, SteadyTime)> on_sample, std::function<void()> gate = {},
                        std::chrono::nanoseconds max_age = std::chrono::nanoseconds(0))
      : on_sample_(std::move(on_sample)), gate_(std::move(gate)), max_age_(max_age)
  {
  }

  void on_data_available(DataReader* reader) override
  {
    if (gate_) {
      gate_();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample_, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data && !TooOld(info)) {
        on_sample_(sample_, std::chrono::steady_clock::now());
      }
    }
  }

 private:
  bool TooOld(const dds::SampleInfo& info) const
  {
    if (max_age_.count() <= 0) {
      return false;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto written = std::chrono::nanoseconds(info.source_timestamp.to_ns());
    return now - written > max_age_;
  }

  std::mutex mutex_;
  Record sample_;
  std::function<void(const Record&, SteadyTime)> on_sample_;
  std::function<void()> gate_;
  std::chrono::nanoseconds max_age_;
};

// Writer of one topic through the envelope type (typed records or raw payloads).
template <class PubSubType>
struct Writer {
  using Envelope = typename detail::EnvelopeType<PubSubType>::Envelope;
  using Record = typename PubSubType::type;
  DataWriter* writer = nullptr;

  bool Write(const Record& record) const
  {
    Envelope envelope{&record, nullptr};
    return writer->write(&envelope);
  }
  bool WriteRaw(const std::vector<uint8_t>& raw) const
  {
    Envelope envelope{nullptr, &raw};
    return writer->write(&envelope);
  }
};

// Fast DDS's UDP whitelist takes IPv4 addresses only: an interface name becomes that interface's addresses. A name
// without any address stays as given, so that nothing matches rather than everything.
std::vector<std::string> ResolveWhitelist(const std::vector<std::string>& entries);

// With a dropper, the participant sends through the test UDP transport that loses what the dropper picks.
dds::DomainParticipantQos ParticipantQos(const std::string& name, const std::vector<std::string>& whitelist,
                                         bool non_blocking_send, const std::shared_ptr<DataDropper>& dropper = nullptr);

// Periodic streams: best effort, volatile, keep last one.
template <class Qos>
void RealtimeQos(Qos& qos)
{
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
  qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(0, 50000);
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.resource_limits().max_samples = 10;
  qos.resource_limits().max_samples_per_instance = 1;
  qos.resource_limits().allocated_samples = 1;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

// Requests, replies and events: reliable, volatile, keep last 10.
template <class Qos>
void DefaultQos(Qos& qos)
{
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 10;
  qos.resource_limits().max_samples = 100;
  qos.resource_limits().max_samples_per_instance = 10;
  qos.resource_limits().allocated_samples = 10;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

// Owns one participant with one publisher and one subscriber; deletes everything it created, in order.
class Node {
 public:
  Node(const std::string& name, unsigned domain, const std::vector<std::string>& whitelist, bool non_blocking,
       const std::shared_ptr<DataDropper>& dropper = nullptr);
  ~Node() { Destroy(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  template <class PubSubType>
  Writer<PubSubType> CreateWriter(const std::string& topic_name, bool realtime)
  {
    dds::Topic* topic = Topic(topic_name, dds::TypeSupport(new detail::EnvelopeType<PubSubType>()));
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    if (realtime) {
      RealtimeQos(qos);
      qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
    } else {
      DefaultQos(qos);
      qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
    }
    DataWriter* writer = publisher_->create_datawriter(topic, qos);
    if (writer == nullptr) {
      throw std::runtime_error("Failed to create DDS data writer on " + topic_name);
    }
    return Writer<PubSubType>{writer};
  }

  // A non-zero lifespan drops samples older than it on arrival and removes them from the reader when they age.
  template <class PubSubType>
  DataReader* CreateReader(const std::string& topic_name, bool realtime, dds::DataReaderListener* listener,
                           std::chrono::nanoseconds lifespan = std::chrono::nanoseconds(0))
  {
    dds::Topic* topic = Topic(topic_name, dds::TypeSupport(new PubSubType()));
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    if (realtime) {
      RealtimeQos(qos);
    } else {
      DefaultQos(qos);
    }
    if (lifespan.count() > 0) {
      qos.lifespan().duration = eprosima::fastrtps::Duration_t(static_cast<int32_t>(lifespan.count() / 1000000000),
                                                               static_cast<uint32_t>(lifespan.count() % 1000000000));
    }
    DataReader* reader =
        subscriber_->create_datareader(topic, qos, listener, dds::StatusMask::data_available());
    if (reader == nullptr) {
      throw std::runtime_error("Failed to create DDS reader on " + topic_name);
    }
    readers_.push_back(reader);
    return reader;
  }

  // Readers go first so that no listener runs while the rest is torn down.
  void DeleteReaders();

 private:
  dds::Topic* Topic(const std::string& name, dds::TypeSupport type);
  void Destroy();

  DomainParticipant* participant_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::Subscriber* subscriber_ = nullptr;
  std::vector<DataReader*> readers_;
};

}  // namespace zelvar_sim::detail
