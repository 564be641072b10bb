// Filled samples of every wire record, with distinct non-default values in every field (negative numbers,
// extreme integers, empty and non-empty sequences, non-ASCII text), for round-trip tests.
#ifndef ZELVAR_TEST_WIRE_SAMPLES_HPP_
#define ZELVAR_TEST_WIRE_SAMPLES_HPP_

#include "builtin_interfaces/msg/Time.h"
#include "jmk_msgs/msg/CartesianCommands.h"
#include "jmk_msgs/msg/GripperStates.h"
#include "jmk_msgs/msg/JointCommands.h"
#include "jmk_msgs/msg/MotionCommands.h"
#include "jmk_msgs/msg/RPCReply.h"
#include "jmk_msgs/msg/RPCRequest.h"
#include "jmk_msgs/msg/RealtimeStates.h"
#include "jmk_msgs/msg/SystemStatus.h"
#include "jmk_msgs/msg/ToolParams.h"
#include "std_msgs/msg/Bool.h"
#include "zelvar_wvk_msgs/msg/AllBasicStreamData.h"
#include "zelvar_wvk_msgs/msg/EventLog.h"
#include "zelvar_wvk_msgs/msg/RPCReply.h"
#include "zelvar_wvk_msgs/msg/RPCRequest.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace zelvar_test {
namespace samples {

// Fills every element of a fixed array or vector with a rising sequence, each element 0.5 above
// the one before; `start` is raised before each store, so the first element is already start +
// 0.5.
template<class Array>
inline void Ramp(Array& values, float start)
{
  // Example: start -2.0 over three elements gives -1.5, -1.0, -0.5; an empty container is left as
  // it is.
  for (auto& v : values) v = (start += 0.5f);
}

// A vector of `n` ramped floats, as Ramp fills it; n = 0 gives an empty sequence.
inline std::vector<float> FloatRamp(size_t n, float start)
{
  std::vector<float> values(n);
  Ramp(values, start);
  return values;
}

inline std_msgs::msg::Bool Bool()
{
  std_msgs::msg::Bool r;
  r.data(true);
  return r;
}

inline jmk_msgs::msg::SystemStatus JmkSystemStatus()
{
  jmk_msgs::msg::SystemStatus r;
  r.program_running(true);
  // Each byte of this value differs, so a swapped or misplaced byte in the encoding shows up when
  // the bytes are compared.
  r.timeliness_failures(0x0102030405060708ull);
  r.ctrl_mode(65535);
  return r;
}

inline jmk_msgs::msg::GripperStates GripperStates()
{
  jmk_msgs::msg::GripperStates r;
  r.width(0.085f);
  r.force(-12.5f);
  r.is_moving(true);
  return r;
}

// Built from the two samples above, so that nested records carry the same non-default values as
// when they are encoded alone.
inline jmk_msgs::msg::RealtimeStates RealtimeStates()
{
  jmk_msgs::msg::RealtimeStates r;
  r.system_status(JmkSystemStatus());
  r.gripper_states(GripperStates());
  return r;
}

inline jmk_msgs::msg::ToolParams ToolParams()
{
  jmk_msgs::msg::ToolParams r;
  // The escaped bytes make the name non-ASCII, so its encoded length counts bytes rather than
  // characters.
  r.name("Flange-Gripper \xC3\xBC");
  r.mass(1.25f);
  Ramp(r.CoM(), -2.0f);
  Ramp(r.inertia(), 10.0f);
  Ramp(r.tcp_location(), 100.0f);
  return r;
}

inline jmk_msgs::msg::RPCRequest JmkRequest()
{
  jmk_msgs::msg::RPCRequest r;
  r.procedure_id(65535);
  // Both ends of the 32-bit range and -1, whose bytes are all set.
  r.int_args({-1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()});
  // -0.0f differs from 0.0f only in its sign bit, so a decoder that drops the sign fails to
  // round-trip it.
  r.float_args({1.5f, -0.0f, 1e30f});
  // An empty string, a one-character string, non-ASCII text and a 300-byte string, longer than any
  // length that fits in one byte.
  r.string_args({"", "x", "\xE4\xB8\xAD\xE6\x96\x87 text", std::string(300, 's')});
  r.long_string_arg(std::string("/robot/plans/plan-7.json"));
  // Holds 0x00, 0xFF and 0x80, so bytes are checked at both ends and with the top bit set.
  r.raw_bytes_arg({0x00, 0xFF, 0x07, 0x80, 0x01});
  r.tool_params(ToolParams());
  return r;
}

inline jmk_msgs::msg::RPCReply JmkReply()
{
  jmk_msgs::msg::RPCReply r;
  // 70000 does not fit in 16 bits.
  r.procedure_id(70000);
  r.success(true);
  r.int_container({7, -7});
  r.float_container({0.125f});
  r.string_container({"a", "", "bc"});
  // 513 bytes, one more than 512.
  r.raw_bytes_container(std::vector<uint8_t>(513, 0xA5));
  r.tool_params(ToolParams());
  return r;
}

inline jmk_msgs::msg::JointCommands JointCommands()
{
  jmk_msgs::msg::JointCommands r;
  // The sequences get 7, 3, 1 and 150 elements, so each one's length prefix differs from the
  // others.
  r.torque(FloatRamp(7, -3.0f));
  r.position(FloatRamp(3, 0.0f));
  r.acceleration(FloatRamp(1, 9.0f));
  r.max_vel(FloatRamp(150, 1.0f));  // more than the 100 elements the largest size assumes
  r.friction_comp_scale(50.0f);
  r.disable_gravity_comp(true);
  r.disable_soft_limit(false);
  return r;
}

inline jmk_msgs::msg::CartesianCommands CartesianCommands()
{
  jmk_msgs::msg::CartesianCommands r;
  Ramp(r.pose(), 0.0f);
  Ramp(r.wrench(), -10.0f);
  Ramp(r.velocity(), 20.0f);
  Ramp(r.acceleration(), 30.0f);
  r.max_linear_vel(0.5f);
  r.max_angular_vel(1.5f);
  r.max_linear_acc(2.5f);
  r.max_angular_acc(3.5f);
  return r;
}

inline jmk_msgs::msg::MotionCommands MotionCommands()
{
  jmk_msgs::msg::MotionCommands r;
  // 2^40 + 1 = 1099511627777 needs more than 32 bits, and its lowest bit is set as well.
  r.sequence_num((1ull << 40) + 1);
  r.joint_commands(JointCommands());
  r.cartesian_commands(CartesianCommands());
  return r;
}

inline zelvar_wvk_msgs::msg::RPCRequest WvkRequest()
{
  zelvar_wvk_msgs::msg::RPCRequest r;
  r.request_id(65534);
  return r;
}

inline zelvar_wvk_msgs::msg::RPCReply WvkReply()
{
  zelvar_wvk_msgs::msg::RPCReply r;
  r.request_id(2);
  r.success(true);
  r.string_container({"Tavin4-ABC1234", ""});
  r.float_container(FloatRamp(5, 0.0f));
  return r;
}

inline zelvar_wvk_msgs::msg::EventLog EventLog()
{
  zelvar_wvk_msgs::msg::EventLog r;
  r.level(4);
  r.id(-70001);
  r.description("Joint 3 torque limit");
  r.consequences("");
  r.probable_causes("\xE7\xA2\xB0\xE6\x92\x9E");
  r.recommended_actions(std::string(400, 'r'));
  return r;
}

inline zelvar_wvk_msgs::msg::AllBasicStreamData StreamData()
{
  zelvar_wvk_msgs::msg::AllBasicStreamData r;
  auto& status = r.system_status();
  status.system_state(4);
  status.safety_state(-1);
  // Sets every third safety input (0, 3, 6, …) and every odd digital input, so the two arrays do
  // not share a pattern.
  for (size_t i = 0; i < status.safety_inputs().size(); i += 3) status.safety_inputs()[i] = true;
  for (size_t i = 1; i < status.digital_inputs().size(); i += 2) status.digital_inputs()[i] = true;
  auto& joint = r.joint();
  // Each joint sequence starts its ramp one higher than the one before, so a value that lands in
  // the wrong field shows.
  joint.link_position(FloatRamp(7, 0.0f));
  joint.motor_position(FloatRamp(7, 1.0f));
  joint.link_velocity(FloatRamp(7, 2.0f));
  joint.motor_velocity(FloatRamp(7, 3.0f));
  joint.torque(FloatRamp(7, 4.0f));
  joint.torque_dot(FloatRamp(7, 5.0f));
  joint.torque_ext(FloatRamp(7, 6.0f));
  joint.torque_interact(FloatRamp(7, 7.0f));
  joint.torque_des(FloatRamp(7, 8.0f));
  joint.temperature(FloatRamp(7, 9.0f));
  joint.link_contact_force(FloatRamp(2, 10.0f));
  // link_contact_pos stays empty
  Ramp(r.cartesian().tcp_pose(), 0.0f);
  Ramp(r.cartesian().tcp_velocity(), 1.0f);
  Ramp(r.cartesian().flange_pose(), 2.0f);
  Ramp(r.cartesian().ft_sensor_raw(), 3.0f);
  Ramp(r.cartesian().ext_wrench_in_tcp(), 4.0f);
  Ramp(r.cartesian().ext_wrench_in_tcp_raw(), 5.0f);
  // A negative second count with the largest nanosecond count below one second.
  r.server_time().sec(-2);
  r.server_time().nanosec(999999999u);
  return r;
}

}  // namespace samples
}  // namespace zelvar_test

#endif  // ZELVAR_TEST_WIRE_SAMPLES_HPP_
