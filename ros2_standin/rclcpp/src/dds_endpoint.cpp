// Fast DDS entities as rmw_fastrtps makes them: one participant per context, topics "rt/..." (and "rq/"/"rr/"
// for services), the ROS type names and CDR through the introspection type support, the QoS one to one.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "dds_participant.hpp"
#include "member_cdr.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging_macros.h"
#include "rmw/qos_profiles.h"
#include "rosidl_runtime_cpp/message_initialization.hpp"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"

namespace rclcpp
{
namespace detail
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

// ---- type support ----

const MessageMembers * message_members(const rosidl_message_type_support_t * type_support)
{
  // If the handle is not already the C++ introspection support, its func is asked to find that
  // support; a null input or a null result from func ends in the exception below.
  const rosidl_message_type_support_t * handle = type_support;
  if (handle != nullptr && handle->typesupport_identifier != rosidl_typesupport_introspection_cpp::typesupport_identifier) {
    handle = handle->func(handle, rosidl_typesupport_introspection_cpp::typesupport_identifier);
  }
  if (handle == nullptr) {
    throw std::runtime_error("message type support is not the C++ introspection type support");
  }
  return static_cast<const MessageMembers *>(handle->data);
}

const ServiceMembers * service_members(const rosidl_service_type_support_t * type_support)
{
  // Same lookup as message_members, for service type supports.
  const rosidl_service_type_support_t * handle = type_support;
  if (handle != nullptr && handle->typesupport_identifier != rosidl_typesupport_introspection_cpp::typesupport_identifier) {
    handle = handle->func(handle, rosidl_typesupport_introspection_cpp::typesupport_identifier);
  }
  if (handle == nullptr) {
    throw std::runtime_error("service type support is not the C++ introspection type support");
  }
  return static_cast<const ServiceMembers *>(handle->data);
}

std::string dds_type_name(const MessageMembers * members)
{
  // Gives the DDS type name; with message_namespace_ "std_msgs::msg" and message_name_ "String"
  // this yields "std_msgs::msg::dds_::String_".
  return std::string(members->message_namespace_) + "::dds_::" + members->message_name_ + "_";
}

namespace
{

// Adapts a ROS introspection description to Fast DDS, so any ROS message is (de)serialized as CDR
// without generated code; the members table is borrowed and must outlive the type.
class IntrospectionTopicType : public dds::TopicDataType
{
public:
  explicit IntrospectionTopicType(const MessageMembers * members) : members_(members)
  {
    setName(dds_type_name(members).c_str());
    bool bounded = true;
    // max_serialized_size clears bounded when a member has no fixed limit; for an unbounded type
    // with max_size 40 the initial size becomes 512.
    size_t max_size = cdr::max_serialized_size(members, bounded);
    // Unbounded types start from a modest buffer; payloads grow as needed (realloc memory policy).
    m_typeSize = static_cast<uint32_t>(bounded ? max_size : std::max<size_t>(max_size, 512));
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, rtps::SerializedPayload_t * payload) override
  {
    try {
      size_t size = cdr::serialized_size(members_, data);
      // Grows the payload when the message is larger than the preallocated buffer, which relies on
      // the realloc memory policy set in apply_common_qos.
      if (size > payload->max_size) {
        payload->reserve(static_cast<uint32_t>(size));
      }
      cdr::serialize(members_, data, payload->data, size);
      payload->length = static_cast<uint32_t>(size);
      payload->encapsulation = CDR_LE;
      return true;
    } catch (const std::exception & e) {
      RCUTILS_LOG_ERROR_NAMED("rclcpp", "cannot serialize a %s: %s", getName(), e.what());
      // Returning false tells Fast DDS the write failed instead of sending a partial sample.
      return false;
    }
  }

