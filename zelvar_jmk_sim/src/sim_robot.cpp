#include "zelvar_sim/sim_robot.hpp"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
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
#include <fastdds/rtps/messages/CDRMessage.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/test_UDPv4TransportDescriptor.h>
#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "builtin_table.hpp"
#include "envelope_type.hpp"

namespace zelvar_sim {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastdds::dds::DataReader;
using eprosima::fastdds::dds::DataWriter;
using eprosima::fastdds::dds::DomainParticipant;
using eprosima::fastdds::dds::DomainParticipantFactory;
using Clock = std::chrono::steady_clock;

void DisableIntraProcessDelivery()
{
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
}

bool IntraProcessDeliveryEnabled()
{
  return eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings().intraprocess_delivery !=
         eprosima::fastrtps::INTRAPROCESS_OFF;
}

SimRobot::OpHandler FixedOpReply(jmk_msgs::msg::RPCReply reply)
{
  return [reply](SimRobot&, const jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& out) {
    out = reply;
    out.procedure_id(request.procedure_id());
  };
}

SimRobot::DataHandler FixedDataReply(zelvar_wvk_msgs::msg::RPCReply reply)
{
  return [reply](SimRobot&, const zelvar_wvk_msgs::msg::RPCRequest& request, zelvar_wvk_msgs::msg::RPCReply& out) {
    out = reply;
    out.request_id(request.request_id());
  };
}

namespace {

// Takes every valid sample of a reader and hands it on with its arrival time.
template <class Record>
class TakeListener : public dds::DataReaderListener {
 public:
  explicit TakeListener(std::function<void(const Record&, SteadyTime)> on_sample)
      : on_sample_(std::move(on_sample))
  {
  }

  void on_data_available(DataReader* reader) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample_, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        on_sample_(sample_, Clock::now());
      }
    }
  }

 private:
  std::mutex mutex_;
  Record sample_;
  std::function<void(const Record&, SteadyTime)> on_sample_;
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
std::vector<std::string> ResolveWhitelist(const std::vector<std::string>& entries)
{
  std::vector<std::string> resolved;
  for (const std::string& entry : entries) {
    in_addr address{};
    if (inet_pton(AF_INET, entry.c_str(), &address) == 1) {
      resolved.push_back(entry);
      continue;
    }
    bool found = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET && entry == it->ifa_name) {
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
          resolved.push_back(text);
          found = true;
        }
      }
      freeifaddrs(list);
    }
    if (!found) {
      resolved.push_back(entry);
    }
  }
  return resolved;
}

// Samples to lose on the wire, by writer. A DATA submessage with a sequence number above every one seen before
// from its writer is a first transmission; a repair repeats a number already seen and always passes.
class DataDropper {
 public:
  using Writer = std::array<uint8_t, 4>;  // entity id of the writer (its participant is the robot's)

  void Add(const Writer& writer, unsigned count)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[writer] += count;
  }
  uint64_t Dropped() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

  // Filter of the test transport; `msg` stands at the body of a DATA submessage.
  bool ShouldDrop(eprosima::fastrtps::rtps::CDRMessage_t& msg)
  {
    namespace rtps = eprosima::fastrtps::rtps;
    const uint32_t start = msg.pos;
    rtps::EntityId_t reader_id;
    rtps::EntityId_t writer_id;
    rtps::SequenceNumber_t sn;
    msg.pos += 4;  // extra flags, octets to inline QoS
    const bool read = rtps::CDRMessage::readEntityId(&msg, &reader_id) &&
                      rtps::CDRMessage::readEntityId(&msg, &writer_id) &&
                      rtps::CDRMessage::readSequenceNumber(&msg, &sn);
    msg.pos = start;
    if (!read) {
      return false;
    }
    Writer writer{};
    std::copy(std::begin(writer_id.value), std::end(writer_id.value), writer.begin());
    const int64_t number = (static_cast<int64_t>(sn.high) << 32) | sn.low;
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t& highest = highest_[writer];
    if (number <= highest) {
      return false;
    }
    highest = number;
    auto it = pending_.find(writer);
    if (it == pending_.end() || it->second == 0) {
      return false;
    }
    --it->second;
    ++dropped_;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Writer, unsigned> pending_;
  std::map<Writer, int64_t> highest_;
  uint64_t dropped_ = 0;
};

