// Publishers, subscriptions, services and clients over the middleware endpoints.
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "rclcpp/client.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

namespace
{

// Builds the logger name from the node's namespace and name: the namespace's first character is
// dropped and each remaining '/' becomes '.', so namespace "/a/b" and name "n" give "a.b.n", while
// namespace "/" leaves nothing and gives just "n". The namespace must be non-empty, since
// substr(1) throws on an empty string.
std::string logger_name_of(rclcpp::node_interfaces::NodeBaseInterface * node_base)
{
  std::string ns = node_base->get_namespace();
  std::string name;
  for (char c : ns.substr(1)) {
    name += c == '/' ? '.' : c;
  }
  return name.empty() ? node_base->get_name() : name + "." + node_base->get_name();
}

// The middleware's topic name: "rt/" + the name without its leading '/', unless the QoS asks to avoid the ROS
// conventions.
std::string dds_topic(const std::string & prefix, const std::string & resolved, const std::string & suffix,
  const rmw_qos_profile_t & qos)
{
  // Under avoid_ros_namespace_conventions the resolved name is used whole, leading '/' included,
  // and the prefix is dropped; otherwise "/add" with prefix "rq/" and suffix "Request" becomes
  // "rq/addRequest".
  if (qos.avoid_ros_namespace_conventions) {
    return resolved + suffix;
  }
  return prefix + resolved.substr(1) + suffix;
}

}  // namespace

// ---- PublisherBase ----

PublisherBase::PublisherBase(rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
  const rosidl_message_type_support_t & type_support, const rclcpp::QoS & qos)
: context_(node_base->get_context()),
  topic_name_(node_base->resolve_topic_or_service_name(topic, false))
{
  const auto & profile = qos.get_rmw_qos_profile();
  // The writer is created on this node's context and keeps the profile as requested; the accessors
  // below report what the writer actually obtained.
  writer_ = std::make_unique<detail::DdsWriter>(*context_, dds_topic("rt/", topic_name_, "", profile),
      detail::message_members(&type_support), profile, logger_name_of(node_base));
}

PublisherBase::~PublisherBase() = default;

const char * PublisherBase::get_topic_name() const {return topic_name_.c_str();}
// The queue size is the history depth the writer actually obtained, which may differ from the
// requested one.
size_t PublisherBase::get_queue_size() const {return writer_->actual_qos().depth;}
size_t PublisherBase::get_subscription_count() const {return writer_->matched_count();}
// Always zero, as nothing here delivers messages inside the process.
size_t PublisherBase::get_intra_process_subscription_count() const {return 0;}

rclcpp::QoS PublisherBase::get_actual_qos() const
{
  auto profile = writer_->actual_qos();
  // The QoS is rebuilt from the profile in effect, so its history kind and depth come from the
  // writer and not from the constructor's argument.
  return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
}

// Reports success without asking the middleware anything.
bool PublisherBase::assert_liveliness() const {return true;}

void PublisherBase::publish_type_erased(const void * message)
{
  if (!context_->is_valid()) {
    return;  // publishing after shutdown is silently ignored, as in ROS 2
  }
  // A refused write is an error only while the context is valid; after shutdown the message is
  // dropped before this point.
  if (!writer_->write(message)) {
    throw rclcpp::exceptions::RCLError(1, "the middleware refused the message", "failed to publish message");
  }
}

// ---- SubscriptionBase ----

namespace
{
// Carries the message together with its info, so one type-erased pointer from take_data holds
// everything execute needs.
struct TakenMessage
{
  std::shared_ptr<void> message;
  rclcpp::MessageInfo info;
};
}  // namespace

SubscriptionBase::SubscriptionBase(rclcpp::node_interfaces::NodeBaseInterface * node_base,
  const rosidl_message_type_support_t & type_support, const std::string & topic_name, const rclcpp::QoS & qos)
: topic_name_(node_base->resolve_topic_or_service_name(topic_name, false))
{
  const auto & profile = qos.get_rmw_qos_profile();
  reader_ = std::make_unique<detail::DdsReader>(*node_base->get_context(),
      dds_topic("rt/", topic_name_, "", profile), detail::message_members(&type_support), profile,
      logger_name_of(node_base));
}

SubscriptionBase::~SubscriptionBase() = default;

const char * SubscriptionBase::get_topic_name() const {return topic_name_.c_str();}
size_t SubscriptionBase::get_publisher_count() const {return reader_->matched_count();}

rclcpp::QoS SubscriptionBase::get_actual_qos() const
{
  auto profile = reader_->actual_qos();
  return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
}

