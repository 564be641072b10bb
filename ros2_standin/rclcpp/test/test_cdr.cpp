// The wire form of generated messages through the introspection serializer, against bytes worked out by hand:
// encapsulation header, alignment counted from after it, strings with their NUL, sequences with their count,
// fixed arrays without, nested messages inline, the one byte of an empty message.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_msgs/msg/pose_with_covariance.hpp"
#include "rclcpp/serialization.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "std_msgs/msg/header.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/trigger.hpp"

namespace
{

using Bytes = std::vector<uint8_t>;

template<typename MessageT>
Bytes Serialize(const MessageT & message)
{
  // Serializes through the introspection path and copies exactly buffer_length bytes, so the
  // result is the 4-byte encapsulation header followed by the payload.
  rclcpp::Serialization<MessageT> serialization;
  rclcpp::SerializedMessage serialized;
  serialization.serialize_message(&message, &serialized);
  const auto & raw = serialized.get_rcl_serialized_message();
  return Bytes(raw.buffer, raw.buffer + raw.buffer_length);
}

template<typename MessageT>
MessageT Deserialize(const Bytes & bytes)
{
  // The constructor only reserves capacity of bytes.size(); buffer_length has to be set after the
  // copy or the deserializer would see an empty sample.
  rclcpp::SerializedMessage serialized(bytes.size());
  auto & raw = serialized.get_rcl_serialized_message();
  std::copy(bytes.begin(), bytes.end(), raw.buffer);
  raw.buffer_length = bytes.size();
  MessageT message;
  rclcpp::Serialization<MessageT>().deserialize_message(&serialized, &message);
  return message;
}

// Encapsulation 0x0001, little-endian CDR; the payload's alignment is counted from the byte after
// these four.
const Bytes kHeader{0x00, 0x01, 0x00, 0x00};

Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto & p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(CdrBytes, PrimitivesStringsAndEmptyMessages)
{
  std_msgs::msg::Bool flag;
  flag.data = true;
  EXPECT_EQ(Serialize(flag), Cat({kHeader, {0x01}}));

  // A message with no fields still takes one zero byte, and so does a service request with no
  // fields.
  EXPECT_EQ(Serialize(std_msgs::msg::Empty()), Cat({kHeader, {0x00}}));
  EXPECT_EQ(Serialize(std_srvs::srv::Trigger::Request()), Cat({kHeader, {0x00}}));

  std_msgs::msg::String text;
  text.data = "hi";
  // The length 3 counts the trailing NUL, so even an empty string carries length 1 and one NUL
  // byte.
  EXPECT_EQ(Serialize(text), Cat({kHeader, {0x03, 0, 0, 0, 'h', 'i', 0x00}}));
  EXPECT_EQ(Serialize(std_msgs::msg::String()), Cat({kHeader, {0x01, 0, 0, 0, 0x00}}));
}

TEST(CdrBytes, NestedMessageWithAlignmentPadding)
{
  std_msgs::msg::Header header;
  header.stamp.sec = 1;
  header.stamp.nanosec = 2;
  header.frame_id = "ab";
  // sec and nanosec take four bytes each, then frame_id as length 3, 'a', 'b', NUL; no padding is
  // needed because each count already falls on a multiple of 4.
  EXPECT_EQ(Serialize(header), Cat({kHeader, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0, 'a', 'b', 0}}));

  std_msgs::msg::Float64MultiArray array;
  std_msgs::msg::MultiArrayDimension dim;
  dim.label = "x";
  dim.size = 2;
  dim.stride = 2;
  array.layout.dim.push_back(dim);
  array.data = {1.5};
  // Payload offsets: the label ends at 10 and is padded to 12, the data count sits at 24..27, and
  // the double would fall at 28, so it is padded to 32, a multiple of 8 counted from after the
  // header.
  const Bytes expected = Cat({kHeader,
      {1, 0, 0, 0},                          // dim: one element
      {2, 0, 0, 0, 'x', 0},                  // label
      {0, 0},                                // pad to 4
      {2, 0, 0, 0}, {2, 0, 0, 0},            // size, stride
      {0, 0, 0, 0},                          // data_offset
      {1, 0, 0, 0},                          // data: one element
      {0, 0, 0, 0},                          // pad to 8 (counted from after the header)
      {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}});      // 1.5
  EXPECT_EQ(Serialize(array), expected);
  EXPECT_EQ(Deserialize<std_msgs::msg::Float64MultiArray>(expected), array);
}

