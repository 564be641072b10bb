/*
 * Serializes, deserializes and sizes messages in classic CDR by walking the introspection member
 * table in order. Each member sits at its offset in the message, arrays go through the table's
 * accessor functions, and nested messages recurse. A single Writer does both counting (with a null
 * buffer) and writing, so serialized_size and serialize follow the same path. Writer and Reader
 * align relative to the byte after the 4-byte encapsulation header, so both start at
 * kEncapsulationSize. Reading checks every length against the bytes left before it allocates or
 * copies.
 */
#include "member_cdr.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"

namespace rclcpp
{
namespace detail
{
namespace cdr
{

namespace ts = rosidl_typesupport_introspection_cpp;
using ts::MessageMember;

namespace
{

// The nested message's member table is the data of its type support handle.
const MessageMembers * nested_members(const MessageMember & member)
{
  return static_cast<const MessageMembers *>(member.members_->data);
}

// Size of one primitive on the wire; 0 for strings and messages. Characters of a wstring and wchar are 4 bytes,
// as Fast CDR writes wchar_t.
size_t primitive_size(uint8_t type_id)
{
  switch (type_id) {
    case ts::ROS_TYPE_BOOLEAN: case ts::ROS_TYPE_OCTET: case ts::ROS_TYPE_CHAR:
    case ts::ROS_TYPE_UINT8: case ts::ROS_TYPE_INT8:
      return 1;
    case ts::ROS_TYPE_UINT16: case ts::ROS_TYPE_INT16:
      return 2;
    case ts::ROS_TYPE_UINT32: case ts::ROS_TYPE_INT32: case ts::ROS_TYPE_FLOAT: case ts::ROS_TYPE_WCHAR:
      return 4;
    case ts::ROS_TYPE_UINT64: case ts::ROS_TYPE_INT64: case ts::ROS_TYPE_DOUBLE:
      return 8;
    case ts::ROS_TYPE_STRING: case ts::ROS_TYPE_WSTRING: case ts::ROS_TYPE_MESSAGE:
      return 0;
    default:
      // Every writer, reader and sizer calls this function, so one unsupported field fails the
      // whole operation.
      throw std::runtime_error("unsupported field type " + std::to_string(type_id));
  }
}


// ---- writing (or counting, when out is null) ----

class Writer
{
public:
  // With a null out, each put only advances pos_, which turns a write pass into a size count. With
  // a buffer, each put checks the capacity and throws before writing past it.
  Writer(uint8_t * out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Pads relative to the first body byte. At pos_ 9 (rel 5), align(4) pads (4 - 5 % 4) % 4 = 3
  // bytes to reach pos_ 12; an already aligned position pads 0.
  void align(size_t n)
  {
    size_t rel = pos_ - kEncapsulationSize;
    size_t pad = (n - rel % n) % n;
    put_zeros(pad);
  }

  void put_zeros(size_t n)
  {
    if (out_) {
      check(n);
      std::memset(out_ + pos_, 0, n);
    }
    pos_ += n;
  }

  void put_raw(const void * data, size_t n)
  {
    if (out_) {
      check(n);
      std::memcpy(out_ + pos_, data, n);
    }
    pos_ += n;
  }

  void put_primitive(const void * value, uint8_t type_id)
  {
    size_t size = primitive_size(type_id);
    align(size);
    // A wchar is a char16_t in memory but goes out widened to 4 bytes. A boolean is normalised to
    // 0 or 1.
    if (type_id == ts::ROS_TYPE_WCHAR) {
      uint32_t wide = *static_cast<const char16_t *>(value);
      put_raw(&wide, 4);
    } else if (type_id == ts::ROS_TYPE_BOOLEAN) {
      uint8_t b = *static_cast<const bool *>(value) ? 1 : 0;
      put_raw(&b, 1);
    } else {
      put_raw(value, size);
    }
  }

  void put_uint32(uint32_t v)
  {
    align(4);
    put_raw(&v, 4);
  }

  size_t position() const {return pos_;}
  void set_position(size_t pos) {pos_ = pos;}

private:
  void check(size_t n)
  {
    if (pos_ + n > capacity_) {
      throw std::runtime_error("serialization buffer too small");
    }
  }

  uint8_t * out_;
  size_t capacity_;
  size_t pos_ = 0;
};

void write_message(Writer & w, const MessageMembers * members, const uint8_t * message);

// Writes a 4-byte length that counts the terminating NUL, then the characters and the NUL. For
// example, "abc" becomes length 4 followed by 4 bytes. A bound of 0 means unbounded.
void write_string(Writer & w, const MessageMember & member, const std::string & s)
{
  if (member.string_upper_bound_ != 0 && s.size() > member.string_upper_bound_) {
    throw std::runtime_error(std::string("string field '") + member.name_ + "' exceeds its upper bound");
  }
  w.put_uint32(static_cast<uint32_t>(s.size() + 1));
  w.put_raw(s.c_str(), s.size() + 1);
}

// Unlike a string, the length counts characters with no terminator, and each char16_t is written
// as its own aligned 4-byte value.
void write_wstring(Writer & w, const MessageMember & member, const std::u16string & s)
{
  if (member.string_upper_bound_ != 0 && s.size() > member.string_upper_bound_) {
    throw std::runtime_error(std::string("wstring field '") + member.name_ + "' exceeds its upper bound");
  }
  w.put_uint32(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    w.put_uint32(static_cast<uint32_t>(c));
  }
}

void write_element(Writer & w, const MessageMember & member, const void * element)
{
  switch (member.type_id_) {
    case ts::ROS_TYPE_STRING: write_string(w, member, *static_cast<const std::string *>(element)); break;
    case ts::ROS_TYPE_WSTRING: write_wstring(w, member, *static_cast<const std::u16string *>(element)); break;
    case ts::ROS_TYPE_MESSAGE:
      write_message(w, nested_members(member), static_cast<const uint8_t *>(element));
      break;
    default: w.put_primitive(element, member.type_id_); break;
  }
}

// Fixed arrays, with a nonzero size and no bound, write only their elements. Sequences first write
// a 4-byte count. For a sequence bounded to 3 that holds 5 elements, the throw comes before any
// byte of the field is written.
void write_member(Writer & w, const MessageMember & member, const uint8_t * field)
{
  if (!member.is_array_) {
    write_element(w, member, field);
    return;
  }
  size_t count = member.size_function(field);
  bool fixed = member.array_size_ != 0 && !member.is_upper_bound_;
  if (!fixed) {
    if (member.is_upper_bound_ && count > member.array_size_) {
      throw std::runtime_error(std::string("sequence field '") + member.name_ + "' exceeds its upper bound");
    }
    w.put_uint32(static_cast<uint32_t>(count));
  }
  for (size_t i = 0; i < count; ++i) {
    if (member.get_const_function != nullptr) {
      write_element(w, member, member.get_const_function(field, i));
    } else {
      // std::vector<bool> has no addressable elements: fetch each one.
      bool value = false;
      member.fetch_function(field, i, &value);
      write_element(w, member, &value);
    }
  }
}

// Table order is wire order. Each member is found at the message base plus its offset.
void write_message(Writer & w, const MessageMembers * members, const uint8_t * message)
{
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const MessageMember & member = members->members_[i];
    write_member(w, member, message + member.offset_);
  }
}

// ---- reading ----

class Reader
{
public:
  // Mirrors Writer for input. need() compares n with size_ - pos_, so the check itself cannot
  // overflow, and every read passes through it.
  Reader(const uint8_t * data, size_t size) : data_(data), size_(size) {}