bool SubscriptionBase::take_type_erased(void * message_out, rclcpp::MessageInfo & message_info_out)
{
  // The reader fills the middleware message info of message_info_out in place.
  return reader_->take(message_out, &message_info_out.get_rmw_message_info());
}

bool SubscriptionBase::is_ready() {return reader_->has_data();}

std::shared_ptr<void> SubscriptionBase::take_data()
{
  auto taken = std::make_shared<TakenMessage>();
  // A fresh message is made for each take so an earlier taken message handed to execute is never
  // overwritten.
  taken->message = create_message();
  if (!take_type_erased(taken->message.get(), taken->info)) {
    // Returning nullptr tells the caller that nothing was available and execute must not run.
    return nullptr;
  }
  return taken;
}

void SubscriptionBase::execute(std::shared_ptr<void> & data)
{
  // The cast is unchecked: data must be exactly what this class's take_data returned.
  auto taken = std::static_pointer_cast<TakenMessage>(data);
  handle_message(taken->message, taken->info);
}

// ---- ServiceBase ----

namespace
{
struct TakenRequest
{
  std::shared_ptr<rmw_request_id_t> header;
  std::shared_ptr<void> request;
};

// A guid of sixteen zero bytes counts as unknown; a request whose related identity is unknown
// keeps the sample's own writer guid as its address.
bool guid_is_unknown(const int8_t guid[16])
{
  for (int i = 0; i < 16; ++i) {
    if (guid[i] != 0) {
      return false;
    }
  }
  return true;
}
}  // namespace

ServiceBase::ServiceBase(rclcpp::node_interfaces::NodeBaseInterface * node_base,
  const std::string & service_name, const rosidl_service_type_support_t & type_support,
  const rmw_qos_profile_t & qos_profile)
: logger_(rclcpp::get_logger(logger_name_of(node_base))),
  service_name_(node_base->resolve_topic_or_service_name(service_name, true))
{
  const detail::ServiceMembers * members = detail::service_members(&type_support);
  auto & context = *node_base->get_context();
  // The service reads requests on "rq/<name>Request" and writes replies on "rr/<name>Reply"; the
  // client below opens the same two topics in the opposite directions, so the two sides match.
  request_reader_ = std::make_unique<detail::DdsReader>(context,
      dds_topic("rq/", service_name_, "Request", qos_profile), members->request_members_, qos_profile,
      logger_name_of(node_base));
  reply_writer_ = std::make_unique<detail::DdsWriter>(context,
      dds_topic("rr/", service_name_, "Reply", qos_profile), members->response_members_, qos_profile,
      logger_name_of(node_base), true);
}

ServiceBase::~ServiceBase() = default;

const char * ServiceBase::get_service_name() {return service_name_.c_str();}

std::shared_ptr<rmw_request_id_t> ServiceBase::create_request_header()
{
  return std::make_shared<rmw_request_id_t>();
}

bool ServiceBase::take_type_erased_request(void * request_out, rmw_request_id_t & request_id_out)
{
  rmw_request_id_t sample_id{};
  rmw_request_id_t related_id{};
  if (!request_reader_->take(request_out, nullptr, &sample_id, &related_id)) {
    return false;
  }
  // The client names the reader that waits for the reply in the related identity; the reply is addressed to it.
  request_id_out = sample_id;
  // Only the guid is replaced; the sequence number stays the sample's own, which identifies the
  // request to its client.
  if (!guid_is_unknown(related_id.writer_guid)) {
    std::memcpy(request_id_out.writer_guid, related_id.writer_guid, 16);
  }
  return true;
}

bool ServiceBase::is_ready() {return request_reader_->has_data();}

std::shared_ptr<void> ServiceBase::take_data()
{
  auto taken = std::make_shared<TakenRequest>();
  // Header and request are allocated before the take, because take_type_erased_request writes into
  // both.
  taken->header = create_request_header();
  taken->request = create_request();
  if (!take_type_erased_request(taken->request.get(), *taken->header)) {
    return nullptr;
  }
  return taken;
}

void ServiceBase::execute(std::shared_ptr<void> & data)
{
  auto taken = std::static_pointer_cast<TakenRequest>(data);
  // As with subscriptions, data must come from this class's take_data, since the cast is not
  // checked.
  handle_request(taken->header, taken->request);
}