dds::DomainParticipantQos ParticipantQos(const std::string& name, const std::vector<std::string>& whitelist,
                                         bool non_blocking_send, const std::shared_ptr<DataDropper>& dropper = nullptr)
{
  dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
  qos.name(name);
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  discovery.initial_announcements.count = 100;
  qos.transport().use_builtin_transports = false;
  if (dropper) {
    // Blocking sends only: the lossy transport is for the default participant.
    auto udp = std::make_shared<eprosima::fastdds::rtps::test_UDPv4TransportDescriptor>();
    udp->interfaceWhiteList = ResolveWhitelist(whitelist);
    udp->drop_data_messages_filter_ = [dropper](eprosima::fastrtps::rtps::CDRMessage_t& msg) {
      return dropper->ShouldDrop(msg);
    };
    qos.transport().user_transports.push_back(udp);
    return qos;
  }
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = ResolveWhitelist(whitelist);
  udp->non_blocking_send = non_blocking_send;
  qos.transport().user_transports.push_back(udp);
  return qos;
}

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
       const std::shared_ptr<DataDropper>& dropper = nullptr)
  {
    auto* factory = DomainParticipantFactory::get_instance();
    participant_ = factory->create_participant(domain, ParticipantQos(name, whitelist, non_blocking, dropper));
    if (participant_ == nullptr) {
      throw std::runtime_error("Failed to create DDS participant");
    }
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    if (publisher_ == nullptr || subscriber_ == nullptr) {
      Destroy();
      throw std::runtime_error("Failed to create DDS publisher or subscriber");
    }
  }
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

  template <class PubSubType>
  DataReader* CreateReader(const std::string& topic_name, bool realtime, dds::DataReaderListener* listener)
  {
    dds::Topic* topic = Topic(topic_name, dds::TypeSupport(new PubSubType()));
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    if (realtime) {
      RealtimeQos(qos);
    } else {
      DefaultQos(qos);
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
  void DeleteReaders()
  {
    for (DataReader* reader : readers_) {
      reader->set_listener(nullptr);
      subscriber_->delete_datareader(reader);
    }
    readers_.clear();
  }

 private:
  dds::Topic* Topic(const std::string& name, dds::TypeSupport type)
  {
    if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      throw std::runtime_error("Failed to register DDS type " + type.get_type_name());
    }
    dds::Topic* topic = participant_->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    if (topic == nullptr) {
      throw std::runtime_error("Failed to create DDS topic " + name);
    }
    return topic;
  }

  void Destroy()
  {
    if (participant_ == nullptr) {
      return;
    }
    if (subscriber_ != nullptr) {
      DeleteReaders();
    }
    participant_->delete_contained_entities();
    DomainParticipantFactory::get_instance()->delete_participant(participant_);
    participant_ = nullptr;
  }

  DomainParticipant* participant_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::Subscriber* subscriber_ = nullptr;
  std::vector<DataReader*> readers_;
};

template <class Map>
ReplyFault TakeFault(Map& faults, int id)
{
  auto it = faults.find(id);
  if (it == faults.end()) {
    it = faults.find(kAny);
  }
  if (it == faults.end()) {
    return {};
  }
  if (it->second.count == 0) {
    faults.erase(it);
    return {};
  }
  ReplyFault fault = it->second;
  if (it->second.count > 0 && --it->second.count == 0) {
    faults.erase(it);
  }
  return fault;
}

}  // namespace