  // Set when the sample's byte order differs from this machine's, so get_scalar reverses the bytes
  // of each scalar.
  void set_swap(bool swap) {swap_ = swap;}

  void align(size_t n)
  {
    size_t rel = pos_ - kEncapsulationSize;
    skip((n - rel % n) % n);
  }

  void skip(size_t n)
  {
    need(n);
    pos_ += n;
  }

  void get_raw(void * out, size_t n)
  {
    need(n);
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
  }

  // With swapping on, the bytes 00 00 01 02 are reversed to 02 01 00 00, which a little-endian
  // host reads as 258.
  template<typename T>
  T get_scalar()
  {
    align(sizeof(T));
    T value;
    get_raw(&value, sizeof(T));
    if (swap_) {
      auto * b = reinterpret_cast<uint8_t *>(&value);
      for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        std::swap(b[i], b[sizeof(T) - 1 - i]);
      }
    }
    return value;
  }

  // Reads by wire size and stores by type. A boolean byte above 1 throws, a 4-byte wchar is
  // narrowed to char16_t, and float and double are copied as raw bits.
  void get_primitive(void * out, uint8_t type_id)
  {
    switch (primitive_size(type_id)) {
      case 1: {
          uint8_t v = get_scalar<uint8_t>();
          if (type_id == ts::ROS_TYPE_BOOLEAN) {
            if (v > 1) {
              throw std::runtime_error("invalid boolean value");
            }
            *static_cast<bool *>(out) = v != 0;
          } else {
            *static_cast<uint8_t *>(out) = v;
          }
          break;
        }
      case 2: {
          uint16_t v = get_scalar<uint16_t>();
          std::memcpy(out, &v, 2);
          break;
        }
      case 4: {
          uint32_t v = get_scalar<uint32_t>();
          if (type_id == ts::ROS_TYPE_WCHAR) {
            *static_cast<char16_t *>(out) = static_cast<char16_t>(v);
          } else {
            std::memcpy(out, &v, 4);
          }
          break;
        }
      default: {
          uint64_t v = get_scalar<uint64_t>();
          std::memcpy(out, &v, 8);
          break;
        }
    }
  }

