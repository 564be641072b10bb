// Conversion of data-stream samples into RobotStates: joint vectors follow the sample's lengths, values are widened
// exactly, and the external wrenches are rotated into the world frame by the TCP orientation.
#include <gtest/gtest.h>

#include <cmath>

#include "wvk_data_stream.hpp"

namespace {

using zelvar::jmk::RobotStates;
using zelvar::jmk_impl::WVKDataStream;

// Each joint field gets base + offset + 0.1*i with its own offset from 0 to 10, so reading the
// wrong field shows up as a difference of whole units; for example, torque[2] at base 0.3 is 0.3 +
// 4 + 0.2.
zelvar_wvk_msgs::msg::AllBasicStreamData Sample(size_t joints, float base)
{
  zelvar_wvk_msgs::msg::AllBasicStreamData s;
  auto fill = [&](std::vector<float>& v, float offset) {
    v.resize(joints);
    for (size_t i = 0; i < joints; ++i) v[i] = base + offset + 0.1f * static_cast<float>(i);
  };
  auto& j = s.joint();
  fill(j.link_position(), 0);
  fill(j.motor_position(), 1);
  fill(j.link_velocity(), 2);
  fill(j.motor_velocity(), 3);
  fill(j.torque(), 4);
  fill(j.torque_dot(), 5);
  fill(j.torque_ext(), 6);
  fill(j.torque_interact(), 7);
  fill(j.torque_des(), 8);
  fill(j.temperature(), 9);
  fill(j.link_contact_force(), 10);
  // An out-of-range time of -3 s and 4e9 ns is expected back unchanged in timestamp, which shows
  // the conversion does not normalise it.
  s.server_time().sec(-3);
  s.server_time().nanosec(4000000000u);
  // Multiples of 0.25 and 0.5 are exact in float, so the pose checks can use exact equality; for
  // example, tcp_pose[6] = 1.5 and flange_pose[2] = -1.0.
  for (size_t i = 0; i < 7; ++i) {
    s.cartesian().tcp_pose()[i] = 0.25f * static_cast<float>(i);
    s.cartesian().flange_pose()[i] = -0.5f * static_cast<float>(i);
  }
  for (size_t i = 0; i < 6; ++i) {
    s.cartesian().tcp_velocity()[i] = 1.0f + static_cast<float>(i);
    s.cartesian().ft_sensor_raw()[i] = 2.0f + static_cast<float>(i);
    s.cartesian().ext_wrench_in_tcp()[i] = 3.0f + static_cast<float>(i);
    s.cartesian().ext_wrench_in_tcp_raw()[i] = 4.0f + static_cast<float>(i);
  }
  return s;
}

TEST(StreamConversion, FieldsByNameWidenedExactly)
{
  const auto s = Sample(7, 0.3f);
  RobotStates st;
  // ConvertSample is static and fills the given RobotStates in place.
  WVKDataStream::ConvertSample(s, st);
  EXPECT_EQ(st.timestamp.first, -3);
  EXPECT_EQ(st.timestamp.second, 4000000000u);
  ASSERT_EQ(st.q.size(), 7u);
  EXPECT_EQ(st.q[3], static_cast<double>(s.joint().link_position()[3]));
  EXPECT_EQ(st.theta[0], static_cast<double>(s.joint().motor_position()[0]));
  EXPECT_EQ(st.dq[6], static_cast<double>(s.joint().link_velocity()[6]));
  EXPECT_EQ(st.dtheta[1], static_cast<double>(s.joint().motor_velocity()[1]));
  EXPECT_EQ(st.tau[2], static_cast<double>(s.joint().torque()[2]));
  // torque_des sits after torque_interact on the wire; mapped by name.
  EXPECT_EQ(st.tau_des[2], static_cast<double>(s.joint().torque_des()[2]));
  EXPECT_EQ(st.tau_dot[2], static_cast<double>(s.joint().torque_dot()[2]));
  EXPECT_EQ(st.tau_ext[2], static_cast<double>(s.joint().torque_ext()[2]));
  EXPECT_EQ(st.tau_interact[2], static_cast<double>(s.joint().torque_interact()[2]));
  EXPECT_EQ(st.temperature[2], static_cast<double>(s.joint().temperature()[2]));
  EXPECT_EQ(st.tcp_pose[6], 1.5);
  EXPECT_EQ(st.flange_pose[2], -1.0);
  EXPECT_EQ(st.tcp_vel[5], 6.0);
  EXPECT_EQ(st.ft_sensor_raw[0], 2.0);
  EXPECT_EQ(st.ext_wrench_in_tcp[1], 4.0);
  EXPECT_EQ(st.ext_wrench_in_tcp_raw[5], 9.0);
  // A float that is not exactly representable keeps its float value, nothing more.
  EXPECT_EQ(st.q[0], static_cast<double>(0.3f));
}

TEST(StreamConversion, JointVectorsFollowTheSampleLengths)
{
  RobotStates st;
  // One RobotStates is reused while lengths shrink, grow and drop to 0, so each call must set
  // every joint vector's size rather than only append.
  for (size_t joints : {7u, 9u, 7u, 0u, 13u}) {
    WVKDataStream::ConvertSample(Sample(joints, 1.0f), st);
    for (const auto* v : {&st.q, &st.theta, &st.dq, &st.dtheta, &st.tau, &st.tau_des, &st.tau_dot, &st.tau_ext,
                          &st.tau_interact, &st.temperature}) {
      EXPECT_EQ(v->size(), joints);
    }
    if (joints > 0) {
      // The expected last position is computed in float and then widened, matching a conversion
      // that widens the float it receives.
      EXPECT_EQ(st.q.back(), static_cast<double>(1.0f + 0.1f * static_cast<float>(joints - 1)));
    }
  }
  // Sequences of different lengths within one sample are passed on as they are.
  auto odd = Sample(7, 0.0f);
  // Only temperature is shortened to 2, while every other joint field keeps 7 entries.
  odd.joint().temperature().resize(2);
  WVKDataStream::ConvertSample(odd, st);
  EXPECT_EQ(st.q.size(), 7u);
  EXPECT_EQ(st.temperature.size(), 2u);
}

struct RotationCase
{
  const char* name;
  std::array<double, 4> quaternion;  // qw, qx, qy, qz
  std::array<double, 6> expected;    // rotated (1, 2, 3, 4, 5, 6)
};

class WrenchRotation : public ::testing::TestWithParam<RotationCase>
{
};

// The raw wrench is twice the filtered one, so one shared rotation gives exactly twice the
// expected values. The nonzero TCP position leaves the identity case unchanged, which shows that
// position plays no part.
TEST_P(WrenchRotation, BothWrenchesRotatedByTheSameMatrix)
{
  const RotationCase& c = GetParam();
  RobotStates st;
  // Entries 3 to 6 of the pose hold the quaternion in qw, qx, qy, qz order.
  st.tcp_pose = {0.4, 0.5, 0.6, c.quaternion[0], c.quaternion[1], c.quaternion[2], c.quaternion[3]};
  st.ext_wrench_in_tcp = {1, 2, 3, 4, 5, 6};
  st.ext_wrench_in_tcp_raw = {2, 4, 6, 8, 10, 12};
  WVKDataStream::SetExtWrenchInWorld(st);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(st.ext_wrench_in_world[i], c.expected[i], 1e-12) << c.name << " element " << i;
    EXPECT_NEAR(st.ext_wrench_in_world_raw[i], 2 * c.expected[i], 1e-12) << c.name << " raw element " << i;
  }
  EXPECT_EQ(st.ext_wrench_in_tcp, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));  // input kept
}

