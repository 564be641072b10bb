// Writes the binary seeds of the fuzz corpus: for every wire type the payload of a default record and of the test
// suite's filled sample, and for the reply decoders one well-formed reply per decoder. Usage:
//   make_fuzz_seeds <corpus folder>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jmk_msgs/msg/CartesianCommandsPubSubTypes.h"
#include "jmk_msgs/msg/GripperStatesPubSubTypes.h"
#include "jmk_msgs/msg/JointCommandsPubSubTypes.h"
#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "jmk_msgs/msg/SystemStatusPubSubTypes.h"
#include "jmk_msgs/msg/ToolParamsPubSubTypes.h"
#include "rpc_decoders.hpp"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "zelvar_test/wire_samples.hpp"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/AllExtraStreamDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/BasicCartesianDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/BasicJointDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/EventLogPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/ExtraJointDataPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/SystemStatusPubSubTypes.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace samples = zelvar_test::samples;
// Corpus folder from the command line; main sets it before any Write.
std::string g_root;

// Serializes into a buffer sized by the type's own size provider and returns exactly the bytes
// written.
template <class PubSub>
Bytes Encode(const typename PubSub::type& record)
{
  PubSub type_support;
  // The type support calls take non-const pointers, hence the cast.
  auto* data = const_cast<typename PubSub::type*>(&record);
  eprosima::fastrtps::rtps::SerializedPayload_t payload(type_support.getSerializedSizeProvider(data)());
  type_support.serialize(data, &payload);
  return Bytes(payload.data, payload.data + payload.length);
}

void Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
  // Each fuzz target gets a subfolder named after it, e.g. <corpus>/fuzz_rpc_decoders, created if
  // missing; the mkdir result is not checked, so an existing folder is simply reused.
  const std::string dir = g_root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  // A file that cannot be opened is reported with the folder name and skipped; later seeds are
  // still written.
  if (f == nullptr) {
    std::perror(dir.c_str());
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Two seeds per wire type: "default" from a value-initialised record, "filled" from the given
// sample.
template <class PubSub>
void Wire(const std::string& target, const typename PubSub::type& filled)
{
  Write(target, "default", Encode<PubSub>(typename PubSub::type{}));
  Write(target, "filled", Encode<PubSub>(filled));
}

// For types with no filled sample, only the default seed is written.
template <class PubSub>
void WireDefaultOnly(const std::string& target)
{
  Write(target, "default", Encode<PubSub>(typename PubSub::type{}));
}

// Builds the layout the reply-decoder target reads: one selector byte, then the encoded jmk reply.
void Reply(const std::string& name, uint8_t which, const jmk_msgs::msg::RPCReply& reply)
{
  Bytes bytes{which};
  const Bytes payload = Encode<jmk_msgs::msg::RPCReplyPubSubType>(reply);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  Write("fuzz_rpc_decoders", name, bytes);
}

// A reply marked successful with the given procedure id; each seed below adds the containers its
// decoder reads.
jmk_msgs::msg::RPCReply Ok(uint32_t id)
{
  jmk_msgs::msg::RPCReply r;
  r.procedure_id(id);
  r.success(true);
  return r;
}

// Selectors 0 to 10 line up with the cases of which % 11 in the decoder target, so each seed
// starts in its own decoder; 0xFF reaches the other reply type.
void ReplySeeds()
{
  auto version = Ok(3);
  version.string_container({"v1.9.1"});
  Reply("version", 0, version);

  auto info = Ok(6);
  info.string_container({"Tavin4-000123"});
  info.int_container({1, 7, 8, 1});
  info.float_container(samples::FloatRamp(32, -3.0f));
  Reply("robot_info", 1, info);

  auto tool = Ok(34);
  tool.tool_params(samples::ToolParams());
  Reply("tool_params", 2, tool);
  // One tool reply seeds both the tool-parameter and payload-calibration cases.
  Reply("payload_calibration", 3, tool);

  auto file = Ok(60);
  file.string_container({"robot.cfg"});
  file.raw_bytes_container({'a', 'b', 'c'});
  // The int container holds Crc32 of the same three raw bytes, cast to int32_t, so the seed's
  // checksum agrees with its bytes.
  file.int_container({static_cast<int32_t>(zelvar::jmk_impl::decode::Crc32({'a', 'b', 'c'}))});
  Reply("file", 4, file);

  auto status = Ok(45);
  status.int_container({1, 0});
  Reply("device_status", 5, status);

  auto pose = Ok(53);
  pose.float_container(samples::FloatRamp(7, 0.0f));
  Reply("work_coord_pose", 6, pose);

  auto list = Ok(36);
  list.string_container({"Flange", "Gripper"});
  Reply("string_list", 7, list);

  auto param = Ok(44);
  param.float_container({0.085f});
  Reply("device_param", 8, param);

  auto reach = Ok(10);
  reach.int_container({1});
  reach.float_container(samples::FloatRamp(7, 0.0f));
  Reply("reachability", 9, reach);

  auto plan = Ok(3);
  plan.string_container({"a", "b", "c", "d", "e", "f", "2.5", "1"});
  // PlanInfo reads these eight strings from the string container alone.
  Reply("plan_info", 10, plan);

  // This reply type carries request_id rather than procedure_id and is written under selector 0xFF
  // without going through Reply.
  zelvar_wvk_msgs::msg::RPCReply kit;
  kit.request_id(8);
  kit.success(true);
  kit.float_container(samples::FloatRamp(8, 0.0f));
  Bytes bytes{0xFF};
  const Bytes payload = Encode<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(kit);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  Write("fuzz_rpc_decoders", "manipulability", bytes);
}

}  // namespace