  bool deserialize(rtps::SerializedPayload_t * payload, void * data) override
  {
    try {
      cdr::deserialize(members_, payload->data, payload->length, data);
      return true;
    } catch (const std::exception & e) {
      RCUTILS_LOG_WARN_NAMED("rclcpp", "dropped a malformed %s sample: %s", getName(), e.what());
      // Returning false makes Fast DDS drop this sample; the reader keeps working.
      return false;
    }
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    // The lambda keeps the raw data pointer, so it must be called while that message still exists.
    return [this, data]() {return static_cast<uint32_t>(cdr::serialized_size(members_, data));};
  }

  void * createData() override
  {
    // Raw storage of size_of_ bytes followed by init_function constructs the message in place;
    // deleteData undoes both steps in reverse order.
    void * memory = ::operator new(members_->size_of_);
    members_->init_function(memory, rosidl_runtime_cpp::MessageInitialization::ALL);
    return memory;
  }

  void deleteData(void * data) override
  {
    members_->fini_function(data);
    ::operator delete(data);
  }

  // Keyless: getKey always fails, as m_isGetKeyDefined is false.
  bool getKey(void *, rtps::InstanceHandle_t *, bool) override {return false;}

private:
  const MessageMembers * members_;
};

// ---- QoS ----

bool is_default_time(const rmw_time_t & t) {return t.sec == 0 && t.nsec == 0;}
bool is_infinite_time(const rmw_time_t & t) {return t.sec == 9223372036ULL && t.nsec == 854775807ULL;}

// The infinite case maps to Fast DDS's own infinite constant instead of a plain cast of the two
// fields.
eprosima::fastrtps::Duration_t to_dds_duration(const rmw_time_t & t)
{
  if (is_infinite_time(t)) {
    return eprosima::fastrtps::c_TimeInfinite;
  }
  return eprosima::fastrtps::Duration_t(static_cast<int32_t>(t.sec), static_cast<uint32_t>(t.nsec));
}

template<typename DdsQos>
void apply_common_qos(DdsQos & qos, const rmw_qos_profile_t & profile)
{
  // Each policy left at its system default (or any unlisted kind) keeps the value already in the
  // DDS QoS, which comes from the default writer or reader QoS.
  switch (profile.history) {
    case RMW_QOS_POLICY_HISTORY_KEEP_LAST: qos.history().kind = dds::KEEP_LAST_HISTORY_QOS; break;
    case RMW_QOS_POLICY_HISTORY_KEEP_ALL: qos.history().kind = dds::KEEP_ALL_HISTORY_QOS; break;
    default: break;
  }
  if (profile.depth != RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT) {
    qos.history().depth = static_cast<int32_t>(profile.depth);
  }
  switch (profile.reliability) {
    case RMW_QOS_POLICY_RELIABILITY_RELIABLE: qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS; break;
    case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT:
      qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
      break;
    default: break;
  }
  switch (profile.durability) {
    case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL:
      qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
      break;
    case RMW_QOS_POLICY_DURABILITY_VOLATILE: qos.durability().kind = dds::VOLATILE_DURABILITY_QOS; break;
    default: break;
  }
  // A time of zero seconds and zero nanoseconds means "default" and leaves the DDS period
  // untouched.
  if (!is_default_time(profile.deadline)) {
    qos.deadline().period = to_dds_duration(profile.deadline);
  }
  switch (profile.liveliness) {
    case RMW_QOS_POLICY_LIVELINESS_AUTOMATIC: qos.liveliness().kind = dds::AUTOMATIC_LIVELINESS_QOS; break;
    case RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC:
      qos.liveliness().kind = dds::MANUAL_BY_TOPIC_LIVELINESS_QOS;
      break;
    default: break;
  }
  if (!is_default_time(profile.liveliness_lease_duration)) {
    qos.liveliness().lease_duration = to_dds_duration(profile.liveliness_lease_duration);
  }
  if (!is_default_time(profile.lifespan)) {
    qos.lifespan().duration = to_dds_duration(profile.lifespan);
  }
  // Lets history payloads start at m_typeSize and grow for larger unbounded messages.
  qos.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
}

rmw_time_t to_rmw_time(const eprosima::fastrtps::Duration_t & d)
{
  // Inverse of to_dds_duration: Fast DDS infinity becomes RMW_DURATION_INFINITE.
  if (d == eprosima::fastrtps::c_TimeInfinite) {
    return RMW_DURATION_INFINITE;
  }
  return rmw_time_t{static_cast<uint64_t>(d.seconds), static_cast<uint64_t>(d.nanosec)};
}

template<typename DdsQos>
rmw_qos_profile_t to_rmw_qos(const DdsQos & qos)
{
  // Starts from the default profile, so fields not read back below keep their default values.
  rmw_qos_profile_t profile = rmw_qos_profile_default;
  // Each two-way choice maps any kind other than the first-named one to the alternative.
  profile.history = qos.history().kind == dds::KEEP_ALL_HISTORY_QOS ? RMW_QOS_POLICY_HISTORY_KEEP_ALL :
    RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  profile.depth = static_cast<size_t>(qos.history().depth);
  profile.reliability = qos.reliability().kind == dds::RELIABLE_RELIABILITY_QOS ?
    RMW_QOS_POLICY_RELIABILITY_RELIABLE : RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  profile.durability = qos.durability().kind == dds::TRANSIENT_LOCAL_DURABILITY_QOS ?
    RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL : RMW_QOS_POLICY_DURABILITY_VOLATILE;
  profile.deadline = to_rmw_time(qos.deadline().period);
  profile.lifespan = to_rmw_time(qos.lifespan().duration);
  profile.liveliness = qos.liveliness().kind == dds::MANUAL_BY_TOPIC_LIVELINESS_QOS ?
    RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC : RMW_QOS_POLICY_LIVELINESS_AUTOMATIC;
  profile.liveliness_lease_duration = to_rmw_time(qos.liveliness().lease_duration);
  return profile;
}

// The names ROS 2 prints for the policy that made two endpoints incompatible.
const char * policy_name(dds::QosPolicyId_t id)
{
  switch (id) {
    case dds::DURABILITY_QOS_POLICY_ID: return "DURABILITY_QOS_POLICY";
    case dds::DEADLINE_QOS_POLICY_ID: return "DEADLINE_QOS_POLICY";
    case dds::LIVELINESS_QOS_POLICY_ID: return "LIVELINESS_QOS_POLICY";
    case dds::RELIABILITY_QOS_POLICY_ID: return "RELIABILITY_QOS_POLICY";
    case dds::HISTORY_QOS_POLICY_ID: return "HISTORY_QOS_POLICY";
    case dds::LIFESPAN_QOS_POLICY_ID: return "LIFESPAN_QOS_POLICY";
    // Any policy not listed above, including an id of no QoS policy, is reported as invalid.
    default: return "INVALID_QOS_POLICY";
  }
}

void guid_to_bytes(const rtps::GUID_t & guid, int8_t out[16])
{
  // Byte layout: the 12-byte GUID prefix, then the 4-byte entity id; bytes_to_guid reads the same
  // layout back.
  std::memcpy(out, guid.guidPrefix.value, 12);
  std::memcpy(out + 12, guid.entityId.value, 4);
}

rtps::GUID_t bytes_to_guid(const int8_t in[16])
{
  rtps::GUID_t guid;
  std::memcpy(guid.guidPrefix.value, in, 12);
  std::memcpy(guid.entityId.value, in + 12, 4);
  return guid;
}

int64_t to_int64(const rtps::SequenceNumber_t & sn)
{
  // High word goes in the top 32 bits and low word in the bottom; high 1 and low 5 give
  // 4294967301, which to_sequence_number splits back into 1 and 5.
  return (static_cast<int64_t>(sn.high) << 32) | static_cast<int64_t>(sn.low);
}

rtps::SequenceNumber_t to_sequence_number(int64_t value)
{
  return rtps::SequenceNumber_t(static_cast<int32_t>(value >> 32), static_cast<uint32_t>(value & 0xffffffff));
}

[[noreturn]] void middleware_error(const std::string & what)
{
  // Every creation failure here surfaces as an RCLError with code 1.
  throw rclcpp::exceptions::RCLError(1, what, "could not create the DDS entity");
}

}  // namespace

// ---- participant ----

void DdsParticipant::initialize_middleware()
{
  // Creating the factory singleton here lets it be constructed before the default context, so it
  // is destroyed after that context at exit.
  dds::DomainParticipantFactory::get_instance();
}

PublicationMode publication_mode_from(const char * value)
{
  // A null or empty variable selects asynchronous; matching is case-sensitive, so "sync" falls
  // through to the warning and also gives asynchronous.
  if (value == nullptr || std::strcmp(value, "") == 0 || std::strcmp(value, "ASYNCHRONOUS") == 0) {
    return PublicationMode::Asynchronous;
  }
  if (std::strcmp(value, "SYNCHRONOUS") == 0) {
    return PublicationMode::Synchronous;
  }
  if (std::strcmp(value, "AUTO") == 0) {
    return PublicationMode::Auto;
  }
  RCUTILS_LOG_WARN_NAMED("rmw_fastrtps_cpp",
    "Value %s unknown for environment variable RMW_FASTRTPS_PUBLICATION_MODE"
    ". Using default ASYNCHRONOUS publishing mode.", value);
  return PublicationMode::Asynchronous;
}

DdsParticipant::DdsParticipant(size_t domain_id, std::shared_ptr<WakeSignal> wake_signal)
: wake_signal_(std::move(wake_signal)),
  publication_mode_(publication_mode_from(std::getenv("RMW_FASTRTPS_PUBLICATION_MODE")))
{
  auto factory = dds::DomainParticipantFactory::get_instance();
  dds::DomainParticipantQos qos = factory->get_default_participant_qos();
  // Simple discovery, the writer liveliness protocol and the "enclave=/;" user data are set on the
  // participant before it is created.
  qos.wire_protocol().builtin.discovery_config.discoveryProtocol = rtps::DiscoveryProtocol_t::SIMPLE;
  qos.wire_protocol().builtin.use_WriterLivelinessProtocol = true;
  const std::string enclave = "enclave=/;";
  qos.user_data().data_vec(std::vector<eprosima::fastrtps::rtps::octet>(enclave.begin(), enclave.end()));
  participant_ = factory->create_participant(static_cast<dds::DomainId_t>(domain_id), qos);
  if (participant_ == nullptr) {
    middleware_error("failed to create the DDS participant on domain " + std::to_string(domain_id));
  }
  // One publisher and one subscriber per participant are shared by every writer and reader it
  // creates.
  publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (publisher_ == nullptr || subscriber_ == nullptr) {
    // Deletes the half-built participant before throwing, since the destructor does not run for a
    // constructor that throws.
    participant_->delete_contained_entities();
    factory->delete_participant(participant_);
    middleware_error("failed to create the DDS publisher and subscriber");
  }
}

DdsParticipant::~DdsParticipant()
{
  // Removes whatever publisher, subscriber, topics, writers and readers remain, then the
  // participant itself.
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

// Topics are shared by name and reference-counted: two writers on "rt/chatter" share one Topic
// with count 2, and it is deleted only after release_topic has run twice.
dds::Topic * DdsParticipant::acquire_topic(const std::string & name, const MessageMembers * members)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::string type_name = dds_type_name(members);
  auto it = topics_.find(name);
  if (it != topics_.end()) {
    // One name can carry only one type on a participant; a second type for the same name is an
    // error.
    if (it->second.first->get_type_name() != type_name) {
      middleware_error("topic '" + name + "' is in use with type " + it->second.first->get_type_name() +
        ", not " + type_name);
    }
    ++it->second.second;
    return it->second.first;
  }
  // The type is registered once per participant; the TypeSupport takes ownership of the new
  // IntrospectionTopicType.
  if (participant_->find_type(type_name).empty()) {
    dds::TypeSupport type(new IntrospectionTopicType(members));
    if (type.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      middleware_error("failed to register type " + type_name);
    }
  }
  dds::Topic * topic = participant_->create_topic(name, type_name, dds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) {
    middleware_error("failed to create topic '" + name + "'");
  }
  topics_[name] = {topic, 1};
  return topic;
}

void DdsParticipant::release_topic(dds::Topic * topic)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = topics_.find(topic->get_name());
  // A topic whose name is not in the map is ignored.
  if (it != topics_.end() && --it->second.second == 0) {
    participant_->delete_topic(topic);
    topics_.erase(it);
  }
}

