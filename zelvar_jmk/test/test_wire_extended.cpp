// Extended stream types (ExtraJointData, ExtraCartesianData, AllExtraStreamData) and the type supports of the
// records that otherwise travel only nested (BasicCartesianData, SystemStatus, BasicJointData, ToolParams): exact
// bytes, sizes, type names, key and sample handling, round trips and malformed payloads.
#include "jmk_msgs/msg/ToolParamsPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllExtraStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/BasicCartesianDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/BasicJointDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/ExtraCartesianData.h"
#include "zelvar_wvk_msgs/msg/ExtraJointDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/SystemStatusPubSubTypes.h"

#include "zelvar_test/alloc_probe.hpp"
#include "zelvar_test/wire_bytes.hpp"
#include "zelvar_test/wire_samples.hpp"

#include <fastcdr/exceptions/NotEnoughMemoryException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace {

using namespace zelvar_test;
namespace wvk = zelvar_wvk_msgs::msg;
using eprosima::fastdds::dds::TopicDataType;

const std::string kHeader = "00 01 00 00";

// ---- filled samples ----

wvk::ExtraJointData JointSample(size_t n = 7, size_t m = 7)
{
  wvk::ExtraJointData r;
  r.position_des(samples::FloatRamp(n, 0.0f));
  r.velocity_des(samples::FloatRamp(m, 10.0f));
  return r;
}

wvk::ExtraCartesianData CartesianSample()
{
  wvk::ExtraCartesianData r;
  samples::Ramp(r.tcp_pose_des(), 20.0f);
  samples::Ramp(r.tcp_velocity_des(), 30.0f);
  samples::Ramp(r.wrench_des_in_ctrl_frame(), 40.0f);
  return r;
}

wvk::AllExtraStreamData AllSample()
{
  wvk::AllExtraStreamData r;
  r.joint(JointSample());
  r.cartesian(CartesianSample());
  return r;
}

wvk::SystemStatus WvkStatus() { return samples::StreamData().system_status(); }
wvk::BasicJointData BasicJoint() { return samples::StreamData().joint(); }
wvk::BasicCartesianData BasicCartesian() { return samples::StreamData().cartesian(); }

// ---- the six type supports ----

struct TypeSupportCase
{
  const char* type_name;
  size_t largest_body;
  uint32_t type_size;
  bool bounded_and_plain;
  std::function<std::unique_ptr<TopicDataType>()> make;
  std::function<size_t()> max_body;
  std::function<bool(const void*)> is_default;
  size_t record_size;
};

template<class PubSub>
TypeSupportCase Case(const char* name, size_t largest_body, uint32_t type_size, bool plain)
{
  using Record = typename PubSub::type;
  return {name, largest_body, type_size, plain, [] { return std::make_unique<PubSub>(); },
          [] { return Record::getMaxCdrSerializedSize(0); },
          [](const void* memory) { return *static_cast<const Record*>(memory) == Record(); }, sizeof(Record)};
}

const TypeSupportCase kTypeSupports[] = {
  Case<wvk::BasicCartesianDataPubSubType>("zelvar_wvk_msgs::msg::dds_::BasicCartesianData_", 152, 156, true),
  Case<wvk::SystemStatusPubSubType>("zelvar_wvk_msgs::msg::dds_::SystemStatus_", 30, 36, true),
  Case<wvk::BasicJointDataPubSubType>("zelvar_wvk_msgs::msg::dds_::BasicJointData_", 4848, 4852, false),
  Case<wvk::ExtraJointDataPubSubType>("zelvar_wvk_msgs::msg::dds_::ExtraJointData_", 808, 812, false),
  Case<wvk::AllExtraStreamDataPubSubType>("zelvar_wvk_msgs::msg::dds_::AllExtraStreamData_", 884, 888, false),
  Case<jmk_msgs::msg::ToolParamsPubSubType>("jmk_msgs::msg::dds_::ToolParams_", 328, 332, false),
};

class ExtendedTypeSupport : public ::testing::TestWithParam<TypeSupportCase>
{};

