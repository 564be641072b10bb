// Reads the generated introspection data of an interface type back as the lines of an interface file
// ("float64[3] tool_com_m", "std_msgs/Header header"), and checks that a freshly constructed instance holds
// zero, false, empty strings and empty sequences in every field of this package's own types.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_type_support_decl.hpp"

namespace interface_check
{

using rosidl_typesupport_introspection_cpp::MessageMember;
using rosidl_typesupport_introspection_cpp::MessageMembers;

inline const MessageMembers * members_of(const rosidl_message_type_support_t * ts)
{
  return static_cast<const MessageMembers *>(ts->data);
}

inline std::string package_of(const MessageMembers * m)
{
  const std::string ns = m->message_namespace_;
  return ns.substr(0, ns.find("::"));
}

// Name and size in bytes of a primitive field type; size 0 for strings and nested messages.
inline std::string primitive_name(uint8_t type_id, size_t * size)
{
  namespace ft = rosidl_typesupport_introspection_cpp;
  switch (type_id) {
    case ft::ROS_TYPE_FLOAT: *size = 4; return "float32";
    case ft::ROS_TYPE_DOUBLE: *size = 8; return "float64";
    case ft::ROS_TYPE_BOOLEAN: *size = 1; return "bool";
    case ft::ROS_TYPE_OCTET: *size = 1; return "byte";
    case ft::ROS_TYPE_UINT8: *size = 1; return "uint8";
    case ft::ROS_TYPE_INT8: *size = 1; return "int8";
    case ft::ROS_TYPE_UINT16: *size = 2; return "uint16";
    case ft::ROS_TYPE_INT16: *size = 2; return "int16";
    case ft::ROS_TYPE_UINT32: *size = 4; return "uint32";
    case ft::ROS_TYPE_INT32: *size = 4; return "int32";
    case ft::ROS_TYPE_UINT64: *size = 8; return "uint64";
    case ft::ROS_TYPE_INT64: *size = 8; return "int64";
    case ft::ROS_TYPE_STRING: *size = 0; return "string";
    default: *size = 0; return "type" + std::to_string(type_id);
  }
}

// The field as a line of an interface file; nested types of `own_package` without the package prefix.
inline std::string describe(const MessageMember & f, const std::string & own_package)
{
  std::string type;
  if (f.type_id_ == rosidl_typesupport_introspection_cpp::ROS_TYPE_MESSAGE) {
    const MessageMembers * nested = members_of(f.members_);
    const std::string pkg = package_of(nested);
    type = (pkg == own_package ? "" : pkg + "/") + nested->message_name_;
  } else {
    size_t size = 0;
    type = primitive_name(f.type_id_, &size);
    if (f.type_id_ == rosidl_typesupport_introspection_cpp::ROS_TYPE_STRING && f.string_upper_bound_ != 0) {
      type += "<=" + std::to_string(f.string_upper_bound_);
    }
  }
  if (f.is_array_) {
    if (f.array_size_ == 0) {
      type += "[]";
    } else if (f.is_upper_bound_) {
      type += "[<=" + std::to_string(f.array_size_) + "]";
    } else {
      type += "[" + std::to_string(f.array_size_) + "]";
    }
  }
  return type + " " + f.name_;
}

inline std::vector<std::string> describe(const MessageMembers * m)
{
  std::vector<std::string> lines;
  const std::string own = package_of(m);
  for (uint32_t i = 0; i < m->member_count_; ++i) {
    lines.push_back(describe(m->members_[i], own));
  }
  return lines;
}

inline bool all_zero(const void * p, size_t n)
{
  const auto * b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) {return false;}
  }
  return true;
}

// Adds a failure for every field of a type of `own_package` that does not hold its zero value; nested types of
// other packages keep their own defaults (a quaternion's w is 1) and are not looked into.
inline void expect_zero(const MessageMembers * m, const void * msg, const std::string & own_package,
  const std::string & path)
{
  if (package_of(m) != own_package) {
    return;
  }
  const auto * base = static_cast<const unsigned char *>(msg);
  for (uint32_t i = 0; i < m->member_count_; ++i) {
    const MessageMember & f = m->members_[i];
    const void * field = base + f.offset_;
    const std::string where = path + f.name_;
    if (f.is_array_ && (f.array_size_ == 0 || f.is_upper_bound_)) {
      EXPECT_EQ(f.size_function(field), 0u) << where << " is not an empty sequence";
      continue;
    }
    const size_t count = f.is_array_ ? f.array_size_ : 1;
    for (size_t k = 0; k < count; ++k) {
      const void * item = f.is_array_ ? f.get_const_function(field, k) : field;
      const std::string at = f.is_array_ ? where + "[" + std::to_string(k) + "]" : where;
      if (f.type_id_ == rosidl_typesupport_introspection_cpp::ROS_TYPE_MESSAGE) {
        expect_zero(members_of(f.members_), item, own_package, at + ".");
      } else if (f.type_id_ == rosidl_typesupport_introspection_cpp::ROS_TYPE_STRING) {
        EXPECT_TRUE(static_cast<const std::string *>(item)->empty()) << at << " is not empty";
      } else {
        size_t size = 0;
        primitive_name(f.type_id_, &size);
        ASSERT_NE(size, 0u) << at << " has an unexpected type id " << int(f.type_id_);
        EXPECT_TRUE(all_zero(item, size)) << at << " is not zero";
      }
    }
  }
}

// Checks the fields of T against `expected` (lines of an interface file, in declaration order), that the
// introspection data names T, and that a default-constructed T holds zeros.
template<class T>
void expect_fields(const std::string & ns, const std::string & name, const std::vector<std::string> & expected)
{
  SCOPED_TRACE(ns + "::" + name);
  const rosidl_message_type_support_t * ts =
    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<T>();
  ASSERT_NE(ts, nullptr);
  const MessageMembers * m = members_of(ts);
  EXPECT_EQ(std::string(m->message_namespace_), ns);
  EXPECT_EQ(std::string(m->message_name_), name);
  EXPECT_EQ(m->size_of_, sizeof(T));
  EXPECT_EQ(describe(m), expected);
  const T msg;
  expect_zero(m, &msg, package_of(m), "");
  EXPECT_TRUE(msg == T()) << "two default-constructed values differ";
}

// Checks that the service S is introspected under its name with the request and response types above.
template<class S>
void expect_service(const std::string & ns, const std::string & name)
{
  SCOPED_TRACE(ns + "::" + name);
  const rosidl_service_type_support_t * ts =
    rosidl_typesupport_introspection_cpp::get_service_type_support_handle<S>();
  ASSERT_NE(ts, nullptr);
  const auto * s = static_cast<const rosidl_typesupport_introspection_cpp::ServiceMembers *>(ts->data);
  EXPECT_EQ(std::string(s->service_namespace_), ns);
  EXPECT_EQ(std::string(s->service_name_), name);
  EXPECT_EQ(s->request_members_,
    members_of(rosidl_typesupport_introspection_cpp::get_message_type_support_handle<typename S::Request>()));
  EXPECT_EQ(s->response_members_,
    members_of(rosidl_typesupport_introspection_cpp::get_message_type_support_handle<typename S::Response>()));
}

}  // namespace interface_check