class SimRobot::Impl {
 public:
  Impl(SimRobot& owner, SimConfig config) : owner_(owner), config_(std::move(config)), suffix_(TopicSuffix(config_.serial))
  {
    if (!(config_.rate_hz > 0.0) || !std::isfinite(config_.rate_hz)) {
      throw std::invalid_argument("zelvar_sim: rate must be a positive number of samples per second");
    }
    if (config_.external_axes > 6) {
      throw std::invalid_argument("zelvar_sim: at most 6 external axes");
    }
    auto shape = ModelFromSerial(config_.serial, config_.external_axes);
    if (!shape) {
      throw std::invalid_argument("zelvar_sim: unknown robot model [" + ModelPrefix(config_.serial) +
                                  "] in serial number [" + config_.serial + "]");
    }
    model_ = MakeRobotModel(*shape, config_.start_enabled);
    rt_paused_ = data_paused_ = !config_.start_streams;
    if (!config_.intra_process) {
      DisableIntraProcessDelivery();
    }
    InstallDefaultHandlers();

    rt_node_ = std::make_unique<Node>("zelvar_sim_rt_node", config_.domain, config_.interface_whitelist, true);
    if (config_.lossy_default_transport) {
      dropper_ = std::make_shared<DataDropper>();
    }
    default_node_ = std::make_unique<Node>("zelvar_sim_default_node", config_.domain, config_.interface_whitelist,
                                           false, dropper_);

    rt_states_ = rt_node_->CreateWriter<jmk_msgs::msg::RealtimeStatesPubSubType>(TopicName(Endpoint::kRtStates), true);
    data_stream_ = rt_node_->CreateWriter<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
        TopicName(Endpoint::kDataStream), true);
    events_ = default_node_->CreateWriter<zelvar_wvk_msgs::msg::EventLogPubSubType>(TopicName(Endpoint::kEventLog), false);
    op_reply_ = default_node_->CreateWriter<jmk_msgs::msg::RPCReplyPubSubType>(TopicName(Endpoint::kOpReply), false);
    data_reply_ =
        default_node_->CreateWriter<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(TopicName(Endpoint::kDataReply), false);

  }

  // Creates the readers and starts the threads; called once the owner holds this object, since handlers reach
  // the robot through the owner.
  void Start()
  {
    heartbeat_listener_ = std::make_unique<TakeListener<std_msgs::msg::Bool>>(
        [this](const std_msgs::msg::Bool& sample, SteadyTime time) { log_.Add(LoggedHeartbeat{sample.data(), time}); });
    motion_listener_ = std::make_unique<TakeListener<jmk_msgs::msg::MotionCommands>>(
        [this](const jmk_msgs::msg::MotionCommands& sample, SteadyTime time) {
          log_.Add(LoggedMotionCommand{sample, time});
        });
    op_listener_ = std::make_unique<TakeListener<jmk_msgs::msg::RPCRequest>>(
        [this](const jmk_msgs::msg::RPCRequest& sample, SteadyTime time) {
          log_.Add(LoggedOpRequest{sample, time});
          Enqueue(Work{sample});
        });
    data_listener_ = std::make_unique<TakeListener<zelvar_wvk_msgs::msg::RPCRequest>>(
        [this](const zelvar_wvk_msgs::msg::RPCRequest& sample, SteadyTime time) {
          log_.Add(LoggedDataRequest{sample, time});
          Enqueue(Work{sample});
        });

    // Threads start before the readers exist, so every request a reader takes finds a worker.
    worker_ = std::thread([this] { WorkLoop(); });
    streamer_ = std::thread([this] { StreamLoop(); });

    try {
      heartbeat_reader_ = rt_node_->CreateReader<std_msgs::msg::BoolPubSubType>(TopicName(Endpoint::kHeartbeat), true,
                                                                                heartbeat_listener_.get());
      motion_reader_ = rt_node_->CreateReader<jmk_msgs::msg::MotionCommandsPubSubType>(
          TopicName(Endpoint::kMotionCommands), true, motion_listener_.get());
      op_reader_ = default_node_->CreateReader<jmk_msgs::msg::RPCRequestPubSubType>(TopicName(Endpoint::kOpRequest),
                                                                                    false, op_listener_.get());
      data_reader_ = default_node_->CreateReader<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(
          TopicName(Endpoint::kDataRequest), false, data_listener_.get());
    } catch (...) {
      Shutdown();
      throw;
    }
  }

  ~Impl() { Shutdown(); }

  void Shutdown()
  {
    // Readers first (no more requests or log entries), then the threads, then the writers with the participants.
    if (rt_node_) {
      rt_node_->DeleteReaders();
    }
    if (default_node_) {
      default_node_->DeleteReaders();
    }
    {
      std::lock_guard<std::mutex> lock(work_mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    if (worker_.joinable()) {
      worker_.join();
    }
    if (streamer_.joinable()) {
      streamer_.join();
    }
    rt_node_.reset();
    default_node_.reset();
  }

  std::string TopicName(Endpoint endpoint) const
  {
    switch (endpoint) {
      case Endpoint::kRtStates: return "rt/zelvar_jmk/rt_states/" + suffix_;
      case Endpoint::kDataStream: return "rt/zelvar_wvk/basic_stream_data/" + suffix_;
      case Endpoint::kEventLog: return "rt/zelvar_wvk/robot_log/" + suffix_;
      case Endpoint::kOpReply: return "rt/zelvar_jmk/RPC/" + suffix_ + "_reply";
      case Endpoint::kDataReply: return "rt/zelvar_wvk/non_stream_rpc/" + suffix_ + "_reply";
      case Endpoint::kHeartbeat: return "rt/zelvar_jmk/heartbeat/" + suffix_;
      case Endpoint::kMotionCommands: return "rt/zelvar_jmk/motion_commands/" + suffix_;
      case Endpoint::kOpRequest: return "rt/zelvar_jmk/RPC/" + suffix_ + "_request";
      case Endpoint::kDataRequest: return "rt/zelvar_wvk/non_stream_rpc/" + suffix_ + "_request";
    }
    return {};
  }

  std::size_t Matched(Endpoint endpoint) const
  {
    DataWriter* writer = nullptr;
    DataReader* reader = nullptr;
    switch (endpoint) {
      case Endpoint::kRtStates: writer = rt_states_.writer; break;
      case Endpoint::kDataStream: writer = data_stream_.writer; break;
      case Endpoint::kEventLog: writer = events_.writer; break;
      case Endpoint::kOpReply: writer = op_reply_.writer; break;
      case Endpoint::kDataReply: writer = data_reply_.writer; break;
      case Endpoint::kHeartbeat: reader = heartbeat_reader_; break;
      case Endpoint::kMotionCommands: reader = motion_reader_; break;
      case Endpoint::kOpRequest: reader = op_reader_; break;
      case Endpoint::kDataRequest: reader = data_reader_; break;
    }
    if (writer != nullptr) {
      dds::PublicationMatchedStatus status;
      writer->get_publication_matched_status(status);
      return static_cast<std::size_t>(std::max(0, status.current_count));
    }
    if (reader != nullptr) {
      dds::SubscriptionMatchedStatus status;
      reader->get_subscription_matched_status(status);
      return static_cast<std::size_t>(std::max(0, status.current_count));
    }
    return 0;
  }

  bool SendRaw(Endpoint endpoint, const std::vector<uint8_t>& payload)
  {
    switch (endpoint) {
      case Endpoint::kRtStates: return rt_states_.WriteRaw(payload);
      case Endpoint::kDataStream: return data_stream_.WriteRaw(payload);
      case Endpoint::kEventLog: return events_.WriteRaw(payload);
      case Endpoint::kOpReply: return SendOpReplyRaw(payload);
      case Endpoint::kDataReply: return SendDataReplyRaw(payload);
      default: return false;
    }
  }

  bool PublishEvent(const zelvar_wvk_msgs::msg::EventLog& event) { return events_.Write(event); }

  bool DropNextData(Endpoint endpoint, unsigned count)
  {
    DataWriter* writer = nullptr;
    switch (endpoint) {
      case Endpoint::kEventLog: writer = events_.writer; break;
      case Endpoint::kOpReply: writer = op_reply_.writer; break;
      case Endpoint::kDataReply: writer = data_reply_.writer; break;
      default: break;
    }
    if (!dropper_ || writer == nullptr) {
      return false;
    }
    DataDropper::Writer id{};
    const auto& entity = writer->guid().entityId;
    std::copy(std::begin(entity.value), std::end(entity.value), id.begin());
    dropper_->Add(id, count);
    return true;
  }
  uint64_t DroppedData() const { return dropper_ ? dropper_->Dropped() : 0; }

  void SwitchMode(uint16_t mode)
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    auto& status = model_.rt.system_status();
    if (config_.mode_report_lag > 0) {
      if (mode_lag_left_ == 0) {
        reported_mode_ = status.ctrl_mode();  // what the states show until the lag has passed
      }
      mode_lag_left_ = config_.mode_report_lag;
    }
    status.ctrl_mode(mode);
  }

  // ---- table ----
  void SetOpHandler(uint16_t id, OpHandler handler)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    op_handlers_[id] = std::move(handler);
  }
  void RemoveOpHandler(uint16_t id)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    op_handlers_.erase(id);
  }
  void SetDataHandler(uint16_t id, DataHandler handler)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    data_handlers_[id] = std::move(handler);
  }
  void RemoveDataHandler(uint16_t id)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    data_handlers_.erase(id);
  }
  void ResetHandlers()
  {
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      op_handlers_.clear();
      data_handlers_.clear();
    }
    InstallDefaultHandlers();
  }

  void SetOpFault(int id, ReplyFault fault)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    op_faults_[id] = std::move(fault);
  }
  bool OpFaultPending(int id) const
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    return op_faults_.count(id) != 0;
  }
  void SetDataFault(int id, ReplyFault fault)
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    data_faults_[id] = std::move(fault);
  }
  void ClearFaults()
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    op_faults_.clear();
    data_faults_.clear();
  }

  // ---- model and streams ----
  void Modify(const std::function<void(RobotModel&)>& change)
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    change(model_);
  }
  RobotModel Model() const
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return model_;
  }
  void PauseStreams(bool rt, bool data)
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    rt_paused_ = rt_paused_ || rt;
    data_paused_ = data_paused_ || data;
  }
  void ResumeStreams()
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    rt_paused_ = data_paused_ = false;
  }
  void FreezeServerTime(bool frozen)
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    time_frozen_ = frozen;
  }
  void SetTimelinessFailureRate(double per_second)
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    failure_rate_ = std::max(0.0, per_second);
    failure_fraction_ = 0.0;
  }

  uint64_t rt_sent() const { return rt_sent_.load(); }
  uint64_t data_sent() const { return data_sent_.load(); }
  SimLog& log() { return log_; }
  const SimConfig& config() const { return config_; }
  const std::string& suffix() const { return suffix_; }

 private:
  using Work = std::variant<jmk_msgs::msg::RPCRequest, zelvar_wvk_msgs::msg::RPCRequest>;
  struct Scheduled {
    SteadyTime due;
    std::function<void()> send;
  };

  void Enqueue(Work work)
  {
    {
      std::lock_guard<std::mutex> lock(work_mutex_);
      incoming_.push_back(std::move(work));
    }
    work_cv_.notify_all();
  }

  void Schedule(SteadyTime due, std::function<void()> send)
  {
    {
      std::lock_guard<std::mutex> lock(work_mutex_);
      scheduled_.push_back(Scheduled{due, std::move(send)});
      std::stable_sort(scheduled_.begin(), scheduled_.end(),
                       [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
    }
    work_cv_.notify_all();
  }

  // Serves requests in arrival order and sends delayed replies when they fall due.
  void WorkLoop()
  {
    std::unique_lock<std::mutex> lock(work_mutex_);
    while (!stop_) {
      if (!scheduled_.empty() && scheduled_.front().due <= Clock::now()) {
        auto send = std::move(scheduled_.front().send);
        scheduled_.erase(scheduled_.begin());
        lock.unlock();
        send();
        lock.lock();
        continue;
      }
      if (!incoming_.empty()) {
        Work work = std::move(incoming_.front());
        incoming_.pop_front();
        lock.unlock();
        if (auto* op = std::get_if<jmk_msgs::msg::RPCRequest>(&work)) {
          ServeOp(*op);
        } else {
          ServeData(std::get<zelvar_wvk_msgs::msg::RPCRequest>(work));
        }
        lock.lock();
        continue;
      }
      if (scheduled_.empty()) {
        work_cv_.wait(lock);
      } else {
        work_cv_.wait_until(lock, scheduled_.front().due);
      }
    }
  }

  bool SendOpReply(const jmk_msgs::msg::RPCReply& reply)
  {
    const bool written = op_reply_.Write(reply);
    log_.Add(LoggedReply{LoggedReply::Kind::kOperation, reply.procedure_id(), reply.success(), false, written,
                         Clock::now()});
    return written;
  }
  bool SendOpReplyRaw(const std::vector<uint8_t>& raw)
  {
    const bool written = op_reply_.WriteRaw(raw);
    log_.Add(LoggedReply{LoggedReply::Kind::kOperation, 0, false, true, written, Clock::now()});
    return written;
  }
  bool SendDataReply(const zelvar_wvk_msgs::msg::RPCReply& reply)
  {
    const bool written = data_reply_.Write(reply);
    log_.Add(LoggedReply{LoggedReply::Kind::kData, reply.request_id(), reply.success(), false, written, Clock::now()});
    return written;
  }
  bool SendDataReplyRaw(const std::vector<uint8_t>& raw)
  {
    const bool written = data_reply_.WriteRaw(raw);
    log_.Add(LoggedReply{LoggedReply::Kind::kData, 0, false, true, written, Clock::now()});
    return written;
  }

  // The fault decides whether the handler runs and how its reply leaves.
  template <class Request, class Reply, class Handler>
  void Serve(const Request& request, uint32_t id, Reply reply, const Handler& handler, const ReplyFault& fault,
             const std::function<void(Reply&, uint32_t)>& set_id, const std::function<bool(const Reply&)>& send,
             const std::function<bool(const std::vector<uint8_t>&)>& send_raw)
  {
    if (fault.mode == ReplyMode::kNoReply) {
      return;
    }
    if (fault.mode == ReplyMode::kFailure) {
      reply.success(false);
      send(reply);
      return;
    }
    if (handler) {
      try {
        handler(owner_, request, reply);
      } catch (...) {
        reply.success(false);
      }
    } else {
      reply.success(false);
    }
    switch (fault.mode) {
      case ReplyMode::kLate:
        Schedule(Clock::now() + fault.delay, [send, reply] { send(reply); });
        break;
      case ReplyMode::kWrongId:
        set_id(reply, fault.wrong_id != 0 ? fault.wrong_id : id + 1);
        send(reply);
        break;
      case ReplyMode::kForeignFirst: {
        Reply foreign = reply;
        set_id(foreign, fault.wrong_id != 0 ? fault.wrong_id : id + 1);
        send(foreign);
        Schedule(Clock::now() + fault.delay, [send, reply] { send(reply); });
        break;
      }
      case ReplyMode::kDuplicate:
        for (int i = 0; i < std::max(1, fault.copies); ++i) {
          send(reply);
        }
        break;
      case ReplyMode::kRaw:
        send_raw(fault.raw);
        break;
      default:
        send(reply);
        break;
    }
  }

  void ServeOp(const jmk_msgs::msg::RPCRequest& request)
  {
    OpHandler handler;
    ReplyFault fault;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      auto it = op_handlers_.find(request.procedure_id());
      if (it != op_handlers_.end()) {
        handler = it->second;
      }
      fault = TakeFault(op_faults_, request.procedure_id());
    }
    jmk_msgs::msg::RPCReply reply;
    reply.procedure_id(request.procedure_id());
    reply.success(true);
    Serve<jmk_msgs::msg::RPCRequest, jmk_msgs::msg::RPCReply>(
        request, request.procedure_id(), std::move(reply), handler, fault,
        [](jmk_msgs::msg::RPCReply& r, uint32_t id) { r.procedure_id(id); },
        [this](const jmk_msgs::msg::RPCReply& r) { return SendOpReply(r); },
        [this](const std::vector<uint8_t>& raw) { return SendOpReplyRaw(raw); });
  }

  void ServeData(const zelvar_wvk_msgs::msg::RPCRequest& request)
  {
    DataHandler handler;
    ReplyFault fault;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      auto it = data_handlers_.find(request.request_id());
      if (it != data_handlers_.end()) {
        handler = it->second;
      }
      fault = TakeFault(data_faults_, request.request_id());
    }
    zelvar_wvk_msgs::msg::RPCReply reply;
    reply.request_id(request.request_id());
    reply.success(true);
    Serve<zelvar_wvk_msgs::msg::RPCRequest, zelvar_wvk_msgs::msg::RPCReply>(
        request, request.request_id(), std::move(reply), handler, fault,
        [](zelvar_wvk_msgs::msg::RPCReply& r, uint32_t id) { r.request_id(static_cast<uint16_t>(id)); },
        [this](const zelvar_wvk_msgs::msg::RPCReply& r) { return SendDataReply(r); },
        [this](const std::vector<uint8_t>& raw) { return SendDataReplyRaw(raw); });
  }

  // Publishes both streams at the configured rate on an absolute schedule.
  void StreamLoop()
  {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config_.rate_hz));
    const auto start_steady = Clock::now();
    const auto start_system = std::chrono::system_clock::now().time_since_epoch();
    auto next = start_steady;
    auto last = start_steady;
    builtin_interfaces::msg::Time server_time;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(work_mutex_);
        if (work_cv_.wait_until(lock, next, [this] { return stop_; })) {
          return;
        }
      }
      const auto now = Clock::now();
      // Short stalls are caught up so the rate holds on average; a long one (the process was stopped) is not.
      next += period;
      if (now - next > std::chrono::milliseconds(200)) {
        next = now;
      }
      bool send_rt = false;
      bool send_data = false;
      {
        std::lock_guard<std::mutex> lock(model_mutex_);
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        if (failure_rate_ > 0.0) {
          failure_fraction_ += failure_rate_ * dt;
          const double whole = std::floor(failure_fraction_);
          failure_fraction_ -= whole;
          auto& status = model_.rt.system_status();
          status.timeliness_failures(status.timeliness_failures() + static_cast<uint64_t>(whole));
        }
        if (!time_frozen_) {
          const auto since_epoch = start_system + (now - start_steady);
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
          server_time.sec(static_cast<int32_t>(ns / 1000000000));
          server_time.nanosec(static_cast<uint32_t>(ns % 1000000000));
        }
        send_rt = !rt_paused_;
        send_data = !data_paused_;
        if (send_rt) {
          rt_tx_ = model_.rt;
          if (mode_lag_left_ > 0) {
            rt_tx_.system_status().ctrl_mode(reported_mode_);
            --mode_lag_left_;
          }
        }
        if (send_data) {
          data_tx_ = model_.stream;  // copy-assignment keeps the sequences' storage
          data_tx_.server_time(server_time);
        }
      }
      if (send_rt && rt_states_.Write(rt_tx_)) {
        rt_sent_.fetch_add(1);
      }
      if (send_data && data_stream_.Write(data_tx_)) {
        data_sent_.fetch_add(1);
      }
    }
  }

  void InstallDefaultHandlers()
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    for (auto& [id, handler] : detail::BuiltInOpHandlers()) {
      op_handlers_[id] = std::move(handler);
    }
    for (auto& [id, handler] : detail::BuiltInDataHandlers()) {
      data_handlers_[id] = std::move(handler);
    }
  }

  SimRobot& owner_;
  SimConfig config_;
  std::string suffix_;
  SimLog log_;

  mutable std::mutex model_mutex_;
  RobotModel model_;
  bool rt_paused_ = false;
  bool data_paused_ = false;
  bool time_frozen_ = false;
  double failure_rate_ = 0.0;
  double failure_fraction_ = 0.0;
  uint16_t reported_mode_ = 0;   // control mode the states show while mode_lag_left_ > 0
  unsigned mode_lag_left_ = 0;   // samples still to be sent with reported_mode_ after a switch
  jmk_msgs::msg::RealtimeStates rt_tx_;                // touched by the stream thread only
  zelvar_wvk_msgs::msg::AllBasicStreamData data_tx_;   // touched by the stream thread only
  std::atomic<uint64_t> rt_sent_{0};
  std::atomic<uint64_t> data_sent_{0};

  mutable std::mutex table_mutex_;
  std::map<uint16_t, OpHandler> op_handlers_;
  std::map<uint16_t, DataHandler> data_handlers_;
  std::map<int, ReplyFault> op_faults_;
  std::map<int, ReplyFault> data_faults_;

  std::mutex work_mutex_;
  std::condition_variable work_cv_;
  std::deque<Work> incoming_;
  std::vector<Scheduled> scheduled_;
  bool stop_ = false;

  // Declared before the nodes' entities are used and destroyed after them (see Shutdown).
  std::unique_ptr<TakeListener<std_msgs::msg::Bool>> heartbeat_listener_;
  std::unique_ptr<TakeListener<jmk_msgs::msg::MotionCommands>> motion_listener_;
  std::unique_ptr<TakeListener<jmk_msgs::msg::RPCRequest>> op_listener_;
  std::unique_ptr<TakeListener<zelvar_wvk_msgs::msg::RPCRequest>> data_listener_;

  std::shared_ptr<DataDropper> dropper_;  // lossy_default_transport only; shared with the transport's filter
  std::unique_ptr<Node> rt_node_;
  std::unique_ptr<Node> default_node_;
  Writer<jmk_msgs::msg::RealtimeStatesPubSubType> rt_states_;
  Writer<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType> data_stream_;
  Writer<zelvar_wvk_msgs::msg::EventLogPubSubType> events_;
  Writer<jmk_msgs::msg::RPCReplyPubSubType> op_reply_;
  Writer<zelvar_wvk_msgs::msg::RPCReplyPubSubType> data_reply_;
  DataReader* heartbeat_reader_ = nullptr;
  DataReader* motion_reader_ = nullptr;
  DataReader* op_reader_ = nullptr;
  DataReader* data_reader_ = nullptr;

  std::thread worker_;
  std::thread streamer_;
};