// ---- writer ----

namespace
{

// Logs incompatible-QoS events and tracks which readers are currently matched, so a caller can
// block until a given reader is reachable.
class WriterListener : public dds::DataWriterListener
{
public:
  WriterListener(std::string logger, std::string topic) : logger_(std::move(logger)), topic_(std::move(topic)) {}

  void on_offered_incompatible_qos(dds::DataWriter *, const dds::OfferedIncompatibleQosStatus & status) override
  {
    RCUTILS_LOG_WARN_NAMED(logger_.c_str(),
      "New subscription discovered on topic '%s', requesting incompatible QoS. No messages will be sent to it. "
      "Last incompatible policy: %s", topic_.c_str(), policy_name(status.last_policy_id));
  }

  void on_publication_matched(dds::DataWriter *, const dds::PublicationMatchedStatus & status) override
  {
    rtps::GUID_t reader;
    // The matched subscription is identified by its GUID, recovered from the instance handle.
    rtps::iHandle2GUID(reader, status.last_subscription_handle);
    std::lock_guard<std::mutex> lock(mutex_);
    // A positive change adds the reader; a negative change removes every copy of its GUID.
    if (status.current_count_change > 0) {
      matched_.push_back(reader);
    } else if (status.current_count_change < 0) {
      matched_.erase(std::remove(matched_.begin(), matched_.end(), reader), matched_.end());
    }
    // Wakes any wait_for_reader call so it re-checks the matched list.
    changed_.notify_all();
  }

