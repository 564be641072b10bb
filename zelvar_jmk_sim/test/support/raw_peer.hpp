// A client-side peer of the simulated robot written on raw Fast DDS: one participant, typed readers that keep every
// valid sample, typed writers, and a record of every remote endpoint that discovery reports.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim_test {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;

struct DiscoveredEndpoint {
  bool writer = false;
  std::string topic;
  std::string type;
  dds::ReliabilityQosPolicyKind reliability = dds::BEST_EFFORT_RELIABILITY_QOS;
  dds::DurabilityQosPolicyKind durability = dds::VOLATILE_DURABILITY_QOS;
};

template <class Record>
class SampleStore : public dds::DataReaderListener {
 public:
  struct Entry {
    Record sample;
    Clock::time_point time;
    uint64_t sequence = 0;  // the writer's sequence number: 1 for its first write
  };

  void on_data_available(dds::DataReader* reader) override
  {
    Record sample;
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(Entry{sample, Clock::now(), info.sample_identity.sequence_number().to64long()});
        changed_.notify_all();
      }
    }
  }

  std::size_t Count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  std::vector<Entry> Entries() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  bool WaitCount(std::size_t n, std::chrono::milliseconds timeout) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
  }
  // The newest sample after waiting for one more than we had.
  bool WaitNext(Record& out, std::chrono::milliseconds timeout) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t before = entries_.size();
    if (!changed_.wait_for(lock, timeout, [&] { return entries_.size() > before; })) {
      return false;
    }
    out = entries_.back().sample;
    return true;
  }
  // The first sample the writer wrote after its write number `sequence`.
  bool WaitWrittenAfter(uint64_t sequence, Record& out, std::chrono::milliseconds timeout) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto later = [&](const Entry& e) { return e.sequence > sequence; };
    if (!changed_.wait_for(lock, timeout, [&] { return std::any_of(entries_.begin(), entries_.end(), later); })) {
      return false;
    }
    out = std::find_if(entries_.begin(), entries_.end(), later)->sample;
    return true;
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