// ---- SimRobot ----

SimRobot::SimRobot(SimConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config)))
{
  impl_->Start();
}
SimRobot::~SimRobot() = default;

const SimConfig& SimRobot::config() const { return impl_->config(); }
const std::string& SimRobot::topic_suffix() const { return impl_->suffix(); }
SimLog& SimRobot::log() { return impl_->log(); }

void SimRobot::SetOpHandler(uint16_t procedure_id, OpHandler handler)
{
  impl_->SetOpHandler(procedure_id, std::move(handler));
}
void SimRobot::SetOpReply(uint16_t procedure_id, const jmk_msgs::msg::RPCReply& reply)
{
  impl_->SetOpHandler(procedure_id, FixedOpReply(reply));
}
void SimRobot::RemoveOpHandler(uint16_t procedure_id) { impl_->RemoveOpHandler(procedure_id); }
void SimRobot::SetDataHandler(uint16_t request_id, DataHandler handler)
{
  impl_->SetDataHandler(request_id, std::move(handler));
}
void SimRobot::SetDataReply(uint16_t request_id, const zelvar_wvk_msgs::msg::RPCReply& reply)
{
  impl_->SetDataHandler(request_id, FixedDataReply(reply));
}
void SimRobot::RemoveDataHandler(uint16_t request_id) { impl_->RemoveDataHandler(request_id); }
void SimRobot::ResetHandlers() { impl_->ResetHandlers(); }

