// Wire types: type names, largest sizes, type sizes, key handling and sample construction of every type support,
// the size functions of the nested records, and the record class shape.
#include "builtin_interfaces/msg/Time.h"
#include "jmk_msgs/msg/CartesianCommandsPubSubTypes.h"
#include "jmk_msgs/msg/GripperStatesPubSubTypes.h"
#include "jmk_msgs/msg/JointCommandsPubSubTypes.h"
#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "jmk_msgs/msg/SystemStatusPubSubTypes.h"
#include "jmk_msgs/msg/ToolParams.h"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/BasicCartesianData.h"
#include "zelvar_wvk_msgs/msg/BasicJointData.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/SystemStatus.h"

#include "zelvar_test/wire_bytes.hpp"
#include "zelvar_test/wire_samples.hpp"

#include <fastrtps/utils/fixed_size_string.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

namespace {

using namespace zelvar_test;
namespace jmk = jmk_msgs::msg;
namespace wvk = zelvar_wvk_msgs::msg;
using eprosima::fastdds::dds::TopicDataType;

// One row per type support. In every row type_size is largest_body plus the 4 header bytes rounded
// up to a multiple of 4, e.g. Bool 1 + 4 = 5 becomes 8 and SystemStatus 18 + 4 = 22 becomes 24.
struct TypeSupportCase
{
  const char* type_name;
  size_t largest_body;
  uint32_t type_size;
  // One flag for three checks: is_bounded, is_plain and whether construct_sample succeeds.
  bool bounded_and_plain;
  std::function<std::unique_ptr<TopicDataType>()> make;
  std::function<size_t()> max_body;          // record's getMaxCdrSerializedSize(0)
  std::function<bool(const void*)> is_default;  // memory holds a default-constructed record
  // sizeof the record, used to size and inspect the storage in the construct_sample test.
  size_t record_size;
};

// Fills the row's closures from the PubSub's record type, so each row names the type only once.
template<class PubSub>
TypeSupportCase Case(const char* name, size_t largest_body, uint32_t type_size, bool plain)
{
  using Record = typename PubSub::type;
  return {name, largest_body, type_size, plain, [] { return std::make_unique<PubSub>(); },
          [] { return Record::getMaxCdrSerializedSize(0); },
          [](const void* memory) { return *static_cast<const Record*>(memory) == Record(); }, sizeof(Record)};
}

// Expected getName strings follow the namespace::msg::dds_::Name_ pattern.
const TypeSupportCase kTypeSupports[] = {
  Case<std_msgs::msg::BoolPubSubType>("std_msgs::msg::dds_::Bool_", 1, 8, true),
  Case<jmk::SystemStatusPubSubType>("jmk_msgs::msg::dds_::SystemStatus_", 18, 24, true),
  Case<jmk::GripperStatesPubSubType>("jmk_msgs::msg::dds_::GripperStates_", 9, 16, true),
  Case<jmk::RealtimeStatesPubSubType>("jmk_msgs::msg::dds_::RealtimeStates_", 29, 36, true),
  Case<jmk::RPCRequestPubSubType>("jmk_msgs::msg::dds_::RPCRequest_", 1037156, 1037160, false),
  Case<jmk::RPCReplyPubSubType>("jmk_msgs::msg::dds_::RPCReply_", 1027152, 1027156, false),
  Case<jmk::JointCommandsPubSubType>("jmk_msgs::msg::dds_::JointCommands_", 2430, 2436, false),
  Case<jmk::CartesianCommandsPubSubType>("jmk_msgs::msg::dds_::CartesianCommands_", 116, 120, true),
  Case<jmk::MotionCommandsPubSubType>("jmk_msgs::msg::dds_::MotionCommands_", 2556, 2560, false),
  Case<wvk::RPCRequestPubSubType>("zelvar_wvk_msgs::msg::dds_::RPCRequest_", 2, 8, true),
  Case<wvk::RPCReplyPubSubType>("zelvar_wvk_msgs::msg::dds_::RPCReply_", 26412, 26416, false),
  Case<wvk::EventLogPubSubType>("zelvar_wvk_msgs::msg::dds_::EventLog_", 1048, 1052, false),
  Case<wvk::AllBasicStreamDataPubSubType>("zelvar_wvk_msgs::msg::dds_::AllBasicStreamData_", 5040, 5044, false),
};

class TypeSupport : public ::testing::TestWithParam<TypeSupportCase>
{};

TEST_P(TypeSupport, NameSizesAndKey)
{
  const auto& c = GetParam();
  const auto type_support = c.make();
  EXPECT_STREQ(type_support->getName(), c.type_name);
  EXPECT_EQ(c.max_body(), c.largest_body);
  EXPECT_EQ(type_support->m_typeSize, c.type_size);
  // No type declares a key, so getKey must stay unused.
  EXPECT_FALSE(type_support->m_isGetKeyDefined);
  EXPECT_EQ(type_support->is_bounded(), c.bounded_and_plain);
  EXPECT_EQ(type_support->is_plain(), c.bounded_and_plain);
}

TEST_P(TypeSupport, GetKeyReturnsFalseAndLeavesTheHandle)
{
  // The handle is pre-filled with 0xC0 to 0xCF so that any write by getKey shows up in the
  // comparison below.
  const auto type_support = TypeSupportCase(GetParam()).make();
  void* data = type_support->createData();
  eprosima::fastrtps::rtps::InstanceHandle_t handle;
  for (uint8_t i = 0; i < 16; ++i) handle.value[i] = static_cast<uint8_t>(0xC0 + i);
  const auto before = handle;
  EXPECT_FALSE(type_support->getKey(data, &handle, false));
  EXPECT_FALSE(type_support->getKey(data, &handle, true));
  EXPECT_EQ(handle, before);
  type_support->deleteData(data);
  // deleteData must accept a null pointer without effect.
  type_support->deleteData(nullptr);  // ignored
}

TEST_P(TypeSupport, ConstructSampleOnlyForPlainRecords)
{
  const auto& c = GetParam();
  const auto type_support = c.make();
  // Aligned storage pre-filled with a pattern: a plain record is default-constructed in it, any other is refused
  // and the memory stays as it was.
  std::unique_ptr<uint64_t[]> storage(new uint64_t[c.record_size / 8 + 1]);
  std::memset(storage.get(), 0xAB, c.record_size);
  const bool constructed = type_support->construct_sample(storage.get());
  EXPECT_EQ(constructed, c.bounded_and_plain);
  if (constructed)
  {
    // Only a successful construction may change the memory, and it must leave a default record in
    // it.
    EXPECT_TRUE(c.is_default(storage.get()));
  }
  else
  {
    const auto* bytes = reinterpret_cast<const uint8_t*>(storage.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + c.record_size, [](uint8_t b) { return b == 0xAB; }));
  }
}

