/*
 * Declares a C++ handle for one serialized message held in an rcutils uint8 array. It offers copy
 * and move operations, construction from a raw rcl array, separate size and capacity, reserve, and
 * release_rcl_serialized_message to hand the raw array out.
 */
#ifndef RCLCPP__SERIALIZED_MESSAGE_HPP_
#define RCLCPP__SERIALIZED_MESSAGE_HPP_

#include <cstddef>

#include "rcutils/types/uint8_array.h"

namespace rclcpp
{

using rcl_serialized_message_t = rcutils_uint8_array_t;

// A message in its wire form: CDR with the 4-byte encapsulation header, as the middleware sends it.
class SerializedMessage
{
public:
  SerializedMessage();
  explicit SerializedMessage(size_t initial_capacity);
  SerializedMessage(const SerializedMessage & other);
  explicit SerializedMessage(const rcl_serialized_message_t & other);
  SerializedMessage(SerializedMessage && other);
  SerializedMessage & operator=(const SerializedMessage & other);
  SerializedMessage & operator=(SerializedMessage && other);
  virtual ~SerializedMessage();

  rcl_serialized_message_t & get_rcl_serialized_message();
  const rcl_serialized_message_t & get_rcl_serialized_message() const;
  size_t size() const;
  size_t capacity() const;
  void reserve(size_t capacity);
  rcl_serialized_message_t release_rcl_serialized_message();

private:
  // The only state; get_rcl_serialized_message gives direct access to it.
  rcl_serialized_message_t serialized_message_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERIALIZED_MESSAGE_HPP_