  const uint8_t * current() const {return data_ + pos_;}
  size_t remaining() const {return size_ - pos_;}
  void set_position(size_t pos) {pos_ = pos;}

private:
  void need(size_t n)
  {
    if (n > size_ - pos_) {
      throw std::runtime_error("sample shorter than its contents");
    }
  }

  const uint8_t * data_;
  size_t size_;
  size_t pos_ = 0;
  bool swap_ = false;
};

void read_message(Reader & r, const MessageMembers * members, uint8_t * message);

// String length counts the NUL. It is checked against the remaining bytes before chars[length - 1]
// is read, and the last byte is dropped only if it is a NUL. For example, length 4 with bytes abc
// and a NUL gives "abc", and length 0 gives an empty string.
void read_element(Reader & r, const MessageMember & member, void * element)
{
  switch (member.type_id_) {
    case ts::ROS_TYPE_STRING: {
        uint32_t length = r.get_scalar<uint32_t>();
        if (length > r.remaining()) {
          throw std::runtime_error("string longer than the sample");
        }
        const char * chars = reinterpret_cast<const char *>(r.current());
        size_t n = (length > 0 && chars[length - 1] == '\0') ? length - 1 : length;
        if (member.string_upper_bound_ != 0 && n > member.string_upper_bound_) {
          throw std::runtime_error("string exceeds its upper bound");
        }
        static_cast<std::string *>(element)->assign(chars, n);
        r.skip(length);
        break;
      }
    case ts::ROS_TYPE_WSTRING: {
        uint32_t length = r.get_scalar<uint32_t>();
        // Written as a division, so a huge count cannot overflow a product. The check comes before
        // the reserve.
        if (length > r.remaining() / 4) {
          throw std::runtime_error("wstring longer than the sample");
        }
        if (member.string_upper_bound_ != 0 && length > member.string_upper_bound_) {
          throw std::runtime_error("wstring exceeds its upper bound");
        }
        std::u16string s;
        s.reserve(length);
        for (uint32_t i = 0; i < length; ++i) {
          s.push_back(static_cast<char16_t>(r.get_scalar<uint32_t>()));
        }
        *static_cast<std::u16string *>(element) = std::move(s);
        break;
      }
    case ts::ROS_TYPE_MESSAGE:
      read_message(r, nested_members(member), static_cast<uint8_t *>(element));
      break;
    default:
      r.get_primitive(element, member.type_id_);
      break;
  }
}

// The fewest bytes one element can take, to refuse counts that the sample cannot hold before allocating them.
size_t min_element_size(const MessageMember & member)
{
  switch (member.type_id_) {
    case ts::ROS_TYPE_STRING: case ts::ROS_TYPE_WSTRING: return 4;
    case ts::ROS_TYPE_MESSAGE: return 1;  // generated messages have at least one field
    default: return primitive_size(member.type_id_);
  }
}

// Fixed arrays take their length from the type and are filled in place. Sequences read a count,
// check it against the bound and against what the remaining bytes could hold, and only then
// resize. A count of 1000 uint32 with 40 bytes left fails, since 1000 > 40 / 4.
void read_member(Reader & r, const MessageMember & member, uint8_t * field)
{
  if (!member.is_array_) {
    read_element(r, member, field);
    return;
  }
  bool fixed = member.array_size_ != 0 && !member.is_upper_bound_;
  size_t count;
  if (fixed) {
    count = member.array_size_;
  } else {
    count = r.get_scalar<uint32_t>();
    if (member.is_upper_bound_ && count > member.array_size_) {
      throw std::runtime_error(std::string("sequence field '") + member.name_ + "' exceeds its upper bound");
    }
    if (count > r.remaining() / min_element_size(member)) {
      throw std::runtime_error(std::string("sequence field '") + member.name_ + "' longer than the sample");
    }
    member.resize_function(field, count);
  }
  for (size_t i = 0; i < count; ++i) {
    // Without get_function, each element is read into a local and stored through assign_function.
    if (member.get_function != nullptr) {
      read_element(r, member, member.get_function(field, i));
    } else {
      bool value = false;
      read_element(r, member, &value);
      member.assign_function(field, i, &value);
    }
  }
}

void read_message(Reader & r, const MessageMembers * members, uint8_t * message)
{
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const MessageMember & member = members->members_[i];
    read_member(r, member, message + member.offset_);
  }
}

// ---- largest size ----

void max_size_of(const MessageMembers * members, size_t & pos, bool & bounded);

// Adds one element's largest size at pos, aligned from the body start. A string bounded to 10 at
// pos 2 aligns to 4, adds 4 to reach 8, then 11 to reach 19. An unbounded string counts only its
// length and NUL and clears bounded. An unbounded wstring counts only its length.
void max_size_element(const MessageMember & member, size_t & pos, bool & bounded)
{
  auto align = [&pos](size_t n) {pos += (n - pos % n) % n;};
  switch (member.type_id_) {
    case ts::ROS_TYPE_STRING:
      align(4);
      pos += 4;
      if (member.string_upper_bound_ == 0) {
        bounded = false;
        pos += 1;
      } else {
        pos += member.string_upper_bound_ + 1;
      }
      break;
    case ts::ROS_TYPE_WSTRING:
      align(4);
      pos += 4;
      if (member.string_upper_bound_ == 0) {
        bounded = false;
      } else {
        pos += 4 * member.string_upper_bound_;
      }
      break;
    case ts::ROS_TYPE_MESSAGE:
      max_size_of(nested_members(member), pos, bounded);
      break;
    default: {
        size_t size = primitive_size(member.type_id_);
        align(size);
        pos += size;
      }
  }
}

// Fixed arrays count all array_size_ elements. Sequences count an aligned 4-byte length and then
// array_size_ elements if bounded, or none if unbounded, which also clears bounded.
void max_size_of(const MessageMembers * members, size_t & pos, bool & bounded)
{
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const MessageMember & member = members->members_[i];
    if (!member.is_array_) {
      max_size_element(member, pos, bounded);
      continue;
    }
    bool fixed = member.array_size_ != 0 && !member.is_upper_bound_;
    size_t count = member.array_size_;
    if (!fixed) {
      pos += (4 - pos % 4) % 4;
      pos += 4;
      if (!member.is_upper_bound_) {
        bounded = false;
        count = 0;
      }
    }
    for (size_t k = 0; k < count; ++k) {
      max_size_element(member, pos, bounded);
    }
  }
}

}  // namespace