// With a scalar part and a z part of sqrt(0.5) each, the quaternion is a unit quarter turn about
// z, taking (1, 2, 3) to (-2, 1, 3).
const double kHalf = std::sqrt(0.5);

// Scaled quaternions give the same rotation as their unit form; for example, (3, 3, 0, 0) is a
// quarter turn about x, taking (1, 2, 3) to (1, -3, 2). The zero quaternion leaves the wrench
// unchanged, and a negated quaternion rotates as the original does.
INSTANTIATE_TEST_SUITE_P(
    Quaternions, WrenchRotation,
    ::testing::Values(
        RotationCase{"identity", {1, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
        RotationCase{"unnormalised identity", {2, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
        RotationCase{"zero quaternion", {0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
        RotationCase{"half turn about z", {0, 0, 0, 1}, {-1, -2, 3, -4, -5, 6}},
        RotationCase{"unnormalised half turn about z", {0, 0, 0, 5}, {-1, -2, 3, -4, -5, 6}},
        RotationCase{"quarter turn about z", {kHalf, 0, 0, kHalf}, {-2, 1, 3, -5, 4, 6}},
        RotationCase{"unnormalised quarter turn about x", {3, 3, 0, 0}, {1, -3, 2, 4, -6, 5}},
        RotationCase{"negated quaternion, same rotation", {0, 0, 0, -1}, {-1, -2, 3, -4, -5, 6}}),
    [](const ::testing::TestParamInfo<RotationCase>& info) {
      // Spaces and commas in the case names become underscores, because test parameter names may
      // hold only letters, digits and underscores.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ' || ch == ',') ch = '_';
      }
      return name;
    });

// A default-constructed stream with nothing bound must answer every query with zeros, false or
// empty containers.
TEST(StreamService, UnboundServiceAnswersFromADefaultSample)
{
  WVKDataStream stream;
  EXPECT_EQ(static_cast<int>(stream.GetSystemState()), 0);
  EXPECT_EQ(static_cast<int>(stream.SafetyBoardState()), 0);
  for (bool b : stream.GetDigitalInput()) EXPECT_FALSE(b);
  for (bool b : stream.SafetyInputs()) EXPECT_FALSE(b);
  const RobotStates st = stream.GetRobotStates();
  EXPECT_TRUE(st.q.empty());
  EXPECT_EQ(st.timestamp.first, 0);
  for (double v : st.ext_wrench_in_world) EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(stream.GetMultiContactForces().empty());
}

}  // namespace