void SimRobot::SetOpFault(int procedure_id, ReplyFault fault) { impl_->SetOpFault(procedure_id, std::move(fault)); }
bool SimRobot::OpFaultPending(int procedure_id) const { return impl_->OpFaultPending(procedure_id); }
void SimRobot::SetDataFault(int request_id, ReplyFault fault) { impl_->SetDataFault(request_id, std::move(fault)); }
void SimRobot::ClearFaults() { impl_->ClearFaults(); }

void SimRobot::PauseStreams(bool rt_states, bool data_stream) { impl_->PauseStreams(rt_states, data_stream); }
void SimRobot::ResumeStreams() { impl_->ResumeStreams(); }
void SimRobot::FreezeServerTime(bool frozen) { impl_->FreezeServerTime(frozen); }

void SimRobot::AddTimelinessFailures(uint64_t n)
{
  Modify([n](RobotModel& m) {
    auto& status = m.rt.system_status();
    status.timeliness_failures(status.timeliness_failures() + n);
  });
}
void SimRobot::SetTimelinessFailures(uint64_t value)
{
  Modify([value](RobotModel& m) { m.rt.system_status().timeliness_failures(value); });
}
void SimRobot::SetTimelinessFailureRate(double per_second) { impl_->SetTimelinessFailureRate(per_second); }
bool SimRobot::DropNextData(Endpoint writer, unsigned count) { return impl_->DropNextData(writer, count); }
uint64_t SimRobot::DroppedData() const { return impl_->DroppedData(); }
void SimRobot::SwitchMode(uint16_t mode) { impl_->SwitchMode(mode); }

