// Wire types: malformed payloads from the network (short, bad header, bad boolean, huge counts) are refused by the
// type support's deserialize with false, allocate nothing large, and the next good payload decodes normally.
#include "jmk_msgs/msg/GripperStatesPubSubTypes.h"
#include "jmk_msgs/msg/JointCommandsPubSubTypes.h"
#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wire/guarded_read.hpp"

#include "zelvar_test/alloc_probe.hpp"
#include "zelvar_test/wire_bytes.hpp"
#include "zelvar_test/wire_samples.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace zelvar_test;
namespace jmk = jmk_msgs::msg;
namespace wvk = zelvar_wvk_msgs::msg;

// One receiving record of a topic type, reused for every payload as a subscriber reuses its sample.
struct Receiver
{
  // Decodes a payload into the one shared record and returns what the type support's deserialize
  // returned, so a later call sees whatever an earlier one left behind.
  std::function<bool(const Bytes&)> decode;
  std::function<Bytes()> good_payload;    // a valid payload of a filled sample
  std::function<bool()> holds_good;       // the record equals that sample
  std::function<Bytes()> default_payload; // the payload of a default record (known offsets)
};

// Builds the four closures around a single heap record that they all share, so the good payload
// decoded after a bad one lands in the same record the bad one touched. default_record is
// value-initialized unless a caller passes another one.
template<class PubSub>
Receiver MakeReceiver(typename PubSub::type (*make_good)(), typename PubSub::type default_record = {})
{
  using Record = typename PubSub::type;
  // Held by shared_ptr because both decode and holds_good capture it and the Receiver is copied
  // out of this function.
  auto record = std::make_shared<Record>();
  return {[record](const Bytes& bytes) { return DecodeWith<PubSub>(bytes, *record); },
          [make_good] { return EncodeWith<PubSub>(make_good()); },
          [record, make_good] { return *record == make_good(); },
          [default_record] { return EncodeWith<PubSub>(default_record); }};
}

// The default record for the request cases: value-initialized except procedure_id, which is set to
// 3.
jmk::RPCRequest RequestWithId3()
{
  jmk::RPCRequest r;
  r.procedure_id(3);
  return r;
}

// One table row: a name printed on failure, a factory for a fresh receiver, and an edit that turns
// the receiver's default payload into the bad one.
struct MalformedCase
{
  const char* name;
  std::function<Receiver()> receiver;
  std::function<Bytes(Bytes)> corrupt;  // applied to the receiver's default payload
};

// Edits on a payload (offsets count from the payload start, header included).
std::function<Bytes(Bytes)> Put32(size_t offset, uint32_t value)
{
  // Writes the value least significant byte first, e.g. Put32(8, 0x01020304) stores 04 03 02 01 at
  // offsets 8 to 11; at() throws std::out_of_range if the edit runs past the payload.
  return [=](Bytes b) {
    for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return b;
  };
}
std::function<Bytes(Bytes)> Put8(size_t offset, uint8_t value)
{
  return [=](Bytes b) {
    // at() throws instead of writing outside a payload that is shorter than the offset.
    b.at(offset) = value;
    return b;
  };
}
std::function<Bytes(Bytes)> CutTo(size_t size)
{
  return [=](Bytes b) {
    // Shrinks the payload to size bytes; a larger size would pad with zero bytes.
    b.resize(size);
    return b;
  };
}
std::function<Bytes(Bytes)> CutLast()
{
  // Drops only the final byte, leaving every count and header unchanged.
  return [](Bytes b) {
    b.pop_back();
    return b;
  };
}

// Each factory makes a new record, so no two cases share decode state.
Receiver BoolReceiver() { return MakeReceiver<std_msgs::msg::BoolPubSubType>(&samples::Bool); }
Receiver StatesReceiver() { return MakeReceiver<jmk::RealtimeStatesPubSubType>(&samples::RealtimeStates); }
Receiver GripperReceiver() { return MakeReceiver<jmk::GripperStatesPubSubType>(&samples::GripperStates); }
Receiver RequestReceiver()
{
  return MakeReceiver<jmk::RPCRequestPubSubType>(&samples::JmkRequest, RequestWithId3());
}
Receiver ReplyReceiver() { return MakeReceiver<jmk::RPCReplyPubSubType>(&samples::JmkReply); }
Receiver JointReceiver() { return MakeReceiver<jmk::JointCommandsPubSubType>(&samples::JointCommands); }
Receiver MotionReceiver() { return MakeReceiver<jmk::MotionCommandsPubSubType>(&samples::MotionCommands); }
Receiver KitReplyReceiver() { return MakeReceiver<wvk::RPCReplyPubSubType>(&samples::WvkReply); }
Receiver EventReceiver() { return MakeReceiver<wvk::EventLogPubSubType>(&samples::EventLog); }
Receiver StreamReceiver() { return MakeReceiver<wvk::AllBasicStreamDataPubSubType>(&samples::StreamData); }