class RawPeer : public dds::DomainParticipantListener {
 public:
  explicit RawPeer(unsigned domain = 10)
  {
    // The peer stands for a client in another process, so its samples travel over loopback and never through
    // Fast DDS's in-process shortcut. That shortcut also keeps pointers to the discovery readers of the other
    // participants in this process; one deleted before it had discovered the peer leaves them dangling, and the
    // peer's next reader deletion calls through them.
    zelvar_sim::DisableIntraProcessDelivery();
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    qos.name("zelvar_sim_test_peer");
    qos.wire_protocol().builtin.discovery_config.initial_announcements.count = 100;
    qos.transport().use_builtin_transports = false;
    qos.transport().user_transports.push_back(std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>());
    participant_ =
        dds::DomainParticipantFactory::get_instance()->create_participant(domain, qos, this, dds::StatusMask::none());
    if (participant_ == nullptr) {
      throw std::runtime_error("test peer: no participant");
    }
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~RawPeer() override
  {
    for (auto* reader : readers_) {
      reader->set_listener(nullptr);
      subscriber_->delete_datareader(reader);
    }
    participant_->delete_contained_entities();
    participant_->set_listener(nullptr);
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  // A reader that keeps every valid sample. realtime: best effort keep last 1; else reliable keep last 10.
  template <class PubSubType>
  std::shared_ptr<SampleStore<typename PubSubType::type>> Read(const std::string& topic_name, bool realtime)
  {
    auto store = std::make_shared<SampleStore<typename PubSubType::type>>();
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    qos.reliability().kind = realtime ? dds::BEST_EFFORT_RELIABILITY_QOS : dds::RELIABLE_RELIABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = realtime ? 1 : 10;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.data_sharing().off();
    dds::DataReader* reader =
        subscriber_->create_datareader(Topic<PubSubType>(topic_name), qos, store.get(), dds::StatusMask::data_available());
    if (reader == nullptr) {
      throw std::runtime_error("test peer: no reader on " + topic_name);
    }
    readers_.push_back(reader);
    stores_.push_back(store);
    return store;
  }

  template <class PubSubType>
  dds::DataWriter* Write(const std::string& topic_name, bool realtime)
  {
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    qos.reliability().kind = realtime ? dds::BEST_EFFORT_RELIABILITY_QOS : dds::RELIABLE_RELIABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = realtime ? 1 : 10;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.data_sharing().off();
    dds::DataWriter* writer = publisher_->create_datawriter(Topic<PubSubType>(topic_name), qos);
    if (writer == nullptr) {
      throw std::runtime_error("test peer: no writer on " + topic_name);
    }
    return writer;
  }

  // Waits until a writer or reader has at least n matched remote endpoints.
  static bool WaitMatched(dds::DataWriter* writer, int n, std::chrono::milliseconds timeout)
  {
    const auto deadline = Clock::now() + timeout;
    dds::PublicationMatchedStatus status;
    while (writer->get_publication_matched_status(status) == ReturnCode_t::RETCODE_OK && status.current_count < n) {
      if (Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits until every reader of this peer has at least one matched remote writer. A writer may know a reader
  // before the reader knows it: a reliable sample sent then is recovered only at the writer's next heartbeat.
  bool WaitReadersMatched(std::chrono::milliseconds timeout) const
  {
    const auto deadline = Clock::now() + timeout;
    for (auto* reader : readers_) {
      dds::SubscriptionMatchedStatus status;
      while (reader->get_subscription_matched_status(status) == ReturnCode_t::RETCODE_OK && status.current_count < 1) {
        if (Clock::now() >= deadline) {
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return true;
  }

  // Waits until both sides of the request/reply pairs between this peer and the robot know each other: the given
  // request writers and this peer's readers have matched the robot's endpoints, and the robot's request readers
  // and reply writers have matched this peer's (SimRobot::WaitRequestsMatched).
  bool WaitRequestPairsMatched(const zelvar_sim::SimRobot& sim, std::initializer_list<dds::DataWriter*> request_writers,
                               std::chrono::milliseconds timeout) const
  {
    for (auto* writer : request_writers) {
      if (!WaitMatched(writer, 1, timeout)) {
        return false;
      }
    }
    return sim.WaitRequestsMatched(timeout) && WaitReadersMatched(timeout);
  }

  std::vector<DiscoveredEndpoint> Discovered() const
  {
    std::lock_guard<std::mutex> lock(discovery_mutex_);
    return discovered_;
  }

  // Waits until discovery has reported at least n endpoints.
  bool WaitDiscovered(std::size_t n, std::chrono::milliseconds timeout) const
  {
    std::unique_lock<std::mutex> lock(discovery_mutex_);
    return discovery_changed_.wait_for(lock, timeout, [&] { return discovered_.size() >= n; });
  }

  void on_publisher_discovery(dds::DomainParticipant*, eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override
  {
    if (info.status != eprosima::fastrtps::rtps::WriterDiscoveryInfo::DISCOVERED_WRITER) {
      return;
    }
    DiscoveredEndpoint e;
    e.writer = true;
    e.topic = info.info.topicName().to_string();
    e.type = info.info.typeName().to_string();
    e.reliability = info.info.m_qos.m_reliability.kind;
    e.durability = info.info.m_qos.m_durability.kind;
    Add(e);
  }

  void on_subscriber_discovery(dds::DomainParticipant*, eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override
  {
    if (info.status != eprosima::fastrtps::rtps::ReaderDiscoveryInfo::DISCOVERED_READER) {
      return;
    }
    DiscoveredEndpoint e;
    e.writer = false;
    e.topic = info.info.topicName().to_string();
    e.type = info.info.typeName().to_string();
    e.reliability = info.info.m_qos.m_reliability.kind;
    e.durability = info.info.m_qos.m_durability.kind;
    Add(e);
  }

 private:
  template <class PubSubType>
  dds::Topic* Topic(const std::string& name)
  {
    auto found = topics_.find(name);
    if (found != topics_.end()) {
      return found->second;
    }
    dds::TypeSupport type(new PubSubType());
    type.register_type(participant_);
    dds::Topic* topic = participant_->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    if (topic == nullptr) {
      throw std::runtime_error("test peer: no topic " + name);
    }
    topics_[name] = topic;
    return topic;
  }

  void Add(const DiscoveredEndpoint& e)
  {
    std::lock_guard<std::mutex> lock(discovery_mutex_);
    discovered_.push_back(e);
    discovery_changed_.notify_all();
  }

  dds::DomainParticipant* participant_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::Subscriber* subscriber_ = nullptr;
  std::map<std::string, dds::Topic*> topics_;
  std::vector<dds::DataReader*> readers_;
  std::vector<std::shared_ptr<void>> stores_;
  mutable std::mutex discovery_mutex_;
  mutable std::condition_variable discovery_changed_;
  std::vector<DiscoveredEndpoint> discovered_;
};

}  // namespace zelvar_sim_test