TEST_P(ExtendedTypeSupport, NameSizesBoundsAndKey)
{
  const auto& c = GetParam();
  const auto type_support = c.make();
  EXPECT_STREQ(type_support->getName(), c.type_name);
  EXPECT_EQ(c.max_body(), c.largest_body);
  EXPECT_EQ(type_support->m_typeSize, c.type_size);
  EXPECT_FALSE(type_support->m_isGetKeyDefined);
  EXPECT_EQ(type_support->is_bounded(), c.bounded_and_plain);
  EXPECT_EQ(type_support->is_plain(), c.bounded_and_plain);
}

TEST_P(ExtendedTypeSupport, KeyDataAndSampleConstruction)
{
  const auto& c = GetParam();
  const auto type_support = c.make();

  void* data = type_support->createData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(c.is_default(data));
  eprosima::fastrtps::rtps::InstanceHandle_t handle;
  for (uint8_t i = 0; i < 16; ++i) handle.value[i] = static_cast<uint8_t>(0xC0 + i);
  const auto before = handle;
  EXPECT_FALSE(type_support->getKey(data, &handle, false));
  EXPECT_FALSE(type_support->getKey(data, &handle, true));
  EXPECT_EQ(handle, before);
  type_support->deleteData(data);

  std::unique_ptr<uint64_t[]> storage(new uint64_t[c.record_size / 8 + 1]);
  std::memset(storage.get(), 0xAB, c.record_size);
  const bool constructed = type_support->construct_sample(storage.get());
  EXPECT_EQ(constructed, c.bounded_and_plain);
  if (constructed)
  {
    EXPECT_TRUE(c.is_default(storage.get()));
  }
  else
  {
    const auto* bytes = reinterpret_cast<const uint8_t*>(storage.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + c.record_size, [](uint8_t b) { return b == 0xAB; }));
  }
}