// The largest uint32_t, used as a count or string length that no payload can back.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// All offsets include the 4 header bytes, so Put8(4, ...) on Bool edits the first body byte. In
// the raw_bytes_container row the count sits at 24 and its elements start at 28, so with 104
// payload bytes 76 follow and a count of 77 is one too many.
const MalformedCase kMalformed[] = {
  // Short payloads.
  {"empty payload", BoolReceiver, CutTo(0)},
  {"three header bytes", BoolReceiver, CutTo(3)},
  {"header only", StatesReceiver, CutTo(4)},
  {"states one byte short", StatesReceiver, CutLast()},
  {"request one byte short", RequestReceiver, CutLast()},
  {"reply one byte short", ReplyReceiver, CutLast()},
  {"motion commands one byte short", MotionReceiver, CutLast()},
  {"event log one byte short", EventReceiver, CutLast()},
  {"stream data one byte short", StreamReceiver, CutLast()},
  {"data-kit reply one byte short", KitReplyReceiver, CutLast()},
  // Bad encapsulation header.
  {"first header byte not zero", BoolReceiver, Put8(0, 0x01)},
  {"unknown representation 0x05", BoolReceiver, Put8(1, 0x05)},
  {"unknown representation 0x80", StatesReceiver, Put8(1, 0x80)},
  // Boolean bytes other than 0 and 1: plain, nested, in an array, after sequences.
  {"Bool data 7", BoolReceiver, Put8(4, 0x07)},
  {"program_running 2", StatesReceiver, Put8(4, 0x02)},
  {"is_moving FF in the states", StatesReceiver, Put8(32, 0xFF)},
  {"is_moving 80 on its own", GripperReceiver, Put8(12, 0x80)},
  {"reply success 2", ReplyReceiver, Put8(8, 0x02)},
  {"disable_soft_limit 3", JointReceiver, Put8(33, 0x03)},
  {"digital input 5 is 2", StreamReceiver, Put8(21, 0x02)},
  {"safety input 7 is FF", StreamReceiver, Put8(15, 0xFF)},
  {"data-kit reply success 9", KitReplyReceiver, Put8(6, 0x09)},
  // Counts and lengths larger than the payload.
  {"int_args count all ones", RequestReceiver, Put32(8, kAllOnes)},
  {"float_args count all ones", RequestReceiver, Put32(12, kAllOnes)},
  {"string_args count all ones", RequestReceiver, Put32(16, kAllOnes)},
  {"long_string_arg length all ones", RequestReceiver, Put32(20, kAllOnes)},
  {"raw_bytes_arg count all ones", RequestReceiver, Put32(28, kAllOnes)},
  {"raw_bytes_arg count 1000000 in a short payload", RequestReceiver, Put32(28, 1000000)},
  {"tool name length all ones", RequestReceiver, Put32(32, kAllOnes)},
  {"string_container count all ones", ReplyReceiver, Put32(20, kAllOnes)},
  {"raw_bytes_container count one more than left", ReplyReceiver, Put32(24, 104 - 28 + 1)},
  {"float_container count within bytes left, values not", ReplyReceiver, Put32(16, 80)},
  {"torque count all ones", JointReceiver, Put32(4, kAllOnes)},
  {"data-kit string_container count all ones", KitReplyReceiver, Put32(8, kAllOnes)},
  {"data-kit float_container count 2^30", KitReplyReceiver, Put32(12, 1u << 30)},
  {"link_position count all ones", StreamReceiver, Put32(36, kAllOnes)},
  {"event description length all ones", EventReceiver, Put32(12, kAllOnes)},
  {"event description length past the end", EventReceiver, Put32(12, 100)},
};

// Parameterized over kMalformed, one test instance per row.
class Malformed : public ::testing::TestWithParam<MalformedCase>
{};