void SimRobot::SetStreamJointCount(std::size_t n)
{
  Modify([n](RobotModel& m) { m.SetJointCount(n); });
}

bool SimRobot::PublishEvent(uint16_t level, int32_t id, const std::string& description,
                            const std::string& consequences, const std::string& probable_causes,
                            const std::string& recommended_actions)
{
  zelvar_wvk_msgs::msg::EventLog event;
  event.level(level);
  event.id(id);
  event.description(description);
  event.consequences(consequences);
  event.probable_causes(probable_causes);
  event.recommended_actions(recommended_actions);
  return impl_->PublishEvent(event);
}
bool SimRobot::PublishEvent(const zelvar_wvk_msgs::msg::EventLog& event) { return impl_->PublishEvent(event); }
bool SimRobot::SendRaw(Endpoint writer, const std::vector<uint8_t>& payload) { return impl_->SendRaw(writer, payload); }

void SimRobot::Modify(const std::function<void(RobotModel&)>& change) { impl_->Modify(change); }
RobotModel SimRobot::Model() const { return impl_->Model(); }

uint64_t SimRobot::RtStatesSent() const { return impl_->rt_sent(); }
uint64_t SimRobot::DataStreamSent() const { return impl_->data_sent(); }
std::size_t SimRobot::Matched(Endpoint endpoint) const { return impl_->Matched(endpoint); }

bool SimRobot::WaitMatched(Endpoint endpoint, std::size_t n, std::chrono::milliseconds timeout) const
{
  const auto deadline = Clock::now() + timeout;
  while (impl_->Matched(endpoint) < n) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string SimRobot::TopicName(Endpoint endpoint) const { return impl_->TopicName(endpoint); }

}  // namespace zelvar_sim
