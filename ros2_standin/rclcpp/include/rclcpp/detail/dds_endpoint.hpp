// The stand-in's middleware: DDS data writers and readers over the context's Fast DDS participant, mapped as
// rmw_fastrtps maps ROS topics ("rt/" + name, type "<pkg>::msg::dds_::<Type>_", CDR through the introspection
// type support, the QoS one to one). No Fast DDS type appears here.
#ifndef RCLCPP__DETAIL__DDS_ENDPOINT_HPP_
#define RCLCPP__DETAIL__DDS_ENDPOINT_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "rmw/types.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"

namespace rclcpp
{
class Context;

namespace detail
{

using MessageMembers = rosidl_typesupport_introspection_cpp::MessageMembers;
using ServiceMembers = rosidl_typesupport_introspection_cpp::ServiceMembers;

// The introspection description behind a type support handle; throws std::runtime_error for handles of another
// type support.
const MessageMembers * message_members(const rosidl_message_type_support_t * type_support);
const ServiceMembers * service_members(const rosidl_service_type_support_t * type_support);

// "<namespace>::dds_::<Name>_", the DDS type name of a ROS type.
std::string dds_type_name(const MessageMembers * members);

// How topic writers publish, from RMW_FASTRTPS_PUBLICATION_MODE as Humble's rmw_fastrtps reads it when it makes
// a context's participant: unset, empty or "ASYNCHRONOUS" -> asynchronous (a middleware thread sends; publish()
// does not block on the network), "SYNCHRONOUS" -> sent from publish(), "AUTO" -> Fast DDS's own default
// (synchronous); any other value -> a warning and asynchronous.
enum class PublicationMode { Asynchronous, Synchronous, Auto };
PublicationMode publication_mode_from(const char * value);

class DdsWriter
{
public:
  // Topic writers publish in the participant's publication mode; service request and reply writers
  // (`service_endpoint`) always asynchronously, as in rmw_fastrtps.
  // Throws rclcpp::exceptions::RCLError when the middleware refuses the topic or the QoS.
  DdsWriter(Context & context, const std::string & dds_topic_name, const MessageMembers * members,
    const rmw_qos_profile_t & qos, const std::string & logger_name, bool service_endpoint = false);
  ~DdsWriter();

  // Whether samples leave through the middleware's sending thread.
  bool asynchronous() const;

  // Writes one sample; with `related` set it carries that request identity (service replies and requests).
  // `written` receives the identity of the sample written. False when the middleware refused it.
  bool write(const void * message, const rmw_request_id_t * related = nullptr,
    rmw_request_id_t * written = nullptr);
  // Waits until this writer delivers to the reader with the given GUID (request-id layout); false on time-out.
  bool wait_for_reader(const int8_t reader_guid[16], std::chrono::nanoseconds timeout);
  size_t matched_count() const;
  rmw_qos_profile_t actual_qos() const;
  // The GUID of this writer, in the request-id layout.
  void guid(int8_t out[16]) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class DdsReader
{
public:
  DdsReader(Context & context, const std::string & dds_topic_name, const MessageMembers * members,
    const rmw_qos_profile_t & qos, const std::string & logger_name);
  ~DdsReader();

  bool has_data() const;
  // Takes the next valid sample into `message` (a constructed object of the reader's type); false when none.
  bool take(void * message, rmw_message_info_t * info = nullptr, rmw_request_id_t * sample_id = nullptr,
    rmw_request_id_t * related_id = nullptr);
  size_t matched_count() const;
  rmw_qos_profile_t actual_qos() const;
  void guid(int8_t out[16]) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__DDS_ENDPOINT_HPP_
