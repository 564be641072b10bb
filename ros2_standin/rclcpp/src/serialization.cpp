/*
 * Converts ROS messages to and from CDR bytes held in an owned rcutils byte array.
 * SerializationBase resolves the message's member layout once at construction and reuses it for
 * every size, serialize and deserialize call. SerializedMessage owns the buffer and moves, copies,
 * grows or releases it; a zero-initialized array means it owns nothing.
 */
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "member_cdr.hpp"
#include "rclcpp/serialization.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rcutils/allocator.h"

namespace rclcpp
{

SerializationBase::SerializationBase(const rosidl_message_type_support_t * type_support)
: members_(detail::message_members(type_support)) {}

void SerializationBase::serialize_message(const void * ros_message, SerializedMessage * serialized_message) const
{
  // The exact size is computed and reserved first, so serialize writes into a buffer of at least
  // size bytes; buffer_length is set only afterwards.
  size_t size = detail::cdr::serialized_size(members_, ros_message);
  serialized_message->reserve(size);
  auto & raw = serialized_message->get_rcl_serialized_message();
  detail::cdr::serialize(members_, ros_message, raw.buffer, size);
  raw.buffer_length = size;
}

void SerializationBase::deserialize_message(const SerializedMessage * serialized_message,
  void * ros_message) const
{
  const auto & raw = serialized_message->get_rcl_serialized_message();
  // Reads only buffer_length bytes, not the whole capacity.
  detail::cdr::deserialize(members_, raw.buffer, raw.buffer_length, ros_message);
}

// ---- SerializedMessage ----

SerializedMessage::SerializedMessage() : SerializedMessage(0) {}

SerializedMessage::SerializedMessage(size_t initial_capacity)
: serialized_message_(rcutils_get_zero_initialized_uint8_array())
{
  rcutils_allocator_t allocator = rcutils_get_default_allocator();
  // A failed allocation surfaces as std::bad_alloc, so no half-built object escapes.
  if (rcutils_uint8_array_init(&serialized_message_, initial_capacity, &allocator) != RCUTILS_RET_OK)
  {
    throw std::bad_alloc();
  }
}

SerializedMessage::SerializedMessage(const SerializedMessage & other)
: SerializedMessage(other.serialized_message_) {}

// The copy gets the source's full capacity, but only its first buffer_length bytes are copied. The
// memcpy is skipped for an empty message, so a null source buffer is never read.
SerializedMessage::SerializedMessage(const rcl_serialized_message_t & other)
: SerializedMessage(other.buffer_capacity)
{
  if (other.buffer_length > 0) {
    std::memcpy(serialized_message_.buffer, other.buffer, other.buffer_length);
  }
  serialized_message_.buffer_length = other.buffer_length;
}

SerializedMessage::SerializedMessage(SerializedMessage && other)
: serialized_message_(std::exchange(other.serialized_message_, rcutils_get_zero_initialized_uint8_array()))
{}

SerializedMessage & SerializedMessage::operator=(const SerializedMessage & other)
{
  if (this != &other) {
    // Copy-and-swap: the old buffer ends up in copy and is released by its destructor.
    SerializedMessage copy(other);
    std::swap(serialized_message_, copy.serialized_message_);
  }
  return *this;
}

SerializedMessage & SerializedMessage::operator=(SerializedMessage && other)
{
  // Swaps rather than frees, so the old buffer is released when other is destroyed.
  std::swap(serialized_message_, other.serialized_message_);
  return *this;
}

SerializedMessage::~SerializedMessage()
{
  if (serialized_message_.buffer != nullptr) {
    rcutils_ret_t ret = rcutils_uint8_array_fini(&serialized_message_);
    (void)ret;
  }
}

rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message() {return serialized_message_;}
const rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message() const
{
  return serialized_message_;
}
size_t SerializedMessage::size() const {return serialized_message_.buffer_length;}
size_t SerializedMessage::capacity() const {return serialized_message_.buffer_capacity;}

void SerializedMessage::reserve(size_t capacity)
{
  // A moved-from or released message has a zeroed allocator, so the default one is restored before
  // resizing. The buffer only ever grows here.
  if (serialized_message_.allocator.allocate == nullptr) {
    serialized_message_.allocator = rcutils_get_default_allocator();
  }
  if (capacity > serialized_message_.buffer_capacity &&
    rcutils_uint8_array_resize(&serialized_message_, capacity) != RCUTILS_RET_OK)
  {
    throw std::bad_alloc();
  }
}

rcl_serialized_message_t SerializedMessage::release_rcl_serialized_message()
{
  // Ownership passes to the caller, who must finalize the array; this object is left owning
  // nothing.
  return std::exchange(serialized_message_, rcutils_get_zero_initialized_uint8_array());
}

}  // namespace rclcpp