TEST_P(TypeSupport, FreshDataIsDefault)
{
  const auto& c = GetParam();
  const auto type_support = c.make();
  // createData must return a value-initialized record, compared with Record() through the case's
  // is_default.
  void* data = type_support->createData();
  EXPECT_TRUE(c.is_default(data));
  type_support->deleteData(data);
}

// Every character that is not a letter or digit becomes '_', e.g. "std_msgs::msg::dds_::Bool_"
// becomes "std_msgs__msg__dds___Bool_".
INSTANTIATE_TEST_SUITE_P(AllTopics, TypeSupport, ::testing::ValuesIn(kTypeSupports),
                         [](const ::testing::TestParamInfo<TypeSupportCase>& info) {
                           std::string name = info.param.type_name;
                           std::string id;
                           for (char ch : name) id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return id;
                         });

// Largest sizes of records measured from where they start: gaps before the first member depend on the position.
struct NestedSizeCase
{
  // Label printed when the size check fails.
  const char* record;
  // The starting position passed to getMaxCdrSerializedSize, which decides the padding before
  // aligned members.
  size_t alignment;
  // Bytes from the start to the end of the record, so for jmk SystemStatus 0 + 18, 4 + 14 and 1 +
  // 17 all end at 18.
  size_t expected;
  std::function<size_t(size_t)> max_size;
};