  bool wait_for_reader(const rtps::GUID_t & reader, std::chrono::nanoseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true once the GUID is matched, or false when the timeout passes first; the predicate
    // also covers spurious wake-ups.
    return changed_.wait_for(lock, timeout, [&] {
               return std::find(matched_.begin(), matched_.end(), reader) != matched_.end();
             });
  }

private:
  std::string logger_;
  std::string topic_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<rtps::GUID_t> matched_;  // readers this writer delivers to
};

// Forwards arrivals and match changes to the wake signal, so whatever waits on it re-checks
// readers; incompatible QoS is only logged.
class ReaderListener : public dds::DataReaderListener
{
public:
  ReaderListener(std::string logger, std::string topic, WakeSignal & wake)
  : logger_(std::move(logger)), topic_(std::move(topic)), wake_(wake) {}

  void on_data_available(dds::DataReader *) override {wake_.notify();}
  void on_subscription_matched(dds::DataReader *, const dds::SubscriptionMatchedStatus &) override
  {
    wake_.notify();
  }

  void on_requested_incompatible_qos(dds::DataReader *, const dds::RequestedIncompatibleQosStatus & status) override
  {
    RCUTILS_LOG_WARN_NAMED(logger_.c_str(),
      "New publisher discovered on topic '%s', offering incompatible QoS. No messages will be received from it. "
      "Last incompatible policy: %s", topic_.c_str(), policy_name(status.last_policy_id));
  }

private:
  std::string logger_;
  std::string topic_;
  WakeSignal & wake_;
};

std::string ros_topic_of(const std::string & dds_topic)
{
  // Strips the two-letter DDS prefix: "rt/chatter" becomes "/chatter"; a name of three characters
  // or fewer is returned unchanged.
  return dds_topic.size() > 3 ? dds_topic.substr(2) : dds_topic;
}

}  // namespace

