#include "middleware2/payloadless_data.hpp"

#include <cstring>
#include <limits>
#include <utility>

namespace zelvar::middleware2 {

namespace {

constexpr std::size_t kHeaderSize = 20;        // "RTPS", version, vendor id, GUID prefix
constexpr std::size_t kSubmessageHeader = 4;   // id, flags, octets to next header
constexpr std::uint8_t kPad = 0x01;
constexpr std::uint8_t kGap = 0x08;
constexpr std::uint8_t kInfoTs = 0x09;
constexpr std::uint8_t kData = 0x15;
constexpr std::uint8_t kEndiannessFlag = 0x01;
constexpr std::uint8_t kInlineQosFlag = 0x02;
constexpr std::uint8_t kDataFlag = 0x04;
constexpr std::uint8_t kKeyFlag = 0x08;
// extra flags (2), octets to inline QoS (2), reader id (4), writer id (4), sequence number (8)
constexpr std::size_t kDataFixedPart = 20;
// reader id (4), writer id (4), gap start (8), gap list base (8), gap list bit count (4), no bitmap
constexpr std::uint16_t kGapBodySize = 28;

std::uint32_t Read32(const std::uint8_t* p, bool little)
{
  return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[0]} << 24);
}

void Write16(std::uint8_t* p, std::uint16_t v, bool little)
{
  p[little ? 0 : 1] = static_cast<std::uint8_t>(v);
  p[little ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
}

void Write32(std::uint8_t* p, std::uint32_t v, bool little)
{
  for (int i = 0; i < 4; ++i) {
    p[little ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// RTPS sequence number: signed high word, then unsigned low word.
std::int64_t ReadSequenceNumber(const std::uint8_t* p, bool little)
{
  const auto high = static_cast<std::int32_t>(Read32(p, little));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32 |
                                   Read32(p + 4, little));
}

void WriteSequenceNumber(std::uint8_t* p, std::int64_t sn, bool little)
{
  const auto bits = static_cast<std::uint64_t>(sn);
  Write32(p, static_cast<std::uint32_t>(bits >> 32), little);
  Write32(p + 4, static_cast<std::uint32_t>(bits), little);
}

bool IsPayloadlessUserData(const std::uint8_t* submessage, std::size_t body_size)
{
  const std::uint8_t flags = submessage[1];
  if (submessage[0] != kData || (flags & (kInlineQosFlag | kDataFlag | kKeyFlag)) != 0 ||
      body_size < kDataFixedPart) {
    return false;
  }
  const std::uint8_t* writer_id = submessage + kSubmessageHeader + 8;
  const bool little = (flags & kEndiannessFlag) != 0;
  const std::int64_t sn = ReadSequenceNumber(submessage + kSubmessageHeader + 12, little);
  // Built-in (discovery) writers are left to the library, and so is a sequence number no writer may use.
  return (writer_id[3] & 0xC0) == 0x00 && sn > 0 && sn < std::numeric_limits<std::int64_t>::max();
}

// Size of the body of the submessage at `pos`, or false when its header or body does not fit the message.
bool SubmessageBody(const std::uint8_t* message, std::size_t size, std::size_t pos, std::size_t& body)
{
  if (size - pos < kSubmessageHeader) {
    return false;
  }
  const std::uint8_t* sub = message + pos;
  const bool little = (sub[1] & kEndiannessFlag) != 0;
  body = little ? (std::size_t{sub[2]} | std::size_t{sub[3]} << 8) : (std::size_t{sub[3]} | std::size_t{sub[2]} << 8);
  if (body == 0 && sub[0] != kPad && sub[0] != kInfoTs) {
    body = size - pos - kSubmessageHeader;  // the last submessage runs to the end of the message
  }
  return body <= size - pos - kSubmessageHeader;
}

}  // namespace

std::size_t GapPayloadlessData(const std::uint8_t* message, std::size_t size, std::vector<std::uint8_t>& out,
                               std::vector<PayloadlessSample>* replaced)
{
  if (message == nullptr || size < kHeaderSize || std::memcmp(message, "RTPS", 4) != 0) {
    return 0;
  }
  // First pass, on every received message: nothing is allocated, and nothing is rewritten unless the whole
  // message parses.
  std::size_t found = 0;
  std::size_t body = 0;
  for (std::size_t pos = kHeaderSize; pos < size; pos += kSubmessageHeader + body) {
    if (!SubmessageBody(message, size, pos, body)) {
      return 0;
    }
    found += IsPayloadlessUserData(message + pos, body) ? 1 : 0;
  }
  if (found == 0) {
    return 0;
  }

  std::vector<std::uint8_t> rewritten(message, message + kHeaderSize);
  rewritten.reserve(size + found * (kSubmessageHeader + kGapBodySize));
  for (std::size_t pos = kHeaderSize; pos < size; pos += kSubmessageHeader + body) {
    (void)SubmessageBody(message, size, pos, body);
    const std::uint8_t* sub = message + pos;
    if (!IsPayloadlessUserData(sub, body)) {
      rewritten.insert(rewritten.end(), sub, sub + kSubmessageHeader + body);
      continue;
    }
    const std::uint8_t flags = sub[1] & kEndiannessFlag;
    const bool little = flags != 0;
    const std::uint8_t* ids = sub + kSubmessageHeader + 4;  // reader id, writer id
    const std::int64_t sn = ReadSequenceNumber(sub + kSubmessageHeader + 12, little);
    std::uint8_t gap[kSubmessageHeader + kGapBodySize] = {kGap, flags};
    Write16(gap + 2, kGapBodySize, little);
    std::memcpy(gap + 4, ids, 8);
    WriteSequenceNumber(gap + 12, sn, little);      // gap start: this sample
    WriteSequenceNumber(gap + 20, sn + 1, little);  // gap list base: the next one, no bitmap
    Write32(gap + 28, 0, little);
    rewritten.insert(rewritten.end(), gap, gap + sizeof(gap));
    if (replaced != nullptr) {
      PayloadlessSample sample{};
      std::memcpy(sample.writer_prefix, message + 8, 12);
      std::memcpy(sample.writer_entity, ids + 4, 4);
      sample.sequence_number = sn;
      replaced->push_back(sample);
    }
  }
  out = std::move(rewritten);
  return found;
}

}  // namespace zelvar::middleware2
