// Euler angles of the TCP orientation: known rotations, the pitch +-90 degree branch, unnormalised and zero
// quaternions, and a round trip through the rotation matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "zelvar_hardware/euler.hpp"

namespace
{

using zelvar_hardware::quaternion_to_euler_degrees;

struct Quat { double w, x, y, z; };

// Quaternion of R = Rz(yaw) Ry(pitch) Rx(roll), angles in degrees.
Quat from_euler(double roll, double pitch, double yaw)
{
  const double k = M_PI / 360.0;
  const double cr = std::cos(roll * k), sr = std::sin(roll * k);
  const double cp = std::cos(pitch * k), sp = std::sin(pitch * k);
  const double cy = std::cos(yaw * k), sy = std::sin(yaw * k);
  return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
    cr * cp * sy - sr * sp * cy};
}

TEST(Euler, KnownRotations)
{
  struct Case { const char * name; Quat q; double roll, pitch, yaw; };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
    {"identity", {1, 0, 0, 0}, 0, 0, 0},
    {"yaw 90", {h, 0, 0, h}, 0, 0, 90},
    {"roll 180 (TCP pointing down)", {0, 1, 0, 0}, 180, 0, 0},
    {"not normalised", {2, 0, 0, 0}, 0, 0, 0},
    {"roll 30 pitch 20 yaw -40", from_euler(30, 20, -40), 30, 20, -40},
    {"scaled by 3", [] {auto q = from_euler(-10, 45, 170); return Quat{3 * q.w, 3 * q.x, 3 * q.y, 3 * q.z};}(),
      -10, 45, 170},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = quaternion_to_euler_degrees(c.q.w, c.q.x, c.q.y, c.q.z);
    ASSERT_TRUE(e);
    EXPECT_NEAR(c.roll, (*e)[0], 1e-9);
    EXPECT_NEAR(c.pitch, (*e)[1], 1e-9);
    EXPECT_NEAR(c.yaw, (*e)[2], 1e-9);
  }
}

TEST(Euler, PitchAtNinetyDegreesPutsTheTurnIntoRoll)
{
  for (const double pitch : {90.0, -90.0}) {
    // Roll 10 and yaw 25 at pitch +-90 are one rotation about the vertical: yaw 0, roll takes it all.
    const auto q = from_euler(10, pitch, 25);
    const auto e = quaternion_to_euler_degrees(q.w, q.x, q.y, q.z);
    ASSERT_TRUE(e);
    EXPECT_NEAR(pitch, (*e)[1], 1e-6);
    EXPECT_DOUBLE_EQ(0.0, (*e)[2]);
    // The angles found describe the same rotation.
    const auto back = from_euler((*e)[0], (*e)[1], (*e)[2]);
    EXPECT_NEAR(1.0, std::fabs(back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z), 1e-9);
  }
}

TEST(Euler, ZeroOrNonFiniteQuaternionHasNoAngles)
{
  EXPECT_FALSE(quaternion_to_euler_degrees(0, 0, 0, 0));
  EXPECT_FALSE(quaternion_to_euler_degrees(1e-13, 0, 0, 0));
  EXPECT_FALSE(quaternion_to_euler_degrees(NAN, 0, 0, 1));
  EXPECT_TRUE(quaternion_to_euler_degrees(1e-11, 0, 0, 0));
}

}  // namespace