const NestedSizeCase kNestedSizes[] = {
  {"jmk SystemStatus from 0", 0, 18, jmk::SystemStatus::getMaxCdrSerializedSize},
  {"jmk SystemStatus from 4", 4, 14, jmk::SystemStatus::getMaxCdrSerializedSize},
  {"jmk SystemStatus from 1", 1, 17, jmk::SystemStatus::getMaxCdrSerializedSize},
  {"ToolParams from 0", 0, 328, jmk::ToolParams::getMaxCdrSerializedSize},
  {"ToolParams from 2", 2, 330, jmk::ToolParams::getMaxCdrSerializedSize},
  {"CartesianCommands from 0", 0, 116, jmk::CartesianCommands::getMaxCdrSerializedSize},
  {"CartesianCommands from 8", 8, 116, jmk::CartesianCommands::getMaxCdrSerializedSize},
  {"CartesianCommands from 2438", 2438, 118, jmk::CartesianCommands::getMaxCdrSerializedSize},
  {"JointCommands from 8", 8, 2430, jmk::JointCommands::getMaxCdrSerializedSize},
  {"Time from 0", 0, 8, builtin_interfaces::msg::Time::getMaxCdrSerializedSize},
  {"Time from 5172", 5172, 8, builtin_interfaces::msg::Time::getMaxCdrSerializedSize},
  {"data-kit SystemStatus from 0", 0, 30, wvk::SystemStatus::getMaxCdrSerializedSize},
  {"data-kit SystemStatus from 2", 2, 30, wvk::SystemStatus::getMaxCdrSerializedSize},
  {"BasicJointData from 0", 0, 4848, wvk::BasicJointData::getMaxCdrSerializedSize},
  {"BasicJointData from 30", 30, 4850, wvk::BasicJointData::getMaxCdrSerializedSize},
  {"BasicCartesianData from 4", 4, 152, wvk::BasicCartesianData::getMaxCdrSerializedSize},
};

class NestedSize : public ::testing::TestWithParam<NestedSizeCase>
{};

TEST_P(NestedSize, DependsOnStart)
{
  // The whole test is one call: the size must match the expected value for that start.
  EXPECT_EQ(GetParam().max_size(GetParam().alignment), GetParam().expected) << GetParam().record;
}

INSTANTIATE_TEST_SUITE_P(Records, NestedSize, ::testing::ValuesIn(kNestedSizes));

TEST(ActualSize, CountsGapsAndContentsFromTheStart)
{
  jmk::SystemStatus status;
  // A default SystemStatus gives the same numbers as its largest size, 18 from 0 and 14 from 4.
  EXPECT_EQ(jmk::SystemStatus::getCdrSerializedSize(status, 0), 18u);
  EXPECT_EQ(jmk::SystemStatus::getCdrSerializedSize(status, 4), 14u);

  wvk::RPCReply reply;
  reply.string_container({"abc", ""});
  reply.float_container({1.0f});
  // 2 + 1 + gap 1 + count 4 + (4 + 3 + 1) + (4 + 0 + 1) + gap 3 + count 4 + 4
  EXPECT_EQ(wvk::RPCReply::getCdrSerializedSize(reply, 0), 32u);
  // The encoded payload is the 32-byte body plus the 4-byte header.
  EXPECT_EQ(EncodeWith<wvk::RPCReplyPubSubType>(reply).size(), 36u);
}

TEST(Keys, NoRecordDeclaresOne)
{
  EXPECT_FALSE(jmk::RPCRequest::isKeyDefined());
  EXPECT_FALSE(wvk::AllBasicStreamData::isKeyDefined());
  EXPECT_FALSE(builtin_interfaces::msg::Time::isKeyDefined());
  // With no key the key size adds nothing, so the start position comes back unchanged: 7 gives 7.
  EXPECT_EQ(jmk::RealtimeStates::getKeyMaxCdrSerializedSize(7), 7u);
  EXPECT_EQ(wvk::EventLog::getKeyMaxCdrSerializedSize(0), 0u);

  char buffer[16] = {};
  eprosima::fastcdr::FastBuffer fast_buffer(buffer, sizeof(buffer));
  eprosima::fastcdr::Cdr cdr(fast_buffer);
  samples::JmkRequest().serializeKey(cdr);
  samples::StreamData().serializeKey(cdr);
  // serializeKey writes no bytes for either record.
  EXPECT_EQ(cdr.getSerializedDataLength(), 0u);
}

