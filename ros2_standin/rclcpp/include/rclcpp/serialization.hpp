#ifndef RCLCPP__SERIALIZATION_HPP_
#define RCLCPP__SERIALIZATION_HPP_

#include <stdexcept>

#include "rclcpp/detail/dds_endpoint.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

namespace rclcpp
{

// Converts messages of any generated type to and from their wire form (CDR with encapsulation header) through
// the introspection type support, as the middleware does when it sends them.
class SerializationBase
{
public:
  explicit SerializationBase(const rosidl_message_type_support_t * type_support);
  virtual ~SerializationBase() = default;

  void serialize_message(const void * ros_message, SerializedMessage * serialized_message) const;
  // Throws std::runtime_error for bytes that are not a valid sample of the type.
  void deserialize_message(const SerializedMessage * serialized_message, void * ros_message) const;

private:
  const detail::MessageMembers * members_;
};

template<typename MessageT>
class Serialization : public SerializationBase
{
public:
  Serialization()
  : SerializationBase(rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>())
  {}
};

}  // namespace rclcpp

#endif  // RCLCPP__SERIALIZATION_HPP_