INSTANTIATE_TEST_SUITE_P(SixTypes, ExtendedTypeSupport, ::testing::ValuesIn(kTypeSupports),
                         [](const ::testing::TestParamInfo<TypeSupportCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(ExtendedKeys, NoStructureDeclaresOne)
{
  EXPECT_FALSE(wvk::ExtraJointData::isKeyDefined());
  EXPECT_FALSE(wvk::ExtraCartesianData::isKeyDefined());
  EXPECT_FALSE(wvk::AllExtraStreamData::isKeyDefined());
  for (size_t a : {0u, 3u, 17u})
  {
    EXPECT_EQ(wvk::ExtraJointData::getKeyMaxCdrSerializedSize(a), a);
    EXPECT_EQ(wvk::ExtraCartesianData::getKeyMaxCdrSerializedSize(a), a);
    EXPECT_EQ(wvk::AllExtraStreamData::getKeyMaxCdrSerializedSize(a), a);
  }
  char buffer[8] = {};
  eprosima::fastcdr::FastBuffer fast_buffer(buffer, sizeof(buffer));
  eprosima::fastcdr::Cdr cdr(fast_buffer);
  AllSample().serializeKey(cdr);
  AllSample().joint().serializeKey(cdr);
  AllSample().cartesian().serializeKey(cdr);
  EXPECT_EQ(cdr.getSerializedDataLength(), 0u);
}

// ---- sizes ----

TEST(ExtendedSizes, LargestSizesFromAlignedAndUnalignedStarts)
{
  // From a 4-aligned start no gap occurs; from any other start the padding to the next multiple of 4 comes once.
  EXPECT_EQ(wvk::ExtraJointData::getMaxCdrSerializedSize(0), 808u);
  EXPECT_EQ(wvk::ExtraCartesianData::getMaxCdrSerializedSize(0), 76u);
  EXPECT_EQ(wvk::AllExtraStreamData::getMaxCdrSerializedSize(0), 884u);
  EXPECT_EQ(wvk::ExtraJointData::getMaxCdrSerializedSize(4), 808u);
  EXPECT_EQ(wvk::ExtraJointData::getMaxCdrSerializedSize(1), 811u);
  EXPECT_EQ(wvk::ExtraCartesianData::getMaxCdrSerializedSize(2), 78u);
  EXPECT_EQ(wvk::AllExtraStreamData::getMaxCdrSerializedSize(3), 885u);
}

TEST(ExtendedSizes, ActualSizesFollowTheSequenceLengths)
{
  struct
  {
    size_t n, m;
  } const lengths[] = {{0, 0}, {7, 7}, {1, 0}, {0, 3}, {150, 2}};
  for (const auto& l : lengths)
  {
    const wvk::ExtraJointData joint = JointSample(l.n, l.m);
    EXPECT_EQ(wvk::ExtraJointData::getCdrSerializedSize(joint, 0), 8 + 4 * l.n + 4 * l.m);
    EXPECT_EQ(wvk::ExtraJointData::getCdrSerializedSize(joint, 1), 11 + 4 * l.n + 4 * l.m);
    wvk::AllExtraStreamData all;
    all.joint(joint);
    EXPECT_EQ(wvk::AllExtraStreamData::getCdrSerializedSize(all, 0), 84 + 4 * l.n + 4 * l.m);
  }
  EXPECT_EQ(wvk::ExtraCartesianData::getCdrSerializedSize(CartesianSample(), 0), 76u);
  EXPECT_EQ(wvk::ExtraCartesianData::getCdrSerializedSize(CartesianSample(), 5), 79u);
}

TEST(ExtendedSizes, SizeProviderAddsTheHeader)
{
  wvk::ExtraJointDataPubSubType joint_support;
  wvk::ExtraJointData joint;
  EXPECT_EQ(joint_support.getSerializedSizeProvider(&joint)(), 12u);
  // Computed when called, from the sample as it then is.
  auto provider = joint_support.getSerializedSizeProvider(&joint);
  joint.position_des({1.0f, 2.0f, 3.0f});
  EXPECT_EQ(provider(), 24u);

  wvk::AllExtraStreamDataPubSubType all_support;
  wvk::AllExtraStreamData all = AllSample();
  EXPECT_EQ(all_support.getSerializedSizeProvider(&all)(), 144u);
}

// ---- exact bytes ----

struct BytesCase
{
  const char* name;
  std::function<Bytes()> encode;
  std::string expected;
};

const BytesCase kBytes[] = {
  {"default ExtraJointData: two zero counts",
   [] { return EncodeWith<wvk::ExtraJointDataPubSubType>(wvk::ExtraJointData()); }, kHeader + Zeros(8)},
  {"ExtraJointData {1, 2} and {-1}",
   [] {
     wvk::ExtraJointData r;
     r.position_des({1.0f, 2.0f});
     r.velocity_des({-1.0f});
     return EncodeWith<wvk::ExtraJointDataPubSubType>(r);
   },
   kHeader + " 02 00 00 00 00 00 80 3F 00 00 00 40 01 00 00 00 00 00 80 BF"},
  {"AllExtraStreamData: joint counts, then the 19 Cartesian floats",
   [] {
     wvk::AllExtraStreamData r;
     r.joint().velocity_des({0.5f});
     r.cartesian().tcp_pose_des()[0] = 1.0f;
     r.cartesian().tcp_pose_des()[6] = 2.0f;
     r.cartesian().tcp_velocity_des()[0] = -2.0f;
     r.cartesian().wrench_des_in_ctrl_frame()[5] = 0.5f;
     return EncodeWith<wvk::AllExtraStreamDataPubSubType>(r);
   },
   kHeader + " 00 00 00 00 01 00 00 00 00 00 00 3F"  // empty position_des, velocity_des {0.5}
       + " 00 00 80 3F" + Zeros(20) + " 00 00 00 40"  // tcp_pose_des (offset 12)
       + " 00 00 00 C0" + Zeros(20)                   // tcp_velocity_des (offset 40)
       + Zeros(20) + " 00 00 00 3F"},                 // wrench_des_in_ctrl_frame (offset 64)
  {"SystemStatus (data kit) through its own type support",
   [] {
     wvk::SystemStatus r;
     r.system_state(0x0102);
     r.safety_state(-2);
     r.safety_inputs()[0] = true;
     r.digital_inputs()[17] = true;
     return EncodeWith<wvk::SystemStatusPubSubType>(r);
   },
   kHeader + " 02 01 FE FF 01" + Zeros(7) + Zeros(17) + " 01"},
  {"ToolParams with the name abc",
   [] {
     jmk_msgs::msg::ToolParams r;
     r.name("abc");
     r.mass(1.0f);
     return EncodeWith<jmk_msgs::msg::ToolParamsPubSubType>(r);
   },
   kHeader + " 04 00 00 00 61 62 63 00 00 00 80 3F" + Zeros(64)},
};

class ExtendedBytes : public ::testing::TestWithParam<BytesCase>
{};

TEST_P(ExtendedBytes, WritesExactBytes)
{
  EXPECT_TRUE(MatchesPattern(GetParam().encode(), GetParam().expected)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Records, ExtendedBytes, ::testing::ValuesIn(kBytes),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(ExtendedEncoding, TypeSupportsWriteWhatTheNestedRecordsWrite)
{
  // The new type supports of the formerly nested-only records encode exactly as the record does on its own.
  EXPECT_EQ(EncodeWith<wvk::BasicCartesianDataPubSubType>(BasicCartesian()), EncodeRecord(BasicCartesian()));
  EXPECT_EQ(EncodeWith<wvk::BasicJointDataPubSubType>(BasicJoint()), EncodeRecord(BasicJoint()));
  EXPECT_EQ(EncodeWith<wvk::SystemStatusPubSubType>(WvkStatus()), EncodeRecord(WvkStatus()));
  EXPECT_EQ(EncodeWith<jmk_msgs::msg::ToolParamsPubSubType>(samples::ToolParams()),
            EncodeRecord(samples::ToolParams()));
  // AllExtraStreamData is its joint part immediately followed by its Cartesian part.
  const Bytes all = EncodeRecord(AllSample());
  const Bytes joint = EncodeRecord(AllSample().joint());
  const Bytes cartesian = EncodeRecord(AllSample().cartesian());
  Bytes joined = joint;
  joined.insert(joined.end(), cartesian.begin() + 4, cartesian.end());
  EXPECT_EQ(all, joined);
  EXPECT_EQ(all.size(), 4u + 140u);
}

TEST(ExtendedEncoding, LongSequenceIsWrittenWholeWhenTheBufferHoldsIt)
{
  // 100 floats per sequence only size the estimate; a longer sequence travels whole.
  const wvk::ExtraJointData joint = JointSample(150, 0);
  const Bytes bytes = EncodeWith<wvk::ExtraJointDataPubSubType>(joint);
  EXPECT_EQ(bytes.size(), 4u + 8u + 600u);
  wvk::ExtraJointData back;
  ASSERT_TRUE(DecodeWith<wvk::ExtraJointDataPubSubType>(bytes, back));
  EXPECT_EQ(back, joint);

  // A payload sized by the type size is too small for 150 + 150 floats: serialize refuses, length unchanged.
  wvk::ExtraJointDataPubSubType type_support;
  wvk::ExtraJointData big = JointSample(150, 150);
  Payload payload(type_support.m_typeSize);
  payload.length = 77;
  EXPECT_FALSE(type_support.serialize(&big, &payload));
  EXPECT_EQ(payload.length, 77u);
}

// ---- round trips ----

template<class PubSub>
void ExpectRoundTrip(const typename PubSub::type& sample)
{
  using Record = typename PubSub::type;
  ASSERT_NE(sample, Record());
  // Into a fresh record, into a reused record (default then filled), and from a big-endian writer.
  Record fresh;
  ASSERT_TRUE(DecodeWith<PubSub>(EncodeWith<PubSub>(sample), fresh));
  EXPECT_EQ(fresh, sample);
  Record reused = sample;
  ASSERT_TRUE(DecodeWith<PubSub>(EncodeWith<PubSub>(Record()), reused));
  EXPECT_EQ(reused, Record());
  Record big;
  uint16_t encapsulation = 0x7777;
  ASSERT_TRUE(DecodeWith<PubSub>(EncodeRecord(sample, eprosima::fastcdr::Cdr::BIG_ENDIANNESS), big, &encapsulation));
  EXPECT_EQ(encapsulation, 0x0000);
  EXPECT_EQ(big, sample);
}

TEST(ExtendedRoundTrip, EveryTypeSupport)
{
  ExpectRoundTrip<wvk::ExtraJointDataPubSubType>(JointSample(3, 5));
  ExpectRoundTrip<wvk::AllExtraStreamDataPubSubType>(AllSample());
  ExpectRoundTrip<wvk::BasicCartesianDataPubSubType>(BasicCartesian());
  ExpectRoundTrip<wvk::SystemStatusPubSubType>(WvkStatus());
  ExpectRoundTrip<wvk::BasicJointDataPubSubType>(BasicJoint());
  ExpectRoundTrip<jmk_msgs::msg::ToolParamsPubSubType>(samples::ToolParams());
}

// ---- malformed payloads ----

TEST(ExtendedMalformed, CountBeyondTheDataLeavesTheMemberAndRestoresThePosition)
{
  // A payload whose first count (7) exceeds the 4 bytes that follow it.
  Bytes bytes = EncodeRecord(wvk::ExtraJointData());
  bytes[4] = 7;
  bytes.resize(12);

  wvk::ExtraJointData target = JointSample(2, 2);
  const wvk::ExtraJointData before = target;
  EXPECT_FALSE(DecodeWith<wvk::ExtraJointDataPubSubType>(bytes, target));
  EXPECT_EQ(target.position_des(), before.position_des());

  // At the record level: the not-enough-memory error, the stream back before that count.
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(bytes.data()), bytes.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.read_encapsulation();
  const size_t before_count = cdr.getSerializedDataLength();
  EXPECT_THROW(target.deserialize(cdr), eprosima::fastcdr::exception::NotEnoughMemoryException);
  EXPECT_EQ(cdr.getSerializedDataLength(), before_count);
  EXPECT_EQ(target.position_des(), before.position_des());
}

TEST(ExtendedMalformed, HugeCountsAreRefusedWithoutAllocating)
{
  const auto put_all_ones = [](Bytes b, size_t offset) {
    for (size_t i = 0; i < 4; ++i) b.at(offset + i) = 0xFF;
    return b;
  };
  struct
  {
    const char* name;
    std::function<bool()> decode;
  } const cases[] = {
    {"ExtraJointData first count",
     [&] {
       wvk::ExtraJointData r;
       return DecodeWith<wvk::ExtraJointDataPubSubType>(put_all_ones(EncodeRecord(wvk::ExtraJointData()), 4), r);
     }},
    {"ExtraJointData second count",
     [&] {
       wvk::ExtraJointData r;
       return DecodeWith<wvk::ExtraJointDataPubSubType>(put_all_ones(EncodeRecord(wvk::ExtraJointData()), 8), r);
     }},
    {"AllExtraStreamData second count",
     [&] {
       wvk::AllExtraStreamData r;
       return DecodeWith<wvk::AllExtraStreamDataPubSubType>(
           put_all_ones(EncodeRecord(wvk::AllExtraStreamData()), 8), r);
     }},
    {"BasicJointData last count",
     [&] {
       wvk::BasicJointData r;
       return DecodeWith<wvk::BasicJointDataPubSubType>(put_all_ones(EncodeRecord(wvk::BasicJointData()), 48), r);
     }},
  };
  for (const auto& c : cases)
  {
    StartAllocationProbe();
    const bool accepted = c.decode();
    const size_t largest_request = StopAllocationProbe();
    EXPECT_FALSE(accepted) << c.name;
    EXPECT_LT(largest_request, 64u * 1024u) << c.name;
  }
}

TEST(ExtendedMalformed, EveryTruncationIsRefusedAndTheNextGoodSampleDecodes)
{
  const auto check = [](auto type_support_tag, const auto& sample) {
    using PubSub = decltype(type_support_tag);
    using Record = typename PubSub::type;
    const Bytes good = EncodeWith<PubSub>(sample);
    Record target;
    for (size_t size = 0; size < good.size(); ++size)
    {
      // Every cut ends inside a member (no trailing gap bytes in these records), so every cut is refused.
      EXPECT_FALSE(DecodeWith<PubSub>(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), target))
          << Record::getMaxCdrSerializedSize(0) << " cut to " << size;
    }
    EXPECT_TRUE(DecodeWith<PubSub>(good, target));
    EXPECT_EQ(target, sample);
  };
  check(wvk::ExtraJointDataPubSubType(), JointSample(2, 3));
  check(wvk::AllExtraStreamDataPubSubType(), AllSample());
  check(wvk::BasicCartesianDataPubSubType(), BasicCartesian());
  check(wvk::SystemStatusPubSubType(), WvkStatus());
  check(jmk_msgs::msg::ToolParamsPubSubType(), samples::ToolParams());
}

TEST(ExtendedMalformed, InvalidBooleanAndStringBytesAreRefused)
{
  // A safety-input byte other than 0 or 1.
  Bytes status = EncodeRecord(WvkStatus());
  status.at(4 + 4 + 2) = 0x02;
  wvk::SystemStatus status_back;
  EXPECT_FALSE(DecodeWith<wvk::SystemStatusPubSubType>(status, status_back));
  // A tool-name length running past the end of the payload.
  Bytes tool = EncodeRecord(samples::ToolParams());
  for (size_t i = 0; i < 4; ++i) tool.at(4 + i) = static_cast<uint8_t>(0x7FFFFFF0u >> (8 * i));
  jmk_msgs::msg::ToolParams tool_back;
  StartAllocationProbe();
  EXPECT_FALSE(DecodeWith<jmk_msgs::msg::ToolParamsPubSubType>(tool, tool_back));
  EXPECT_LT(StopAllocationProbe(), 64u * 1024u);
  // A header shorter than four bytes.
  wvk::ExtraJointData joint_back;
  EXPECT_FALSE(DecodeWith<wvk::ExtraJointDataPubSubType>(Bytes{0x00, 0x01}, joint_back));
}

// ---- record shape ----

TEST(ExtendedRecordShape, DefaultsCopiesMovesSettersAndEquality)
{
  const wvk::ExtraCartesianData zero;
  EXPECT_TRUE(std::all_of(zero.tcp_pose_des().begin(), zero.tcp_pose_des().end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(zero.wrench_des_in_ctrl_frame().begin(), zero.wrench_des_in_ctrl_frame().end(),
                          [](float v) { return v == 0; }));
  EXPECT_TRUE(wvk::ExtraJointData().position_des().empty());
  EXPECT_TRUE(wvk::ExtraJointData().velocity_des().empty());

  const wvk::AllExtraStreamData sample = AllSample();
  wvk::AllExtraStreamData copy(sample);
  EXPECT_EQ(copy, sample);
  wvk::AllExtraStreamData moved(std::move(copy));
  EXPECT_EQ(moved, sample);
  wvk::AllExtraStreamData assigned;
  assigned = sample;
  EXPECT_EQ(assigned, sample);

  // Each member takes part in the comparison.
  wvk::AllExtraStreamData other = sample;
  other.joint().velocity_des().back() += 1.0f;
  EXPECT_NE(other, sample);
  other = sample;
  other.cartesian().wrench_des_in_ctrl_frame()[5] += 1.0f;
  EXPECT_NE(other, sample);
  other = sample;
  other.cartesian().tcp_velocity_des()[0] += 1.0f;
  EXPECT_TRUE(other != sample);

  // Setters by copy and by move.
  wvk::ExtraJointData joint;
  std::vector<float> values = {1.0f, 2.0f};
  joint.position_des(values);
  joint.velocity_des(std::move(values));
  EXPECT_EQ(joint.position_des(), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(joint.velocity_des(), (std::vector<float>{1.0f, 2.0f}));
  wvk::ExtraCartesianData cartesian;
  std::array<float, 7> pose{};
  pose[3] = 1.0f;
  cartesian.tcp_pose_des(pose);
  EXPECT_EQ(cartesian.tcp_pose_des(), pose);
}

}  // namespace
