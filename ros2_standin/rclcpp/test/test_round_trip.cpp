// Every type of the project's interface packages survives the wire form: each field filled with a value of its
// own (through the introspection data), serialised, read back and compared, and the bytes are stable.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/serialization.hpp"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "round_trip_types.hpp"

namespace
{

namespace ts = rosidl_typesupport_introspection_cpp;

// Fills every field with values derived from a running counter, so that fields cannot be swapped unnoticed.
class Filler
{
public:
  // Fields are reached through their offsets into raw storage; fixed arrays keep their size,
  // unbounded sequences get 2 or 3 elements, and bounded ones at most 2.
  void Fill(const ts::MessageMembers * members, void * message)
  {
    for (uint32_t i = 0; i < members->member_count_; ++i) {
      const ts::MessageMember & m = members->members_[i];
      void * field = static_cast<uint8_t *>(message) + m.offset_;
      if (!m.is_array_) {
        FillOne(m, field);
        continue;
      }
      size_t count = m.array_size_;
      if (m.array_size_ == 0 || m.is_upper_bound_) {
        // For a bounded sequence with bound 1, min gives 1, so the bound is kept; for an unbounded
        // one with next_ at 4, the length is 2 + 0 = 2.
        count = m.is_upper_bound_ ? std::min<size_t>(m.array_size_, 2) : 2 + next_ % 2;
        m.resize_function(field, count);
      }
      for (size_t k = 0; k < count; ++k) {
        // Where get_function is null, elements are set through assign_function with a bool, so
        // that branch assumes a boolean member.
        if (m.get_function != nullptr) {
          FillOne(m, m.get_function(field, k));
        } else {
          bool b = (next_++ % 2) == 0;
          m.assign_function(field, k, &b);
        }
      }
    }
  }

private:
  void FillOne(const ts::MessageMember & m, void * out)
  {
    // Pre-increment makes the first value 1, and each field and element takes a new one.
    uint64_t v = ++next_;
    switch (m.type_id_) {
      case ts::ROS_TYPE_BOOLEAN: *static_cast<bool *>(out) = v % 2 == 0; break;
      case ts::ROS_TYPE_OCTET: case ts::ROS_TYPE_UINT8: case ts::ROS_TYPE_INT8: case ts::ROS_TYPE_CHAR:
        *static_cast<uint8_t *>(out) = static_cast<uint8_t>(v);
        break;
      case ts::ROS_TYPE_UINT16: case ts::ROS_TYPE_INT16: *static_cast<uint16_t *>(out) = static_cast<uint16_t>(v);
        break;
      case ts::ROS_TYPE_UINT32: case ts::ROS_TYPE_INT32: *static_cast<uint32_t *>(out) = static_cast<uint32_t>(v);
        break;
      // Multiplying by 0x100000001 puts v into both 32-bit halves; v = 3 gives 0x0000000300000003.
      case ts::ROS_TYPE_UINT64: case ts::ROS_TYPE_INT64: *static_cast<uint64_t *>(out) = v * 0x100000001ULL; break;
      // 0.25 and 0.125 are exact in binary, so the values compare exactly after the round trip.
      case ts::ROS_TYPE_FLOAT: *static_cast<float *>(out) = static_cast<float>(v) + 0.25f; break;
      case ts::ROS_TYPE_DOUBLE: *static_cast<double *>(out) = static_cast<double>(v) + 0.125; break;
      case ts::ROS_TYPE_WCHAR: *static_cast<char16_t *>(out) = static_cast<char16_t>(v); break;
      case ts::ROS_TYPE_STRING: {
          std::string s = "s" + std::to_string(v);
          // Bounded strings are cut to their bound; "s12" with a bound of 2 becomes "s1".
          if (m.string_upper_bound_ != 0) {
            s.resize(std::min<size_t>(s.size(), m.string_upper_bound_));
          }
          *static_cast<std::string *>(out) = s;
          break;
        }
      case ts::ROS_TYPE_WSTRING: static_cast<std::u16string *>(out)->assign(1, static_cast<char16_t>(v)); break;
      case ts::ROS_TYPE_MESSAGE:
        // Nested messages recurse with the same counter, so their values differ from the outer
        // ones too.
        Fill(static_cast<const ts::MessageMembers *>(m.members_->data), out);
        break;
      default: FAIL() << "field type " << int(m.type_id_);
    }
  }

  uint64_t next_ = 0;
};

// Compares the deserialised copy with the original by value, then serialises the copy again and
// checks that the bytes match.
template<typename MessageT>
void RoundTrip(const char * name)
{
  SCOPED_TRACE(name);
  auto * members = static_cast<const ts::MessageMembers *>(
    ts::get_message_type_support_handle<MessageT>()->data);
  MessageT original;
  Filler().Fill(members, &original);
  rclcpp::Serialization<MessageT> serialization;
  rclcpp::SerializedMessage wire;
  serialization.serialize_message(&original, &wire);
  MessageT copy;
  serialization.deserialize_message(&wire, &copy);
  EXPECT_TRUE(copy == original);
  rclcpp::SerializedMessage again;
  serialization.serialize_message(&copy, &again);
  ASSERT_EQ(again.size(), wire.size());
  EXPECT_EQ(std::memcmp(again.get_rcl_serialized_message().buffer, wire.get_rcl_serialized_message().buffer,
    wire.size()), 0);
  // Fails if the filled message still equals a default one.
  EXPECT_FALSE(MessageT() == original);  // the filler reached the fields
}

TEST(InterfaceRoundTrip, EveryTypeOfTheProjectPackages)
{
  int types = 0;
// ROUND_TRIP_TYPES applies this macro to each listed type and counts them; more than 20 must run.
#define ROUND_TRIP_ONE(T) RoundTrip<T>(#T); ++types;
  ROUND_TRIP_TYPES(ROUND_TRIP_ONE)
#undef ROUND_TRIP_ONE
  EXPECT_GT(types, 20);
}

}  // namespace