int main(int argc, char** argv)
{
  // Exactly one argument is required; otherwise usage is printed and nothing is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  g_root = argv[1];
  using namespace jmk_msgs::msg;
  namespace wvk = zelvar_wvk_msgs::msg;
  Wire<CartesianCommandsPubSubType>("fuzz_wire_jmk_CartesianCommands", samples::CartesianCommands());
  Wire<GripperStatesPubSubType>("fuzz_wire_jmk_GripperStates", samples::GripperStates());
  Wire<JointCommandsPubSubType>("fuzz_wire_jmk_JointCommands", samples::JointCommands());
  Wire<MotionCommandsPubSubType>("fuzz_wire_jmk_MotionCommands", samples::MotionCommands());
  Wire<RPCReplyPubSubType>("fuzz_wire_jmk_RPCReply", samples::JmkReply());
  Wire<RPCRequestPubSubType>("fuzz_wire_jmk_RPCRequest", samples::JmkRequest());
  Wire<RealtimeStatesPubSubType>("fuzz_wire_jmk_RealtimeStates", samples::RealtimeStates());
  Wire<SystemStatusPubSubType>("fuzz_wire_jmk_SystemStatus", samples::JmkSystemStatus());
  Wire<ToolParamsPubSubType>("fuzz_wire_jmk_ToolParams", samples::ToolParams());
  Wire<std_msgs::msg::BoolPubSubType>("fuzz_wire_std_Bool", samples::Bool());
  // One stream sample seeds AllBasicStreamData and, through its cartesian, joint and system_status
  // parts, three more types.
  const auto stream = samples::StreamData();
  Wire<wvk::AllBasicStreamDataPubSubType>("fuzz_wire_zelvar_wvk_AllBasicStreamData", stream);
  // Default seed only, as for ExtraJointData below.
  WireDefaultOnly<wvk::AllExtraStreamDataPubSubType>("fuzz_wire_zelvar_wvk_AllExtraStreamData");
  Wire<wvk::BasicCartesianDataPubSubType>("fuzz_wire_zelvar_wvk_BasicCartesianData", stream.cartesian());
  Wire<wvk::BasicJointDataPubSubType>("fuzz_wire_zelvar_wvk_BasicJointData", stream.joint());
  Wire<wvk::EventLogPubSubType>("fuzz_wire_zelvar_wvk_EventLog", samples::EventLog());
  WireDefaultOnly<wvk::ExtraJointDataPubSubType>("fuzz_wire_zelvar_wvk_ExtraJointData");
  Wire<wvk::RPCReplyPubSubType>("fuzz_wire_zelvar_wvk_RPCReply", samples::WvkReply());
  Wire<wvk::RPCRequestPubSubType>("fuzz_wire_zelvar_wvk_RPCRequest", samples::WvkRequest());
  Wire<wvk::SystemStatusPubSubType>("fuzz_wire_zelvar_wvk_SystemStatus", stream.system_status());
  // Reply seeds go to the fuzz_rpc_decoders folder under the same root.
  ReplySeeds();
  return 0;
}