TEST(SizeProvider, ComputedWhenCalledNotWhenMade)
{
  std_msgs::msg::BoolPubSubType bool_support;
  std_msgs::msg::Bool flag;
  // 4 header bytes plus 1 byte for the boolean.
  EXPECT_EQ(bool_support.getSerializedSizeProvider(&flag)(), 5u);

  jmk::JointCommandsPubSubType support;
  jmk::JointCommands commands;
  // The provider is kept and called twice, so the second call must reflect the torque set in
  // between.
  const auto provider = support.getSerializedSizeProvider(&commands);
  // The header plus the 30 bytes of a JointCommands body with an empty torque.
  EXPECT_EQ(provider(), 4u + 30u);
  commands.torque(std::vector<float>(7, 0.0f));
  // Seven floats add 7 × 4 = 28 bytes.
  EXPECT_EQ(provider(), 4u + 30u + 28u);
}

TEST(SerializeFailure, RecordLargerThanTheBufferReturnsFalseAndKeepsLength)
{
  jmk::JointCommandsPubSubType support;
  jmk::JointCommands commands;
  commands.torque(std::vector<float>(700, 1.0f));  // beyond the 100 elements of the type size
  Payload payload(support.m_typeSize);
  // 777 is a sentinel value that a failed serialize must leave unchanged.
  payload.length = 777;
  EXPECT_FALSE(support.serialize(&commands, &payload));
  EXPECT_EQ(payload.length, 777u);

  // A buffer too small even for the header fails the same way.
  std_msgs::msg::BoolPubSubType bool_support;
  std_msgs::msg::Bool flag;
  // Two bytes cannot hold even the 4-byte header.
  Payload tiny(2);
  tiny.length = 9;
  EXPECT_FALSE(bool_support.serialize(&flag, &tiny));
  EXPECT_EQ(tiny.length, 9u);

  // Within the type size everything fits.
  commands.torque(std::vector<float>(100, 1.0f));
  EXPECT_TRUE(support.serialize(&commands, &payload));
  // After a successful serialize the payload length equals the size the provider computes.
  EXPECT_EQ(payload.length, support.getSerializedSizeProvider(&commands)());
}