// Holds the participant shared, so the participant and its publisher outlive the writer that uses
// them.
struct DdsWriter::Impl
{
  std::shared_ptr<DdsParticipant> participant;
  dds::Topic * topic = nullptr;
  std::unique_ptr<WriterListener> listener;
  dds::DataWriter * writer = nullptr;
};

DdsWriter::DdsWriter(Context & context, const std::string & dds_topic_name, const MessageMembers * members,
  const rmw_qos_profile_t & qos, const std::string & logger_name, bool service_endpoint)
: impl_(new Impl)
{
  impl_->participant = context.get_dds_participant();
  impl_->topic = impl_->participant->acquire_topic(dds_topic_name, members);
  dds::DataWriterQos writer_qos = impl_->participant->publisher()->get_default_datawriter_qos();
  // Service endpoints always publish asynchronously; Auto sets neither kind and keeps the default
  // writer's publish mode.
  PublicationMode mode = service_endpoint ? PublicationMode::Asynchronous :
    impl_->participant->publication_mode();
  if (mode == PublicationMode::Asynchronous) {
    writer_qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
  } else if (mode == PublicationMode::Synchronous) {
    writer_qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  }
  apply_common_qos(writer_qos, qos);
  impl_->listener = std::make_unique<WriterListener>(logger_name, ros_topic_of(dds_topic_name));
  // StatusMask's << combines masks, so the listener receives only these two statuses.
  dds::StatusMask mask = dds::StatusMask::offered_incompatible_qos() << dds::StatusMask::publication_matched();
  impl_->writer = impl_->participant->publisher()->create_datawriter(impl_->topic, writer_qos,
      impl_->listener.get(), mask);
  if (impl_->writer == nullptr) {
    // Undoes acquire_topic so the topic count stays right when construction fails.
    impl_->participant->release_topic(impl_->topic);
    middleware_error("failed to create a data writer on '" + dds_topic_name + "' (QoS refused?)");
  }
}

