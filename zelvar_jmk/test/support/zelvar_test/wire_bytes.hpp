// Byte-level helpers for tests of the wire types: encode records into payloads, decode payloads, and compare
// payloads against hex patterns in which "??" marks an alignment gap byte (its value is not part of the format).
#ifndef ZELVAR_TEST_WIRE_BYTES_HPP_
#define ZELVAR_TEST_WIRE_BYTES_HPP_

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zelvar_test {

using Bytes = std::vector<uint8_t>;
using Payload = eprosima::fastrtps::rtps::SerializedPayload_t;

// Encodes a record through its type support into a payload sized by the type support's size provider.
template<class PubSub>
Bytes EncodeWith(const typename PubSub::type& record)
{
  PubSub type_support;
  auto* data = const_cast<typename PubSub::type*>(&record);
  const uint32_t size = type_support.getSerializedSizeProvider(data)();
  Payload payload(size);
  EXPECT_TRUE(type_support.serialize(data, &payload));
  EXPECT_EQ(payload.length, size) << "size provider and encoding disagree";
  return Bytes(payload.data, payload.data + payload.length);
}

// Encodes any record (also those that travel only nested) as a whole sample: header, then the body.
template<class Record>
Bytes EncodeRecord(const Record& record,
                   eprosima::fastcdr::Cdr::Endianness order = eprosima::fastcdr::Cdr::DEFAULT_ENDIAN)
{
  std::vector<char> buffer(Record::getCdrSerializedSize(record, 0) + 4);
  eprosima::fastcdr::FastBuffer fast_buffer(buffer.data(), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast_buffer, order, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  record.serialize(cdr);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cdr.getSerializedDataLength()));
}

// Decodes a payload through a type support; returns its result and the payload's encapsulation afterwards.
template<class PubSub>
bool DecodeWith(const Bytes& bytes, typename PubSub::type& record, uint16_t* encapsulation = nullptr)
{
  PubSub type_support;
  Payload payload(static_cast<uint32_t>(bytes.size() + 1));
  std::copy(bytes.begin(), bytes.end(), payload.data);
  payload.length = static_cast<uint32_t>(bytes.size());
  payload.encapsulation = 0x7777;
  const bool ok = type_support.deserialize(&payload, &record);
  if (encapsulation != nullptr)
  {
    *encapsulation = payload.encapsulation;
  }
  return ok;
}

inline std::string Hex(const Bytes& bytes)
{
  std::string text;
  char cell[4];
  for (size_t i = 0; i < bytes.size(); ++i)
  {
    std::snprintf(cell, sizeof(cell), "%02X", bytes[i]);
    text += (i == 0 ? "" : " ");
    text += cell;
  }
  return text;
}

// Pattern pieces: hex bytes separated by blanks, "??" for a gap byte.
inline std::string Gap(size_t n)
{
  std::string text;
  for (size_t i = 0; i < n; ++i) text += " ??";
  return text;
}

inline std::string Zeros(size_t n)
{
  std::string text;
  for (size_t i = 0; i < n; ++i) text += " 00";
  return text;
}

// Checks bytes against a pattern; reports the first differing offset (counted from the payload start).
inline ::testing::AssertionResult MatchesPattern(const Bytes& bytes, const std::string& pattern)
{
  std::istringstream in(pattern);
  std::vector<int> expected;
  std::string token;
  while (in >> token)
  {
    expected.push_back(token == "??" ? -1 : static_cast<int>(std::stoul(token, nullptr, 16)));
  }
  for (size_t i = 0; i < expected.size() && i < bytes.size(); ++i)
  {
    if (expected[i] >= 0 && expected[i] != bytes[i])
    {
      return ::testing::AssertionFailure() << "byte " << i << " (body offset " << static_cast<long>(i) - 4
                                           << ") is " << Hex({bytes[i]}) << ", expected " << Hex({static_cast<uint8_t>(expected[i])})
                                           << "\n  actual: " << Hex(bytes);
    }
  }
  if (expected.size() != bytes.size())
  {
    return ::testing::AssertionFailure() << bytes.size() << " bytes, expected " << expected.size()
                                         << "\n  actual: " << Hex(bytes);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zelvar_test

#endif  // ZELVAR_TEST_WIRE_BYTES_HPP_