TEST(CdrBytes, FixedArraysHaveNoCount)
{
  geometry_msgs::msg::PoseWithCovariance pose;
  pose.pose.orientation.w = 1.0;
  pose.covariance[0] = 2.0;
  pose.covariance[35] = -1.0;
  Bytes bytes = Serialize(pose);
  // 348 bytes: the pose is 3 position plus 4 orientation doubles, and the covariance is 36 doubles
  // written with no count; the first double sits at payload offset 0, which is already aligned.
  ASSERT_EQ(bytes.size(), 4u + 7 * 8 + 36 * 8);
  auto double_at = [&bytes](size_t offset) {
      double d;
      std::memcpy(&d, bytes.data() + 4 + offset, 8);
      return d;
    };
  // orientation.w is the seventh double, at 6 * 8 = 48.
  EXPECT_EQ(double_at(48), 1.0);         // orientation.w, the last of the 7 pose values
  EXPECT_EQ(double_at(56), 2.0);         // covariance[0] right after, no count before it
  EXPECT_EQ(double_at(56 + 35 * 8), -1.0);
  EXPECT_EQ(Deserialize<geometry_msgs::msg::PoseWithCovariance>(bytes), pose);
}

TEST(CdrBytes, RoundTripOfSequencesOfStringsAndNumbers)
{
  sensor_msgs::msg::JointState state;
  state.header.frame_id = "base";
  state.header.stamp.sec = 12;
  state.name = {"finger", "", "wrist_joint"};
  state.position = {0.04, -1e-9};
  state.effort = {20.0};
  // The empty middle name checks that a sequence element may be a string of NUL only.
  EXPECT_EQ(Deserialize<sensor_msgs::msg::JointState>(Serialize(state)), state);
}

TEST(CdrBytes, BigEndianSamplesAreRead)
{
  // Encapsulation 0x0000 selects big-endian, so the length 0,0,0,3 reads as 3.
  const Bytes big_endian{0x00, 0x00, 0x00, 0x00, 0, 0, 0, 3, 'h', 'i', 0};
  EXPECT_EQ(Deserialize<std_msgs::msg::String>(big_endian).data, "hi");
}

TEST(CdrMalformed, EveryTruncationIsRefused)
{
  std_msgs::msg::Float64MultiArray array;
  array.layout.dim.resize(2);
  array.layout.dim[0].label = "rows";
  array.data = {1.0, 2.0};
  Bytes bytes = Serialize(array);
  // Every strict prefix is tried, from the empty buffer through one with part of the header, to
  // one short by a single byte, and each must throw.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + n);
    EXPECT_THROW(Deserialize<std_msgs::msg::Float64MultiArray>(cut), std::runtime_error) << n;
  }
}

TEST(CdrMalformed, CountsAndLengthsBeyondTheSampleAreRefusedBeforeAllocating)
{
  // Each count claims more elements than the remaining bytes could hold, so it must be refused
  // before anything is sized by it.
  const std::vector<Bytes> cases = {
    Cat({kHeader, {0xFF, 0xFF, 0xFF, 0xFF}}),                      // string length 4 GiB
    Cat({kHeader, {0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x7F}}),  // data count
    Cat({kHeader, {0xFF, 0xFF, 0xFF, 0x0F}}),                      // dim count
    {0x00, 0x02, 0x00, 0x00, 0x00},                                // parameter-list encapsulation
  };
  EXPECT_THROW(Deserialize<std_msgs::msg::String>(cases[0]), std::runtime_error);
  EXPECT_THROW(Deserialize<std_msgs::msg::Float64MultiArray>(cases[1]), std::runtime_error);
  EXPECT_THROW(Deserialize<std_msgs::msg::Float64MultiArray>(cases[2]), std::runtime_error);
  EXPECT_THROW(Deserialize<std_msgs::msg::Bool>(cases[3]), std::runtime_error);
  // A bool byte other than 0 or 1 is refused as well.
  EXPECT_THROW(Deserialize<std_msgs::msg::Bool>(Cat({kHeader, {0x02}})), std::runtime_error);
}

}  // namespace