DdsWriter::~DdsWriter()
{
  // The writer is deleted before its topic is released, since the topic cannot be deleted while a
  // writer uses it.
  impl_->participant->publisher()->delete_datawriter(impl_->writer);
  impl_->participant->release_topic(impl_->topic);
}

bool DdsWriter::write(const void * message, const rmw_request_id_t * related, rmw_request_id_t * written)
{
  rtps::WriteParams params;
  if (related != nullptr) {
    // A related identity links this sample to an earlier one (such as a request) by writer GUID
    // and sequence number.
    params.related_sample_identity().writer_guid() = bytes_to_guid(related->writer_guid);
    params.related_sample_identity().sequence_number() = to_sequence_number(related->sequence_number);
  }
  bool ok = impl_->writer->write(const_cast<void *>(message), params);
  // After a successful write, Fast DDS has filled params.sample_identity with this sample's writer
  // GUID and sequence number, which are copied out for the caller.
  if (ok && written != nullptr) {
    guid_to_bytes(params.sample_identity().writer_guid(), written->writer_guid);
    written->sequence_number = to_int64(params.sample_identity().sequence_number());
  }
  return ok;
}

bool DdsWriter::asynchronous() const
{
  // Reads the mode back from the writer's QoS, so it reflects what was set in the constructor.
  return impl_->writer->get_qos().publish_mode().kind == dds::ASYNCHRONOUS_PUBLISH_MODE;
}

bool DdsWriter::wait_for_reader(const int8_t reader_guid[16], std::chrono::nanoseconds timeout)
{
  return impl_->listener->wait_for_reader(bytes_to_guid(reader_guid), timeout);
}

size_t DdsWriter::matched_count() const
{
  dds::PublicationMatchedStatus status;
  impl_->writer->get_publication_matched_status(status);
  // Counts readers currently matched, as reported by Fast DDS.
  return static_cast<size_t>(status.current_count);
}

rmw_qos_profile_t DdsWriter::actual_qos() const {return to_rmw_qos(impl_->writer->get_qos());}

void DdsWriter::guid(int8_t out[16]) const {guid_to_bytes(impl_->writer->guid(), out);}

// ---- reader ----

