// Received RTPS messages scanned for DATA submessages without payload: which are replaced by a GAP, the exact GAP
// bytes in both byte orders, and the messages left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "middleware2/payloadless_data.hpp"

namespace {

using zelvar::middleware2::GapPayloadlessData;
using zelvar::middleware2::PayloadlessSample;
using Bytes = std::vector<std::uint8_t>;

// Header appends these 12 bytes after its first eight, and every replaced sample must report
// exactly them as its writer prefix.
const Bytes kPrefix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes kReader = {0x00, 0x00, 0x12, 0x04};  // user reader
const Bytes kWriter = {0x00, 0x00, 0x12, 0x03};  // user writer
// A writer entity other than kWriter: a DATA from it must be left alone even when it has no
// payload.
const Bytes kBuiltinWriter = {0x00, 0x00, 0x03, 0xC2};

// The header is 8 fixed bytes plus the 12-byte prefix, 20 bytes in all, so the first submessage
// starts at offset 20.
Bytes Header()
{
  Bytes h = {'R', 'T', 'P', 'S', 2, 3, 1, 15};
  h.insert(h.end(), kPrefix.begin(), kPrefix.end());
  return h;
}

// Writes v in the chosen byte order: 16 gives {16, 0} little-endian and {0, 16} big-endian.
void Put16(Bytes& b, std::uint16_t v, bool little)
{
  b.push_back(static_cast<std::uint8_t>(little ? v : v >> 8));
  b.push_back(static_cast<std::uint8_t>(little ? v >> 8 : v));
}

void Put32(Bytes& b, std::uint32_t v, bool little)
{
  for (int i = 0; i < 4; ++i) {
    // Byte i takes bits 8*i upward when little-endian and 8*(3-i) upward when big-endian, so the
    // most significant byte goes first in big-endian.
    b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i))));
  }
}

// Writes the high 32 bits and then the low 32 bits, each in the chosen order; kHighSn gives a high
// word of 1 and a low word of 0xFFFFFFFF.
void PutSn(Bytes& b, std::int64_t sn, bool little)
{
  Put32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sn) >> 32), little);
  Put32(b, static_cast<std::uint32_t>(sn), little);
}

// A DATA submessage; `payload` (with the D flag) and `inline_qos` (with the Q flag) follow its fixed part.
Bytes Data(std::uint8_t flags, std::int64_t sn, const Bytes& payload = {}, const Bytes& writer = kWriter,
           bool length_to_end = false)
{
  // Bit 0x01 of the flags sets the byte order of every multi-byte field in the submessage, and Gap
  // sets its own flag the same way.
  const bool little = (flags & 0x01) != 0;
  Bytes body = {0, 0};
  // 16 counts the bytes after this field up to where the payload starts: reader 4 plus writer 4
  // plus sequence number 8.
  Put16(body, 16, little);
  body.insert(body.end(), kReader.begin(), kReader.end());
  body.insert(body.end(), writer.begin(), writer.end());
  PutSn(body, sn, little);
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes sub = {0x15, flags};
  // With no payload the body is 2+2+4+4+8 = 20 bytes. length_to_end writes 0 instead, which the
  // code under test must read as running to the end of the message.
  Put16(sub, length_to_end ? 0 : static_cast<std::uint16_t>(body.size()), little);
  sub.insert(sub.end(), body.begin(), body.end());
  return sub;
}

// 28 is reader 4 + writer 4 + first sequence number 8 + bitmap base 8 + bit count 4. Starting at
// sn with base sn+1 and no bits, the GAP covers sn alone. It always names kWriter, the default
// writer of Data.
Bytes Gap(bool little, std::int64_t sn)
{
  Bytes sub = {0x08, static_cast<std::uint8_t>(little ? 0x01 : 0x00)};
  Put16(sub, 28, little);
  sub.insert(sub.end(), kReader.begin(), kReader.end());
  sub.insert(sub.end(), kWriter.begin(), kWriter.end());
  PutSn(sub, sn, little);
  PutSn(sub, sn + 1, little);
  Put32(sub, 0, little);
  return sub;
}

// A fixed submessage placed ahead of DATAs, so the scan must step over a submessage it does not
// replace.
Bytes InfoTs() { return {0x09, 0x01, 0x08, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}; }

Bytes Message(const std::vector<Bytes>& submessages)
{
  Bytes m = Header();
  for (const auto& s : submessages) {
    m.insert(m.end(), s.begin(), s.end());
  }
  return m;
}

// Used with flags 0x05, which set the D flag on top of the byte-order bit.
const Bytes kPayload = {0x00, 0x01, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
const Bytes kStatusInfo = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 3, 0x01, 0x00, 0x00, 0x00};  // disposed, sentinel