TEST(SharedTypeSupport, ServesSeveralThreadsAtOnce)
{
  // The middleware calls one type support from several threads; each call keeps its state on its own stack.
  jmk::RPCReplyPubSubType support;
  const jmk::RPCReply sample = samples::JmkReply();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
  {
    threads.emplace_back([&] {
      jmk::RPCReply own = sample;
      jmk::RPCReply back;
      eprosima::fastrtps::rtps::InstanceHandle_t handle;
      for (int i = 0; i < 200; ++i)
      {
        Payload payload(support.getSerializedSizeProvider(&own)());
        // Each of the 4 × 200 rounds must serialize, deserialize back to the sample, and have
        // getKey return false; any failure in a round is counted once.
        if (!support.serialize(&own, &payload) || !support.deserialize(&payload, &back) || back != sample ||
            support.getKey(&own, &handle, false))
        {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- class shape ----

static_assert(!std::is_polymorphic<jmk::RealtimeStates>::value, "records have no virtual functions");
static_assert(!std::is_polymorphic<wvk::AllBasicStreamData>::value, "records have no virtual functions");
static_assert(std::is_base_of<TopicDataType, jmk::RPCRequestPubSubType>::value, "type supports are TopicDataTypes");
static_assert(std::is_same<jmk::RealtimeStatesPubSubType::type, jmk::RealtimeStates>::value, "record member type");
static_assert(std::is_same<wvk::RPCReplyPubSubType::type, wvk::RPCReply>::value, "record member type");
static_assert(std::is_same<decltype(std::declval<const jmk::RPCRequest&>().long_string_arg()),
                           const eprosima::fastrtps::fixed_string<10000>&>::value,
              "string<10000> is a fixed_string");
// procedure_id is uint16_t in the request and uint32_t in the reply.
static_assert(std::is_same<decltype(std::declval<const jmk::RPCRequest&>().procedure_id()), uint16_t>::value, "");
static_assert(std::is_same<decltype(std::declval<const jmk::RPCReply&>().procedure_id()), uint32_t>::value, "");
// The non-const accessor returns a mutable reference, so containers can be edited in place.
static_assert(std::is_same<decltype(std::declval<jmk::RPCReply&>().raw_bytes_container()),
                           std::vector<uint8_t>&>::value, "");
static_assert(std::is_same<decltype(std::declval<const wvk::SystemStatus&>().safety_state()), int16_t>::value, "");
static_assert(std::is_same<decltype(std::declval<const wvk::SystemStatus&>().digital_inputs()),
                           const std::array<bool, 18>&>::value, "");
static_assert(std::is_same<decltype(std::declval<const jmk::CartesianCommands&>().pose()),
                           const std::array<float, 7>&>::value, "");
static_assert(std::is_same<decltype(std::declval<const jmk::ToolParams&>().name()), const std::string&>::value, "");
static_assert(std::is_same<decltype(std::declval<const builtin_interfaces::msg::Time&>().sec()), int32_t>::value, "");

// A default-constructed record has all its numbers at zero, its sequences and strings empty and
// its booleans false, nested records included.
TEST(RecordShape, DefaultsAreZeroAndEmpty)
{
  const jmk::RPCRequest request;
  EXPECT_EQ(request.procedure_id(), 0);
  EXPECT_TRUE(request.int_args().empty());
  EXPECT_EQ(request.long_string_arg().size(), 0u);
  EXPECT_EQ(request.tool_params().mass(), 0.0f);
  for (float v : request.tool_params().tcp_location()) EXPECT_EQ(v, 0.0f);
  const wvk::AllBasicStreamData stream;
  for (bool b : stream.system_status().digital_inputs()) EXPECT_FALSE(b);
  EXPECT_EQ(stream.server_time().nanosec(), 0u);
  const jmk::RealtimeStates states;
  EXPECT_FALSE(states.system_status().program_running());
  EXPECT_EQ(states.system_status().timeliness_failures(), 0u);
}

// Equality compares floats with ==, so a NaN member makes a record unequal to its own copy and
// -0.0f equals 0.0f.
TEST(RecordShape, EqualityComparesEveryMemberAndFloatsByValue)
{
  const jmk::MotionCommands sample = samples::MotionCommands();
  jmk::MotionCommands copy = sample;
  EXPECT_TRUE(copy == sample);
  EXPECT_FALSE(copy != sample);
  // Changing one nested float member is enough to make the copy unequal.
  copy.cartesian_commands().max_angular_acc(copy.cartesian_commands().max_angular_acc() + 1.0f);
  EXPECT_TRUE(copy != sample);

  jmk::GripperStates gripper;
  gripper.width(std::nanf(""));
  const jmk::GripperStates same = gripper;
  EXPECT_FALSE(gripper == same);  // a NaN is unequal even to itself

  jmk::GripperStates zero;
  jmk::GripperStates negative_zero;
  negative_zero.force(-0.0f);
  EXPECT_TRUE(zero == negative_zero);
}

// The moved-from record is not inspected, only the records that receive the values.
TEST(RecordShape, CopyAndMoveKeepEveryMember)
{
  const jmk::RPCReply sample = samples::JmkReply();
  jmk::RPCReply moved_from = sample;
  jmk::RPCReply moved(std::move(moved_from));
  EXPECT_EQ(moved, sample);
  jmk::RPCReply assigned;
  assigned = moved;
  EXPECT_EQ(assigned, sample);
  jmk::RPCReply move_assigned;
  move_assigned = std::move(assigned);
  EXPECT_EQ(move_assigned, sample);
}

// string_args accepts an lvalue copy and an rvalue. The non-const getter returns a reference, so
// push_back and CoM()[2] change the stored record directly.
TEST(RecordShape, SettersByCopyAndByMove)
{
  jmk::RPCRequest request;
  std::vector<std::string> args = {"a", "b"};
  request.string_args(args);
  EXPECT_EQ(request.string_args(), args);
  request.string_args(std::vector<std::string>{"c"});
  EXPECT_EQ(request.string_args().size(), 1u);
  request.string_args().push_back("d");
  EXPECT_EQ(request.string_args().back(), "d");

  jmk::ToolParams tool = samples::ToolParams();
  request.tool_params(tool);
  EXPECT_EQ(request.tool_params(), tool);
  request.tool_params().CoM()[2] = 9.0f;
  EXPECT_EQ(request.tool_params().CoM()[2], 9.0f);
}

}  // namespace
