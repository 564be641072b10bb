// The decoders of remote-procedure replies, fed with whatever reply record a payload from the network decodes to.
// The first byte picks the decoder, the rest is the reply's payload. Every decoder either fills its outputs or
// reports a Fault; a Fault leaves the outputs exactly as they were.
#include <fastdds/rtps/common/SerializedPayload.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "rpc_decoders.hpp"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"

namespace decode = zelvar::jmk_impl::decode;

namespace {

using Payload = eprosima::fastrtps::rtps::SerializedPayload_t;

// Deserializes the bytes with PubSub's type support into reply and returns its verdict; on false
// the caller runs no decoder at all.
template <class PubSub>
bool DecodeReply(const uint8_t* data, size_t size, typename PubSub::type& reply)
{
  PubSub type_support;
  // The buffer is sized to exactly the received bytes, and the copy is skipped for an empty input
  // so nothing is copied into a zero-size buffer.
  Payload payload(static_cast<uint32_t>(size));
  if (size > 0) {
    std::memcpy(payload.data, data, size);
  }
  // The constructor only sets the capacity; length tells deserialize how many of those bytes are
  // valid.
  payload.length = static_cast<uint32_t>(size);
  return type_support.deserialize(&payload, &reply);
}

bool Failed(const QorSt& st)
{
  // Any status value above 299999 counts as a fault, so the unchanged-output checks run only for
  // those values.
  return st.value > 299999;
}

// Runs one decoder on outputs prefilled with `before`; a Fault must leave them equal to it.
template <typename Out, typename Run>
void Check(const Out& before, Run run)
{
  // Works on a copy so that before stays an untouched reference; Out needs operator==.
  Out out = before;
  // A successful decode may change the outputs freely; only a fault is checked.
  if (Failed(run(out)) && !(out == before)) {
    std::abort();
  }
}

// Compares the nine fields listed, so a fault that wrote any one of them is caught.
bool SameInfo(const zelvar::jmk::RobotInfo& a, const zelvar::jmk::RobotInfo& b)
{
  return a.info_text == b.info_text && a.DoF_e == b.DoF_e && a.DoF_m == b.DoF_m && a.DoF == b.DoF &&
         a.joint_position_lower == b.joint_position_lower && a.joint_position_upper == b.joint_position_upper &&
         a.joint_velocity_limit == b.joint_velocity_limit && a.joint_torque_limit == b.joint_torque_limit &&
         a.info_flag == b.info_flag;
}

bool SameTool(const zelvar::jmk::ToolParams& a, const zelvar::jmk::ToolParams& b)
{
  return a.mass == b.mass && a.CoM == b.CoM && a.inertia == b.inertia && a.tcp_location == b.tcp_location;
}

// which % 11 maps every selector byte except 0xFF onto cases 0 to 10; for example, 11 and 22 both
// pick case 0, 254 picks case 1, and 10 falls to the default PlanInfo case.
void Jmk(uint8_t which, const jmk_msgs::msg::RPCReply& reply)
{
  switch (which % 11) {
    case 0:
      Check(std::string("kept"), [&](std::string& v) { return decode::ServerVersion(reply, v); });
      break;
    case 1: {
      zelvar::jmk::RobotInfo info;
      info.info_text = "kept";
      // A non-default prefill, so a fault that resets these fields also differs from info.
      info.DoF = 99;
      info.joint_torque_limit = {1.0};
      zelvar::jmk::RobotInfo out = info;
      if (Failed(decode::RobotInfo(reply, out)) && !SameInfo(out, info)) {
        std::abort();
      }
      // The second run starts from out as the first run left it; a success must give DoF equal to
      // DoF_e + DoF_m and exactly DoF torque limits.
      if (!Failed(decode::RobotInfo(reply, out)) &&
          (out.DoF != out.DoF_e + out.DoF_m || out.joint_torque_limit.size() != out.DoF)) {
        std::abort();  // accepted limits that do not fit the joint count
      }
      break;
    }
    case 2: {
      zelvar::jmk::ToolParams params;
      params.mass = 1.5;
      std::string name = "kept";
      zelvar::jmk::ToolParams out = params;
      std::string out_name = name;
      // On a fault, neither the name nor the parameters may change.
      if (Failed(decode::ToolParams(reply, out_name, out)) && (out_name != name || !SameTool(out, params))) {
        std::abort();
      }
      break;
    }
    case 3: {
      zelvar::jmk::ToolParams params;
      params.mass = 2.5;
      zelvar::jmk::ToolParams out = params;
      if (Failed(decode::ToolPayloadCaliResult(reply, out)) && !SameTool(out, params)) {
        std::abort();
      }
      break;
    }
    case 4:
      Check(std::vector<unsigned char>{1, 2, 3},
            [&](std::vector<unsigned char>& v) { return decode::File(reply, "robot.cfg", v); });
      break;
    case 5:
      Check(std::pair<bool, bool>{true, false},
            [&](std::pair<bool, bool>& v) { return decode::DeviceStatus(reply, v); });
      break;
    case 6:
      Check(std::array<double, 7>{1, 2, 3, 4, 5, 6, 7},
            [&](std::array<double, 7>& v) { return decode::WorkCoordPose(reply, v); });
      break;
    case 7:
      Check(std::vector<std::string>{"kept"},
            [&](std::vector<std::string>& v) { return decode::StringList(reply, v); });
      break;
    case 8: {
      // Runs the decoder under a key that is absent from the map and under one that is already in
      // it.
      std::map<std::string, zelvar::jmk::DeviceParamValue> params{{"kept", 1}};
      Check(params, [&](std::map<std::string, zelvar::jmk::DeviceParamValue>& v) {
        return decode::DeviceParam(reply, "maxWidth", v);
      });
      Check(params, [&](std::map<std::string, zelvar::jmk::DeviceParamValue>& v) {
        return decode::DeviceParam(reply, "kept", v);
      });
      break;
    }
    case 9:
      // Passes counts 0, 7 and the reply's real float count, so the decoder sees a matching count
      // and, unless the reply holds 0 or 7 floats, mismatched ones.
      for (size_t sent : {size_t{0}, size_t{7}, reply.float_container().size()}) {
        Check(std::pair<bool, std::vector<double>>{true, {9.0}},
              [&](std::pair<bool, std::vector<double>>& v) { return decode::Reachability(reply, sent, v); });
      }
      break;
    default: {
      std::vector<uint8_t> bytes(reply.raw_bytes_container().begin(), reply.raw_bytes_container().end());
      (void)decode::Crc32(bytes);
      zelvar::jmk::PlanInfo info;
      info.text_1 = "kept";
      zelvar::jmk::PlanInfo out = info;
      // PlanInfo reads only the string container, not the whole reply.
      if (Failed(decode::PlanInfo(reply.string_container(), out)) &&
          (out.text_1 != info.text_1 || out.number != info.number || out.flag != info.flag)) {
        std::abort();
      }
      break;
    }
  }
}

// Replies of the other message type have a single decoder; on a fault, both prefilled arrays must
// keep their values.
void Wvk(const zelvar_wvk_msgs::msg::RPCReply& reply)
{
  std::array<double, 3> first{1, 2, 3};
  std::array<double, 3> second{4, 5, 6};
  auto a = first;
  auto b = second;
  if (Failed(decode::Manipulability(reply, a, b)) && (a != first || b != second)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
  spdlog::set_level(spdlog::level::off);  // the decoders log what they refuse
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // An empty input has no selector byte.
  if (size < 1) {
    return 0;
  }
  const uint8_t which = data[0];
  // 0xFF selects the other reply type; every other value decodes a jmk reply and is dispatched by
  // Jmk.
  if (which == 0xFF) {
    zelvar_wvk_msgs::msg::RPCReply reply;
    if (DecodeReply<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(data + 1, size - 1, reply)) {
      Wvk(reply);
    }
    return 0;
  }
  jmk_msgs::msg::RPCReply reply;
  if (DecodeReply<jmk_msgs::msg::RPCReplyPubSubType>(data + 1, size - 1, reply)) {
    Jmk(which, reply);
  }
  return 0;
}