void ServiceBase::send_response_type_erased(const rmw_request_id_t & request_id, const void * response)
{
  // As rmw_fastrtps: a reply to a client that named its reply reader waits up to 100 ms for the reply writer to
  // match that reader (a client can ask as soon as it has found the service, before the service has found it);
  // then it is given up with a warning, as rclcpp does with the middleware's time-out.
  const bool names_reader = (static_cast<uint8_t>(request_id.writer_guid[15]) & 0x04) != 0;  // entity kind
  // When the entity-kind bit is clear the address is the client's writer, so no wait is made and
  // the reply is written at once.
  if (names_reader && !reply_writer_->wait_for_reader(request_id.writer_guid, std::chrono::milliseconds(100))) {
    RCLCPP_WARN(logger_.get_child("rclcpp"), "failed to send response to %s (timeout): client will not receive response",
      service_name_.c_str());
    return;
  }
  // Passing the request identity lets the reply carry the related identity that clients filter on
  // in take_data.
  if (!reply_writer_->write(response, &request_id)) {
    RCLCPP_ERROR(logger_, "failed to send response to %s", service_name_.c_str());
  }
}

// ---- ClientBase ----

namespace
{
struct TakenResponse
{
  std::shared_ptr<rmw_request_id_t> header;
  std::shared_ptr<void> response;
};
}  // namespace

ClientBase::ClientBase(rclcpp::node_interfaces::NodeBaseInterface * node_base,
  const std::string & service_name, const rosidl_service_type_support_t & type_support,
  const rmw_qos_profile_t & qos_profile)
: context_(node_base->get_context()),
  service_name_(node_base->resolve_topic_or_service_name(service_name, true))
{
  const detail::ServiceMembers * members = detail::service_members(&type_support);
  request_writer_ = std::make_unique<detail::DdsWriter>(*context_,
      dds_topic("rq/", service_name_, "Request", qos_profile), members->request_members_, qos_profile,
      logger_name_of(node_base), true);
  reply_reader_ = std::make_unique<detail::DdsReader>(*context_,
      dds_topic("rr/", service_name_, "Reply", qos_profile), members->response_members_, qos_profile,
      logger_name_of(node_base));
  // The guids of the client's own reader and writer are kept: the reader's goes out with every
  // request, and both are used to recognise replies meant for this client.
  reply_reader_->guid(reply_reader_guid_);
  request_writer_->guid(request_writer_guid_);
}

ClientBase::~ClientBase() = default;

const char * ClientBase::get_service_name() const {return service_name_.c_str();}

bool ClientBase::service_is_ready() const
{
  // Ready only when the request writer and the reply reader have each matched at least one peer,
  // so that a request can be delivered and its reply received.
  return request_writer_->matched_count() > 0 && reply_reader_->matched_count() > 0;
}

bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
{
  // A negative timeout never expires and waits until the service appears or the context becomes
  // invalid.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!service_is_ready()) {
    if (!context_->is_valid()) {
      return false;
    }
    if (timeout >= std::chrono::nanoseconds::zero() && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Polls every 10 ms; a 50 ms timeout therefore checks readiness about five times before
    // returning false.
    context_->sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int64_t ClientBase::send_request_type_erased(const void * request)
{
  rmw_request_id_t related{};
  // The related identity names the reply reader, which the service turns into the reply's address;
  // its sequence number is left at 0.
  std::memcpy(related.writer_guid, reply_reader_guid_, 16);
  related.sequence_number = 0;
  rmw_request_id_t written{};
  if (!request_writer_->write(request, &related, &written)) {
    throw rclcpp::exceptions::RCLError(1, "the middleware refused the request", "failed to send request");
  }
  // The returned number is the sequence number the writer gave this request, which the service
  // echoes in its reply.
  return written.sequence_number;
}

bool ClientBase::is_ready() {return reply_reader_->has_data();}

std::shared_ptr<void> ClientBase::take_data()
{
  // Replies addressed to other clients are taken and dropped, and the loop moves on to the next
  // sample; it ends with nullptr once the reader has nothing left.
  for (;;) {
    auto taken = std::make_shared<TakenResponse>();
    taken->header = std::make_shared<rmw_request_id_t>();
    taken->response = create_response();
    rmw_request_id_t related{};
    if (!reply_reader_->take(taken->response.get(), nullptr, nullptr, &related)) {
      return nullptr;
    }
    // Replies of the service go to every client; keep those addressed to this one.
    if (std::memcmp(related.writer_guid, reply_reader_guid_, 16) == 0 ||
      std::memcmp(related.writer_guid, request_writer_guid_, 16) == 0)
    {
      *taken->header = related;
      return taken;
    }
  }
}

void ClientBase::execute(std::shared_ptr<void> & data)
{
  auto taken = std::static_pointer_cast<TakenResponse>(data);
  // The header passed on holds the reply's related identity, whose sequence number is the one
  // send_request_type_erased returned.
  handle_response(taken->header, taken->response);
}

}  // namespace rclcpp