// Runs one bad decode under the allocation probe, then checks that the same receiver still accepts
// and stores a good sample, which shows a refused payload leaves the record usable.
TEST_P(Malformed, IsRefusedWithoutLargeAllocationAndTheNextGoodSampleDecodes)
{
  const MalformedCase& c = GetParam();
  Receiver receiver = c.receiver();
  const Bytes bad = c.corrupt(receiver.default_payload());

  // The probe covers only the bad decode, so the size checked below is the largest single request
  // that decode made.
  StartAllocationProbe();
  const bool accepted = receiver.decode(bad);
  const size_t largest_request = StopAllocationProbe();
  EXPECT_FALSE(accepted) << c.name << ": " << Hex(bad);
  // 64 KiB is the ceiling for any one allocation while a malformed payload is decoded.
  EXPECT_LT(largest_request, 64u * 1024u) << c.name;

  // The good payload goes into the record the failed decode touched.
  EXPECT_TRUE(receiver.decode(receiver.good_payload()));
  EXPECT_TRUE(receiver.holds_good());
}

// Instances are named by index because the row names contain spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Payloads, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Without this control a malformed case could pass only because its untouched payload already
// failed to decode.
TEST(MalformedControl, UntouchedDefaultPayloadsDecode)
{
  // The corrupted payloads above start from these; each must be valid before it is broken.
  for (auto make : {BoolReceiver, StatesReceiver, GripperReceiver, RequestReceiver, ReplyReceiver, JointReceiver,
                    MotionReceiver, KitReplyReceiver, EventReceiver, StreamReceiver})
  {
    // A fresh receiver per type, so each default payload is decoded into an untouched record.
    Receiver receiver = make();
    EXPECT_TRUE(receiver.decode(receiver.default_payload()));
  }
  // A trailing byte beyond the record is ignored.
  Receiver states = StatesReceiver();
  // The extra byte sits after a complete record and must neither cause a refusal nor change the
  // decoded values.
  Bytes longer = states.good_payload();
  longer.push_back(0xEE);
  EXPECT_TRUE(states.decode(longer));
  EXPECT_TRUE(states.holds_good());
}

// The guard itself: a count is checked against the bytes left before the sequence is touched.
struct CountCase
{
  // The element count written in front of a uint8_t sequence.
  uint32_t count;
  size_t bytes_left;  // after the count
  // Whether count bytes are available, which is also whether read_sequence is expected not to
  // throw.
  bool fits;
};

class SequenceCount : public ::testing::TestWithParam<CountCase>
{};

// Buffer layout: 8 lead bytes, a 4-byte count, then bytes_left bytes of 0x11. The Cdr reads from
// buffer's own storage, so the count written after the Cdr is built is the one it reads.
TEST_P(SequenceCount, CheckedBeforeResizing)
{
  const CountCase& c = GetParam();
  std::vector<char> buffer(8 + 4 + c.bytes_left, 0x11);
  eprosima::fastcdr::FastBuffer fast_buffer(buffer.data(), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast_buffer);
  uint64_t lead = 0;
  // Reading the uint64_t moves the position to 8, directly in front of the count.
  cdr >> lead;
  for (int i = 0; i < 4; ++i) buffer[8 + i] = static_cast<char>(c.count >> (8 * i));

  // Pre-filled with one element so that a refused count can be shown to leave the vector as it
  // was.
  std::vector<uint8_t> sequence = {9};
  StartAllocationProbe();
  bool threw = false;
  try
  {
    // A count above the bytes left must raise NotEnoughMemoryException before the vector is
    // resized.
    zelvar::wire::read_sequence(cdr, sequence);
  }
  catch (const eprosima::fastcdr::exception::NotEnoughMemoryException&)
  {
    threw = true;
  }
  const size_t largest_request = StopAllocationProbe();
  EXPECT_EQ(threw, !c.fits);
  if (c.fits)
  {
    EXPECT_EQ(sequence.size(), c.count);
    // 8 lead bytes plus 4 count bytes plus one byte per uint8_t element, e.g. 12 + 3 = 15 for the
    // {3, 4} row.
    EXPECT_EQ(cdr.getSerializedDataLength(), 12u + c.count);
  }
  else
  {
    EXPECT_EQ(sequence, std::vector<uint8_t>{9});   // untouched
    // A refused count puts the position back to 8, so the count can be read again.
    EXPECT_EQ(cdr.getSerializedDataLength(), 8u);  // position back before the count
    EXPECT_LT(largest_request, 1024u);
  }
}

// {3, 4} reads fewer bytes than remain and {5, 4} is one past them; 0x80000000 with nothing left
// would be a huge resize if the count were not checked first.
INSTANTIATE_TEST_SUITE_P(Counts, SequenceCount,
                         ::testing::Values(CountCase{0, 0, true}, CountCase{4, 4, true}, CountCase{3, 4, true},
                                           CountCase{5, 4, false}, CountCase{kAllOnes, 4, false},
                                           CountCase{0x80000000u, 0, false}));

}  // namespace
