// Wire types: the exact bytes of known records, and round trips of every record through its type support.
#include "builtin_interfaces/msg/Time.h"
#include "jmk_msgs/msg/CartesianCommandsPubSubTypes.h"
#include "jmk_msgs/msg/GripperStatesPubSubTypes.h"
#include "jmk_msgs/msg/JointCommandsPubSubTypes.h"
#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "jmk_msgs/msg/SystemStatusPubSubTypes.h"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/SystemStatus.h"

#include "zelvar_test/wire_bytes.hpp"
#include "zelvar_test/wire_samples.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <string>

namespace {

using namespace zelvar_test;
namespace jmk = jmk_msgs::msg;
namespace wvk = zelvar_wvk_msgs::msg;

const std::string kHeader = "00 01 00 00";
// ToolParams with an empty name: the name, three gap bytes, 68 zero bytes of numbers.
const std::string kEmptyTool = " 01 00 00 00 00" + Gap(3) + Zeros(68);
const std::string kEmptyString = " 01 00 00 00 00";

struct EncodingCase
{
  const char* name;
  std::function<Bytes()> encode;
  std::string expected;  // whole payload; "??" marks a gap byte
};

std::string RealtimeStatesBody()
{
  return " 01" + Gap(7) + " 05 00 00 00 00 00 00 00 02 00" + Gap(2) + " 00 00 00 3F 00 00 20 41 00";
}

const EncodingCase kEncodingCases[] = {
  {"Bool true, the heartbeat with the flag set",
   [] { return EncodeWith<std_msgs::msg::BoolPubSubType>(samples::Bool()); }, kHeader + " 01"},
  {"Bool default, the heartbeat as sent",
   [] { return EncodeWith<std_msgs::msg::BoolPubSubType>(std_msgs::msg::Bool()); }, kHeader + " 00"},
  {"Time sec 1 nanosec 2",
   [] {
     builtin_interfaces::msg::Time t;
     t.sec(1);
     t.nanosec(2);
     return EncodeRecord(t);
   },
   kHeader + " 01 00 00 00 02 00 00 00"},
  {"RealtimeStates: gaps before the uint64 and before the gripper floats",
   [] {
     jmk::RealtimeStates r;
     r.system_status().program_running(true);
     r.system_status().timeliness_failures(5);
     r.system_status().ctrl_mode(2);
     r.gripper_states().width(0.5f);
     r.gripper_states().force(10.0f);
     r.gripper_states().is_moving(false);
     return EncodeWith<jmk::RealtimeStatesPubSubType>(r);
   },
   kHeader + RealtimeStatesBody()},
  {"RPCRequest default with procedure 3: uint16 id, empty sequences and strings, tool from 28",
   [] {
     jmk::RPCRequest r;
     r.procedure_id(3);
     return EncodeWith<jmk::RPCRequestPubSubType>(r);
   },
   kHeader + " 03 00" + Gap(2) + Zeros(12) + kEmptyString + Gap(3) + Zeros(4) + kEmptyTool},
  {"RPCReply default with procedure 3 and success: uint32 id, tool from 24",
   [] {
     jmk::RPCReply r;
     r.procedure_id(3);
     r.success(true);
     return EncodeWith<jmk::RPCReplyPubSubType>(r);
   },
   kHeader + " 03 00 00 00 01" + Gap(3) + Zeros(16) + kEmptyTool},
  {"RPCReply procedure 70000 keeps all 32 bits",
   [] {
     jmk::RPCReply r;
     r.procedure_id(70000);
     return EncodeWith<jmk::RPCReplyPubSubType>(r);
   },
   kHeader + " 70 11 01 00 00" + Gap(3) + Zeros(16) + kEmptyTool},
  {"MotionCommands default: Cartesian part at 40 after two gap bytes",
   [] { return EncodeWith<jmk::MotionCommandsPubSubType>(jmk::MotionCommands()); },
   kHeader + Zeros(8) + Zeros(24) + Zeros(4) + " 00 00" + Gap(2) + Zeros(116)},
  {"MotionCommands with seven torques: 184 bytes",
   [] {
     jmk::MotionCommands r;
     r.sequence_num(1);
     r.joint_commands().torque(std::vector<float>(7, 1.0f));
     r.joint_commands().friction_comp_scale(2.0f);
     r.joint_commands().disable_gravity_comp(true);
     r.cartesian_commands().max_angular_acc(-2.0f);
     return EncodeWith<jmk::MotionCommandsPubSubType>(r);
   },
   kHeader + " 01" + Zeros(7) + " 07 00 00 00" + [] {
     std::string s;
     for (int i = 0; i < 7; ++i) s += " 00 00 80 3F";
     return s;
   }() + Zeros(20) + " 00 00 00 40 01 00" + Gap(2) + Zeros(112) + " 00 00 00 C0"},
  {"JointCommands: a float sequence is the count and the values",
   [] {
     jmk::JointCommands r;
     r.torque({1.0f, 2.0f});
     return EncodeWith<jmk::JointCommandsPubSubType>(r);
   },
   kHeader + " 02 00 00 00 00 00 80 3F 00 00 00 40" + Zeros(20) + Zeros(6)},
  {"CartesianCommands: 116 bytes, the limits at 100 to 112",
   [] {
     jmk::CartesianCommands r;
     r.pose()[0] = 1.0f;
     r.acceleration()[5] = 2.0f;
     r.max_linear_vel(-1.0f);
     r.max_angular_acc(0.5f);
     return EncodeWith<jmk::CartesianCommandsPubSubType>(r);
   },
   kHeader + " 00 00 80 3F" + Zeros(92) + " 00 00 00 40 00 00 80 BF" + Zeros(8) + " 00 00 00 3F"},
  {"ToolParams named abc: the string with its NUL, then the numbers 4-aligned",
   [] {
     jmk::ToolParams r;
     r.name("abc");
     r.mass(1.0f);
     return EncodeRecord(r);
   },
   kHeader + " 04 00 00 00 61 62 63 00 00 00 80 3F" + Zeros(64)},
  {"ToolParams whose name holds a NUL: the text ends there",
   [] {
     jmk::ToolParams r;
     r.name(std::string("ab\0c", 4));
     return EncodeRecord(r);
   },
   kHeader + " 03 00 00 00 61 62 00" + Gap(1) + Zeros(68)},
  {"RPCRequest octets follow their count without alignment",
   [] {
     jmk::RPCRequest r;
     r.raw_bytes_arg({0xAA, 0xBB, 0xCC});
     r.string_args({"hi"});
     return EncodeWith<jmk::RPCRequestPubSubType>(r);
   },
   kHeader + " 00 00" + Gap(2) + Zeros(8) + " 01 00 00 00 03 00 00 00 68 69 00" + Gap(1) + kEmptyString + Gap(3) +
       " 03 00 00 00 AA BB CC" + Gap(1) + kEmptyTool},
  {"data-kit SystemStatus: signed safety state, one byte per input",
   [] {
     wvk::SystemStatus r;
     r.system_state(4);
     r.safety_state(-1);
     r.digital_inputs()[0] = true;
     return EncodeRecord(r);
   },
   kHeader + " 04 00 FF FF" + Zeros(8) + " 01" + Zeros(17)},
  {"AllBasicStreamData with empty joint sequences: 240 bytes",
   [] {
     wvk::AllBasicStreamData r;
     r.system_status().digital_inputs()[17] = true;
     r.cartesian().tcp_pose()[0] = 1.0f;
     r.server_time().sec(1);
     r.server_time().nanosec(2);
     return EncodeWith<wvk::AllBasicStreamDataPubSubType>(r);
   },
   kHeader + Zeros(29) + " 01" + Gap(2) + Zeros(48) + " 00 00 80 3F" + Zeros(148) + " 01 00 00 00 02 00 00 00"},
  {"EventLog default: 37 bytes, four empty strings",
   [] { return EncodeWith<wvk::EventLogPubSubType>(wvk::EventLog()); },
   kHeader + " 00 00" + Gap(2) + Zeros(4) + kEmptyString + Gap(3) + kEmptyString + Gap(3) + kEmptyString + Gap(3) +
       kEmptyString},
  {"data-kit RPCRequest id 8: six bytes",
   [] {
     wvk::RPCRequest r;
     r.request_id(8);
     return EncodeWith<wvk::RPCRequestPubSubType>(r);
   },
   kHeader + " 08 00"},
  {"data-kit RPCReply id 2 with success: strings before floats",
   [] {
     wvk::RPCReply r;
     r.request_id(2);
     r.success(true);
     return EncodeWith<wvk::RPCReplyPubSubType>(r);
   },
   kHeader + " 02 00 01" + Gap(1) + Zeros(8)},
};

class Encoding : public ::testing::TestWithParam<EncodingCase>
{};

TEST_P(Encoding, WritesExactBytes)
{
  EXPECT_TRUE(MatchesPattern(GetParam().encode(), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Records, Encoding, ::testing::ValuesIn(kEncodingCases),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(EncodingSizes, BodySizesOfTypicalSamples)
{
  jmk::MotionCommands motion;
  EXPECT_EQ(EncodeWith<jmk::MotionCommandsPubSubType>(motion).size(), 4u + 156u);
  motion.joint_commands().torque(std::vector<float>(7, 0.0f));
  EXPECT_EQ(EncodeWith<jmk::MotionCommandsPubSubType>(motion).size(), 4u + 184u);

  jmk::RPCRequest request;
  EXPECT_EQ(EncodeWith<jmk::RPCRequestPubSubType>(request).size(), 4u + 104u);
  jmk::RPCReply reply;
  EXPECT_EQ(EncodeWith<jmk::RPCReplyPubSubType>(reply).size(), 4u + 100u);

  // Seven values in each of the twelve joint sequences: 32 + 12 * (4 + 28) + 152 + 8.
  wvk::AllBasicStreamData stream;
  for (auto* seq : {&stream.joint().link_position(), &stream.joint().motor_position(),
                    &stream.joint().link_velocity(), &stream.joint().motor_velocity(), &stream.joint().torque(),
                    &stream.joint().torque_dot(), &stream.joint().torque_ext(), &stream.joint().torque_interact(),
                    &stream.joint().torque_des(), &stream.joint().temperature(),
                    &stream.joint().link_contact_force(), &stream.joint().link_contact_pos()})
  {
    seq->assign(7, 0.0f);
  }
  stream.server_time().sec(0x11223344);
  const Bytes bytes = EncodeWith<wvk::AllBasicStreamDataPubSubType>(stream);
  ASSERT_EQ(bytes.size(), 580u);
  EXPECT_EQ(bytes[4 + 568], 0x44);  // server_time right after the Cartesian block
}

TEST(EncodingStrings, EmbeddedNulIsCutOnTheWireButCountedBySize)
{
  jmk::ToolParams tool;
  tool.name(std::string("ab\0c", 4));
  EXPECT_EQ(jmk::ToolParams::getCdrSerializedSize(tool, 0), 4u + 4u + 1u + 3u + 68u);
  EXPECT_EQ(EncodeRecord(tool).size(), 4u + 4u + 3u + 1u + 68u);
}

TEST(EncodingStrings, LongStringArgKeepsItsFirst10000Characters)
{
  std::string text(10001, 'a');
  text[9999] = 'z';
  jmk::RPCRequest request;
  request.long_string_arg(text);
  EXPECT_EQ(request.long_string_arg().size(), 10000u);
  EXPECT_EQ(request.long_string_arg().to_string(), text.substr(0, 10000));

  const Bytes bytes = EncodeWith<jmk::RPCRequestPubSubType>(request);
  // Length field at body offset 16 counts 10000 characters and the NUL.
  EXPECT_TRUE(MatchesPattern(Bytes(bytes.begin() + 20, bytes.begin() + 24), "11 27 00 00"));
  jmk::RPCRequest back;
  ASSERT_TRUE(DecodeWith<jmk::RPCRequestPubSubType>(bytes, back));
  EXPECT_EQ(back, request);

  request.long_string_arg(std::string("plan\0hidden", 11));
  EXPECT_EQ(request.long_string_arg().to_string(), "plan");
}

TEST(EncodingStrings, ReceivedLongStringIsCutTo10000Characters)
{
  // A peer that sends a longer text: the held value keeps the first 10000 characters.
  jmk::RPCRequest request;
  Bytes bytes = EncodeWith<jmk::RPCRequestPubSubType>(request);
  const std::string text(10007, 'q');
  Bytes grown(bytes.begin(), bytes.begin() + 20);
  const uint32_t length = static_cast<uint32_t>(text.size() + 1);
  for (int i = 0; i < 4; ++i) grown.push_back(static_cast<uint8_t>(length >> (8 * i)));
  grown.insert(grown.end(), text.begin(), text.end());
  grown.push_back(0);
  while ((grown.size() - 4) % 4 != 0) grown.push_back(0);
  grown.insert(grown.end(), bytes.begin() + 28, bytes.end());  // raw bytes count and tool params
  jmk::RPCRequest back;
  ASSERT_TRUE(DecodeWith<jmk::RPCRequestPubSubType>(grown, back));
  EXPECT_EQ(back.long_string_arg().size(), 10000u);
}

TEST(EncodingSequences, OctetBlockLongerThanItsBoundTravelsInFull)
{
  jmk::RPCRequest request;
  request.raw_bytes_arg(std::vector<uint8_t>(1000001, 0x5A));
  request.raw_bytes_arg().back() = 0x01;
  const Bytes bytes = EncodeWith<jmk::RPCRequestPubSubType>(request);
  EXPECT_EQ(bytes.size(), 4u + 28u + 1000001u + 3u + 76u);  // count at 24, gap to 4, tool
  jmk::RPCRequest back;
  ASSERT_TRUE(DecodeWith<jmk::RPCRequestPubSubType>(bytes, back));
  EXPECT_EQ(back, request);
  // The largest size still counts the bound.
  jmk::RPCRequestPubSubType type_support;
  EXPECT_EQ(type_support.m_typeSize, 1037160u);
}

TEST(EncodingByteOrder, BigEndianPayloadIsReadAndReported)
{
  uint16_t encapsulation = 0;
  wvk::RPCRequest request;
  ASSERT_TRUE(DecodeWith<wvk::RPCRequestPubSubType>({0x00, 0x00, 0x00, 0x00, 0x00, 0x08}, request, &encapsulation));
  EXPECT_EQ(request.request_id(), 8);
  EXPECT_EQ(encapsulation, 0x0000);

  ASSERT_TRUE(DecodeWith<wvk::RPCRequestPubSubType>({0x00, 0x01, 0x00, 0x00, 0x09, 0x00}, request, &encapsulation));
  EXPECT_EQ(request.request_id(), 9);
  EXPECT_EQ(encapsulation, 0x0001);
}

TEST(EncodingByteOrder, WriterUsesHostOrderAndSetsEncapsulation)
{
  std_msgs::msg::BoolPubSubType type_support;
  std_msgs::msg::Bool flag;
  Payload payload(8);
  payload.encapsulation = 0x7777;
  ASSERT_TRUE(type_support.serialize(&flag, &payload));
  EXPECT_EQ(payload.encapsulation, 0x0001);
  EXPECT_EQ(payload.length, 5u);
}

TEST(EncodingSigned, SafetyStateFFFFReadsBackAsMinusOne)
{
  wvk::AllBasicStreamData stream;
  Bytes bytes = EncodeWith<wvk::AllBasicStreamDataPubSubType>(stream);
  bytes[6] = 0xFF;
  bytes[7] = 0xFF;
  ASSERT_TRUE(DecodeWith<wvk::AllBasicStreamDataPubSubType>(bytes, stream));
  EXPECT_EQ(stream.system_status().safety_state(), -1);
}

// ---- round trips of every record with a type support ----

template<class PubSub, typename PubSub::type (*Make)()>
struct Sample
{
  using Support = PubSub;
  using Record = typename PubSub::type;
  static Record Make_() { return Make(); }
};

template<class S>
class RoundTrip : public ::testing::Test
{};

using AllSamples = ::testing::Types<
    Sample<std_msgs::msg::BoolPubSubType, &samples::Bool>,
    Sample<jmk::SystemStatusPubSubType, &samples::JmkSystemStatus>,
    Sample<jmk::GripperStatesPubSubType, &samples::GripperStates>,
    Sample<jmk::RealtimeStatesPubSubType, &samples::RealtimeStates>,
    Sample<jmk::RPCRequestPubSubType, &samples::JmkRequest>,
    Sample<jmk::RPCReplyPubSubType, &samples::JmkReply>,
    Sample<jmk::JointCommandsPubSubType, &samples::JointCommands>,
    Sample<jmk::CartesianCommandsPubSubType, &samples::CartesianCommands>,
    Sample<jmk::MotionCommandsPubSubType, &samples::MotionCommands>,
    Sample<wvk::RPCRequestPubSubType, &samples::WvkRequest>,
    Sample<wvk::RPCReplyPubSubType, &samples::WvkReply>,
    Sample<wvk::EventLogPubSubType, &samples::EventLog>,
    Sample<wvk::AllBasicStreamDataPubSubType, &samples::StreamData>>;
TYPED_TEST_SUITE(RoundTrip, AllSamples);

TYPED_TEST(RoundTrip, IntoFreshRecord)
{
  using S = TypeParam;
  const typename S::Record sample = S::Make_();
  ASSERT_NE(sample, typename S::Record());
  const Bytes bytes = EncodeWith<typename S::Support>(sample);
  EXPECT_EQ(bytes.size(), S::Record::getCdrSerializedSize(sample, 0) + 4);

  typename S::Support type_support;
  auto* fresh = static_cast<typename S::Record*>(type_support.createData());
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(*fresh == typename S::Record());
  EXPECT_TRUE(DecodeWith<typename S::Support>(bytes, *fresh));
  EXPECT_EQ(*fresh, sample);
  type_support.deleteData(fresh);
}

TYPED_TEST(RoundTrip, IntoReusedRecordReplacesEveryMember)
{
  using S = TypeParam;
  // Decoding the default record into a filled one must empty its sequences and strings.
  typename S::Record target = S::Make_();
  const typename S::Record empty;
  ASSERT_TRUE(DecodeWith<typename S::Support>(EncodeWith<typename S::Support>(empty), target));
  EXPECT_EQ(target, empty);
  // And the filled sample back into it.
  const typename S::Record sample = S::Make_();
  ASSERT_TRUE(DecodeWith<typename S::Support>(EncodeWith<typename S::Support>(sample), target));
  EXPECT_EQ(target, sample);
}

TYPED_TEST(RoundTrip, FromBigEndianWriter)
{
  using S = TypeParam;
  const typename S::Record sample = S::Make_();
  const Bytes bytes = EncodeRecord(sample, eprosima::fastcdr::Cdr::BIG_ENDIANNESS);
  ASSERT_EQ(bytes[1], 0x00);
  typename S::Record back;
  uint16_t encapsulation = 0x7777;
  ASSERT_TRUE(DecodeWith<typename S::Support>(bytes, back, &encapsulation));
  EXPECT_EQ(encapsulation, 0x0000);
  EXPECT_EQ(back, sample);
}

TEST(RoundTripNested, RecordsWithoutTypeSupport)
{
  // Time, ToolParams and the data kit's nested records travel inside others; check them on their own too.
  const auto check = [](const auto& sample) {
    using Record = std::decay_t<decltype(sample)>;
    const Bytes bytes = EncodeRecord(sample);
    eprosima::fastcdr::FastBuffer buffer(const_cast<char*>(reinterpret_cast<const char*>(bytes.data())),
                                         bytes.size());
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    Record back;
    back.deserialize(cdr);
    EXPECT_EQ(back, sample);
    EXPECT_EQ(cdr.getSerializedDataLength(), bytes.size());
  };
  check(samples::ToolParams());
  check(samples::StreamData().server_time());
  check(samples::StreamData().system_status());
  check(samples::StreamData().joint());
  check(samples::StreamData().cartesian());
}

}  // namespace