TEST(PayloadlessData, ReplacedByGapsOfTheirSequenceNumbers)
{
  // kHighSn + 1 is 2^33, so in the GAP's base the high word goes from 1 to 2 and the low word
  // wraps to 0.
  constexpr std::int64_t kHighSn = (std::int64_t{1} << 32) + 0xFFFFFFFF;  // the GAP's base carries into the high word
  struct Case
  {
    const char* name;
    Bytes received;
    Bytes expected;
    std::vector<std::int64_t> sequence_numbers;
  };
  const std::vector<Case> cases = {
      {"little-endian, after a time stamp", Message({InfoTs(), Data(0x01, 7)}), Message({InfoTs(), Gap(true, 7)}),
       {7}},
      {"big-endian", Message({Data(0x00, 9)}), Message({Gap(false, 9)}), {9}},
      {"sequence number across the 32-bit word", Message({Data(0x01, kHighSn)}), Message({Gap(true, kHighSn)}),
       {kHighSn}},
      {"last submessage running to the end of the message", Message({InfoTs(), Data(0x01, 4, {}, kWriter, true)}),
       Message({InfoTs(), Gap(true, 4)}), {4}},
      {"two among good samples, which keep every byte",
       Message({InfoTs(), Data(0x01, 3), Data(0x05, 4, kPayload), Data(0x01, 5), Data(0x05, 6, kPayload)}),
       Message({InfoTs(), Gap(true, 3), Data(0x05, 4, kPayload), Gap(true, 5), Data(0x05, 6, kPayload)}),
       {3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts with a stray byte; expecting it to equal the message alone shows the call
    // replaces out's content rather than appending.
    Bytes out = {0xEE};
    std::vector<PayloadlessSample> replaced;
    // The return value counts the DATAs turned into GAPs and matches the number of entries added
    // to replaced, in message order.
    EXPECT_EQ(GapPayloadlessData(c.received.data(), c.received.size(), out, &replaced),
              c.sequence_numbers.size());
    EXPECT_EQ(out, c.expected);
    ASSERT_EQ(replaced.size(), c.sequence_numbers.size());
    for (size_t i = 0; i < replaced.size(); ++i) {
      EXPECT_EQ(replaced[i].sequence_number, c.sequence_numbers[i]);
      // The writer prefix comes from the message header and the entity from the DATA's writer
      // field.
      EXPECT_EQ(Bytes(replaced[i].writer_prefix, replaced[i].writer_prefix + 12), kPrefix);
      EXPECT_EQ(Bytes(replaced[i].writer_entity, replaced[i].writer_entity + 4), kWriter);
    }
  }
}

TEST(PayloadlessData, EverythingElseIsLeftAlone)
{
  Bytes not_rtps = Message({Data(0x01, 7)});
  not_rtps[3] = 'X';
  Bytes cut = Message({InfoTs(), Data(0x01, 7)});
  cut.pop_back();  // the DATA's length now runs past the end
  // The header (20) plus the submessage header (4) plus the body (20) make 44 bytes, cut here to
  // 40.
  Bytes short_fixed_part = Message({Data(0x01, 7)});
  short_fixed_part.resize(short_fixed_part.size() - 4);
  // Byte 22 is the low byte of the little-endian length. A length of 16 covers extra flags 2,
  // offset 2, reader 4, writer 4 and only 4 of the sequence number's 8 bytes.
  short_fixed_part[22] = 16;  // a submessage too short for a sequence number
  // Flags 0x03 set Q so that kStatusInfo is read as inline QoS, and flags 0x09 with kPayload make
  // the key-only case.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"a sample with payload", Message({InfoTs(), Data(0x05, 7, kPayload)})},
      {"a disposal notice (inline QoS, no payload)", Message({Data(0x03, 7, kStatusInfo)})},
      {"a key only", Message({Data(0x09, 7, kPayload)})},
      {"a built-in writer's", Message({Data(0x01, 7, {}, kBuiltinWriter)})},
      {"sequence number 0", Message({Data(0x01, 0)})},
      {"no submessage", Header()},
      {"not RTPS", not_rtps},
      {"a submessage beyond the message", cut},
      {"a DATA too short for its fixed part", short_fixed_part},
      {"shorter than the header", Bytes{'R', 'T', 'P', 'S'}},
  };
  for (const auto& [name, received] : cases) {
    SCOPED_TRACE(name);
    Bytes out = {0xEE};
    std::vector<PayloadlessSample> replaced;
    EXPECT_EQ(GapPayloadlessData(received.data(), received.size(), out, &replaced), 0u);
    // When nothing is replaced, out keeps its earlier content instead of being cleared or filled
    // with a copy.
    EXPECT_EQ(out, Bytes{0xEE});
    EXPECT_TRUE(replaced.empty());
  }
  Bytes out;
  // A null buffer of length zero, with the replaced list left out, yields 0.
  EXPECT_EQ(GapPayloadlessData(nullptr, 0, out), 0u);
}

}  // namespace