// Counts from byte 4 with no buffer, so the result includes the header and all padding, exactly
// what serialize writes.
size_t serialized_size(const MessageMembers * members, const void * message)
{
  Writer w(nullptr, 0);
  w.set_position(kEncapsulationSize);
  write_message(w, members, static_cast<const uint8_t *>(message));
  return w.position();
}

// The header goes first and the body follows from byte 4. Writer throws if size is too small,
// possibly after part of the body was written.
void serialize(const MessageMembers * members, const void * message, uint8_t * out, size_t size)
{
  if (size < kEncapsulationSize) {
    throw std::runtime_error("serialization buffer too small");
  }
  // Encapsulation CDR_LE: the byte order this machine writes.
  out[0] = 0x00;
  out[1] = 0x01;
  out[2] = 0x00;
  out[3] = 0x00;
  Writer w(out, size);
  w.set_position(kEncapsulationSize);
  write_message(w, members, static_cast<const uint8_t *>(message));
}

void deserialize(const MessageMembers * members, const uint8_t * data, size_t size, void * message)
{
  if (size < kEncapsulationSize) {
    throw std::runtime_error("sample without encapsulation header");
  }
  // Only a first byte of 0 and a second of 0 or 1 pass. The second byte then picks the byte order.
  // Bytes 2 and 3 are not checked.
  if (data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
    throw std::runtime_error("unsupported encapsulation (only classic CDR is read)");
  }
  Reader r(data, size);
  r.set_swap(data[1] == 0x00);  // CDR_BE on this little-endian machine
  r.set_position(kEncapsulationSize);
  read_message(r, members, static_cast<uint8_t *>(message));
}

// bounded starts true and only the walk can clear it. pos starts at 0 because the walk aligns from
// the body, and the header is added at the end.
size_t max_serialized_size(const MessageMembers * members, bool & bounded)
{
  bounded = true;
  size_t pos = 0;
  max_size_of(members, pos, bounded);
  return pos + kEncapsulationSize;
}

}  // namespace cdr
}  // namespace detail
}  // namespace rclcpp
