// CDR (classic, with the 4-byte encapsulation header) of any generated message, driven by its C++ introspection
// type support: the wire form rmw_fastrtps gives ROS messages.
#ifndef RCLCPP_SRC__MEMBER_CDR_HPP_
#define RCLCPP_SRC__MEMBER_CDR_HPP_

#include <cstddef>
#include <cstdint>

#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

namespace rclcpp
{
namespace detail
{
namespace cdr
{

using rosidl_typesupport_introspection_cpp::MessageMembers;

constexpr size_t kEncapsulationSize = 4;

// Bytes of the message's wire form, header included.
size_t serialized_size(const MessageMembers * members, const void * message);

// Writes the wire form (little endian) into `out`, which holds serialized_size bytes. Throws std::runtime_error for
// a string or sequence longer than its bound.
void serialize(const MessageMembers * members, const void * message, uint8_t * out, size_t size);

// Reads a wire form of either byte order into a constructed message. Throws std::runtime_error for input that is
// not a complete, valid sample (never reads past `size`).
void deserialize(const MessageMembers * members, const uint8_t * data, size_t size, void * message);

// The largest wire form, header included; `bounded` false when a string or sequence has no bound (then the
// result counts only the bounded part).
size_t max_serialized_size(const MessageMembers * members, bool & bounded);

}  // namespace cdr
}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__MEMBER_CDR_HPP_
