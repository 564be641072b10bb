// Topic prefixes of the client services. Each service appends the robot's serial suffix; the DDS templates add
// "rt/" in front, and the request clients "_request" / "_reply" behind.
#pragma once

#include <string>

namespace zelvar {
namespace jmk_impl {

const std::string kHeartbeatTopicPrefix = "zelvar_jmk/heartbeat/";
const std::string k_rtStatesTopicPrefix = "zelvar_jmk/rt_states/";
const std::string kRpcTopicPrefix = "zelvar_jmk/RPC/";
const std::string kMotionCmdsTopicPrefix = "zelvar_jmk/motion_commands/";
const std::string k_robotLogTopicPrefix = "zelvar_wvk/robot_log/";
const std::string kStreamDataTopicPrefix = "zelvar_wvk/basic_stream_data/";
const std::string kNonStreamRpcTopicPrefix = "zelvar_wvk/non_stream_rpc/";

// The serial number with every '-' replaced by '_'.
std::string TopicSuffix(const std::string& serial_number);

}  // namespace jmk_impl
}  // namespace zelvar