struct DdsReader::Impl
{
  std::shared_ptr<DdsParticipant> participant;
  dds::Topic * topic = nullptr;
  std::unique_ptr<ReaderListener> listener;
  dds::DataReader * reader = nullptr;
};

DdsReader::DdsReader(Context & context, const std::string & dds_topic_name, const MessageMembers * members,
  const rmw_qos_profile_t & qos, const std::string & logger_name)
: impl_(new Impl)
{
  impl_->participant = context.get_dds_participant();
  impl_->topic = impl_->participant->acquire_topic(dds_topic_name, members);
  dds::DataReaderQos reader_qos = impl_->participant->subscriber()->get_default_datareader_qos();
  apply_common_qos(reader_qos, qos);
  impl_->listener = std::make_unique<ReaderListener>(logger_name, ros_topic_of(dds_topic_name),
      impl_->participant->wake_signal());
  // Combined as in the writer: data arrival, subscription matches and incompatible QoS.
  dds::StatusMask mask = dds::StatusMask::data_available() << dds::StatusMask::subscription_matched() <<
    dds::StatusMask::requested_incompatible_qos();
  impl_->reader = impl_->participant->subscriber()->create_datareader(impl_->topic, reader_qos,
      impl_->listener.get(), mask);
  if (impl_->reader == nullptr) {
    impl_->participant->release_topic(impl_->topic);
    middleware_error("failed to create a data reader on '" + dds_topic_name + "' (QoS refused?)");
  }
}

DdsReader::~DdsReader()
{
  // Detaching the listener first stops further callbacks to it while the reader is deleted.
  impl_->reader->set_listener(nullptr);
  impl_->participant->subscriber()->delete_datareader(impl_->reader);
  impl_->participant->release_topic(impl_->topic);
}

bool DdsReader::has_data() const {return impl_->reader->get_unread_count() > 0;}

bool DdsReader::take(void * message, rmw_message_info_t * info, rmw_request_id_t * sample_id,
  rmw_request_id_t * related_id)
{
  for (;;) {
    dds::SampleInfo sample_info;
    // Returns false when no sample is left, leaving the output arguments unchanged.
    if (impl_->reader->take_next_sample(message, &sample_info) != ReturnCode_t::RETCODE_OK) {
      return false;
    }
    // Keeps taking until a sample with valid data arrives, so callers see only real messages.
    if (!sample_info.valid_data) {
      continue;  // a disposal or unregistration carries no message
    }
    if (info != nullptr) {
      *info = rmw_message_info_t{};
      info->source_timestamp = sample_info.source_timestamp.to_ns();
      info->received_timestamp = sample_info.reception_timestamp.to_ns();
      info->publisher_gid.implementation_identifier = "rmw_fastrtps_cpp";
      // The whole writer GUID is copied as the publisher gid.
      std::memcpy(info->publisher_gid.data, &sample_info.sample_identity.writer_guid(),
        sizeof(rtps::GUID_t));
    }
    if (sample_id != nullptr) {
      guid_to_bytes(sample_info.sample_identity.writer_guid(), sample_id->writer_guid);
      sample_id->sequence_number = to_int64(sample_info.sample_identity.sequence_number());
    }
    if (related_id != nullptr) {
      // For a sample with no related identity, this copies whatever Fast DDS reports for that
      // field.
      guid_to_bytes(sample_info.related_sample_identity.writer_guid(), related_id->writer_guid);
      related_id->sequence_number = to_int64(sample_info.related_sample_identity.sequence_number());
    }
    return true;
  }
}

size_t DdsReader::matched_count() const
{
  dds::SubscriptionMatchedStatus status;
  impl_->reader->get_subscription_matched_status(status);
  return static_cast<size_t>(status.current_count);
}

rmw_qos_profile_t DdsReader::actual_qos() const {return to_rmw_qos(impl_->reader->get_qos());}

void DdsReader::guid(int8_t out[16]) const {guid_to_bytes(impl_->reader->guid(), out);}

}  // namespace detail
}  // namespace rclcpp
