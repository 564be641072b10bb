// The data stream as the client services meet it: a payload from the network decoded into the stream record,
// turned into the API's RobotStates and its wrenches rotated into the world frame. Any payload is either refused
// or converted without reading out of bounds, each joint vector as long as the sample's.
#include <fastdds/rtps/common/SerializedPayload.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wvk_data_stream.hpp"
#include "zelvar_wvk_msgs/msg/AllBasicStreamDataPubSubTypes.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType type_support;
  eprosima::fastrtps::rtps::SerializedPayload_t payload(static_cast<uint32_t>(size));
  if (size > 0) {
    std::memcpy(payload.data, data, size);
  }
  payload.length = static_cast<uint32_t>(size);
  zelvar_wvk_msgs::msg::AllBasicStreamData sample;
  if (!type_support.deserialize(&payload, &sample)) {
    return 0;
  }
  zelvar::jmk::RobotStates states;
  zelvar::jmk_impl::WVKDataStream::ConvertSample(sample, states);
  zelvar::jmk_impl::WVKDataStream::SetExtWrenchInWorld(states);
  const auto& joint = sample.joint();
  if (states.q.size() != joint.link_position().size() || states.tau.size() != joint.torque().size() ||
      states.temperature.size() != joint.temperature().size()) {
    std::abort();
  }
  return 0;
}
