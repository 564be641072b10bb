/*
 * Checks QorFrame, a rigid transform whose 4x4 homogeneous matrix is compared against rotations
 * built independently with Eigen. The rotation can be set from ZYX Euler angles in radians, user
 * Euler angles in degrees, an axis-angle vector, a quaternion vector or a pose vector (x, y, z,
 * qw, qx, qy, qz). User angles, once set, are returned exactly as given; otherwise they are
 * recomputed from the rotation. The tests also cover composition and inverse, equality within
 * tolerances, translation distance, the 6-vector difference, relative velocity, wrapping of
 * Euler-angle distance, and re-orthonormalising a drifted rotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "zelvar/base/math_utils.hpp"
#include "zelvar/base/qor_frame.hpp"

namespace {

using zelvar::base::QorFrame;
using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double kPi = 3.141592653589793;

// Reference rotation Rz(z) * Ry(y) * Rx(x), so x acts on a vector first.
Matrix3d Rzyx(double z, double y, double x)
{
  return (Eigen::AngleAxisd(z, Vector3d::UnitZ()) * Eigen::AngleAxisd(y, Vector3d::UnitY()) *
          Eigen::AngleAxisd(x, Vector3d::UnitX()))
      .toRotationMatrix();
}

// The upper-left 3x3 block of the homogeneous matrix.
Matrix3d Rotation(const QorFrame& f)
{
  return f.getHomo().topLeftCorner<3, 3>();
}

TEST(QorFrame, DefaultAndClear)
{
  QorFrame f;
  // Exactly the identity, tested with zero tolerance.
  EXPECT_TRUE(f.getHomo().isIdentity(0));
  EXPECT_EQ(Vector3d::Zero(), f.getUserEulerAngleZYX());
  const std::string text = f.str();
  // The text starts with the translation and then the rotation, one row per line, followed by the
  // extracted radians and then the user degrees.
  EXPECT_EQ(0u, text.find("\ntranslation = 0\n0\n0\nrotation = \n1 0 0\n0 1 0\n0 0 1\nEulerAngleFromRot (rad) = \n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("\nUserEulerAngle (deg) = \n"));

  f.setUserEulerAngleZYX(10, 20, 30);
  f.setPoseVec((Eigen::Matrix<double, 7, 1>() << 1, 2, 3, 1, 0, 0, 0).finished());
  // Clear undoes both the user angles and the pose, giving back a frame equal to the default.
  f.clear();
  EXPECT_TRUE(f == QorFrame());
}

TEST(QorFrame, EulerRoundTripsOverAGridWithGimbalLock)
{
  // Z and X over the whole circle, Y including the gimbal-lock angles +-pi/2.
  int n = 0;
  // 13 values of z, 8 of y and 9 of x give 936 frames; the 1e-9 slack lets the last step reach pi
  // despite rounding.
  for (double z = -kPi; z <= kPi + 1e-9; z += kPi / 6) {
    for (double y : {-kPi / 2, -kPi / 3, -0.1, 0.0, 0.2, kPi / 4, kPi / 2, kPi}) {
      for (double x = -kPi; x <= kPi + 1e-9; x += kPi / 4) {
        QorFrame f;
        f.setEulerAngleZYX(z, y, x);
        ASSERT_LT((Rotation(f) - Rzyx(z, y, x)).norm(), 1e-12) << z << " " << y << " " << x;
        const Vector3d e = f.getEulerAngleZYX();
        // Extraction puts z in [0, pi] and y and x within [-pi, pi]. A set triple with negative z
        // comes back as an equivalent triple, so only the rotations are compared.
        EXPECT_GE(e[0], 0.0);
        EXPECT_LE(e[0], kPi);
        EXPECT_LE(std::abs(e[1]), kPi);
        EXPECT_LE(std::abs(e[2]), kPi);
        // 1e-9 rather than 1e-12 allows for the precision lost near gimbal lock.
        EXPECT_LT((Rzyx(e[0], e[1], e[2]) - Rotation(f)).norm(), 1e-9) << z << " " << y << " " << x;
        // Back through the degree interface.
        QorFrame g;
        // Degrees per radian.
        const Vector3d deg = e * 57.29577951308232;
        g.setUserEulerAngleZYX(deg[0], deg[1], deg[2]);
        EXPECT_LT((Rotation(g) - Rotation(f)).norm(), 1e-9);
        if (deg.norm() >= 1e-9) {  // a near-zero triple counts as not set and is recomputed
          EXPECT_EQ(deg, g.getUserEulerAngleZYX());
        }
        ++n;
      }
    }
  }
  // 936 frames are expected, well above this floor.
  EXPECT_GT(n, 500);
}

TEST(QorFrame, EulerAnglesOfKnownRotations)
{
  QorFrame f;
  f.setEulerAngleZYX(0.1, 0.2, 0.3);
  EXPECT_LT((f.getEulerAngleZYX() - Vector3d(0.1, 0.2, 0.3)).norm(), 1e-12);
  EXPECT_LT((f.getUserEulerAngleZYX() - Vector3d(0.1, 0.2, 0.3) * 57.29577951308232).norm(), 1e-12);

  // The user triple is kept, while the recomputed one differs.
  f.setUserEulerAngleZYX(-90, 0, 0);
  EXPECT_EQ(Vector3d(-90, 0, 0), f.getUserEulerAngleZYX());
  const Vector3d e = f.getEulerAngleZYX();
  // With z kept in [0, pi], Rz(-pi/2) comes back as Rz(pi/2)Ry(pi)Rx(pi): Ry(pi)Rx(pi) = diag(-1,
  // -1, 1) = Rz(pi), and pi/2 + pi is -pi/2 modulo 2pi.
  EXPECT_NEAR(kPi / 2, e[0], 1e-12);
  EXPECT_NEAR(kPi, std::abs(e[1]), 1e-12);
  EXPECT_NEAR(kPi, std::abs(e[2]), 1e-12);

  // A zero axis-angle keeps the earlier user angles.
  f.setAxisAngleRotation(Vector3d::Zero());
  EXPECT_TRUE(Rotation(f).isIdentity(0));
  // A zero axis-angle makes the rotation the identity, but the earlier user angles remain.
  EXPECT_EQ(Vector3d(-90, 0, 0), f.getUserEulerAngleZYX());
  // A rotation vector along z of length pi/2 equals a yaw of pi/2.
  f.setAxisAngleRotation(Vector3d(0, 0, kPi / 2));
  EXPECT_LT((Rotation(f) - Rzyx(kPi / 2, 0, 0)).norm(), 1e-12);
}

TEST(QorFrame, CompositionInverseAndPoses)
{
  QorFrame a(Vector3d(1, 2, 3), Rzyx(0.3, -0.4, 1.1));
  QorFrame b(Vector3d(-0.5, 0.2, 0.9), Rzyx(-1.2, 0.7, 0.1));
  const Vector3d p(0.3, -0.8, 2.0);
  // a * p rotates first, then translates.
  EXPECT_LT((a * p - (Rzyx(0.3, -0.4, 1.1) * p + Vector3d(1, 2, 3))).norm(), 1e-12);
  QorFrame ab = a * b;
  EXPECT_LT(((ab * p) - (a * (b * p))).norm(), 1e-12);
  // The product carries no user angles: they are recomputed from its rotation.
  const Vector3d recomputed = ab.getEulerAngleZYX() * 57.29577951308232;
  EXPECT_LT((ab.getUserEulerAngleZYX() - recomputed).norm(), 1e-12);
  EXPECT_TRUE((a * a.inverse()).getHomo().isIdentity(1e-12));

  // Pose vectors (x, y, z, qw, qx, qy, qz) round trip.
  const Eigen::Matrix<double, 7, 1> pose = a.getPoseVec();
  // The pose's first three entries equal the translation.
  EXPECT_LT((pose.head<3>() - Vector3d(1, 2, 3)).norm(), 0.0 + 1e-15);
  QorFrame c;
  c.setPoseVec(pose);
  // Going through the quaternion costs precision, so the rotation tolerance here is 1e-9.
  EXPECT_TRUE(c.isEqual(a, 1e-12, 1e-9));
  const Eigen::Quaterniond q = a.getQuat();
  // getQuatVec puts w first.
  EXPECT_EQ(Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()), a.getQuatVec());

  // Equality and tolerance tests.
  EXPECT_TRUE(a == QorFrame(a));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.isEqual(a, 0, 0));
  const double dist = a.computePosDistance(b);
  // The Euclidean distance between the two translations.
  EXPECT_NEAR((Vector3d(1, 2, 3) - Vector3d(-0.5, 0.2, 0.9)).norm(), dist, 1e-15);
  QorFrame shifted(Vector3d(1, 2, 3.5), Rzyx(0.3, -0.4, 1.1));
  // shifted differs from a by exactly 0.5 in z.
  EXPECT_TRUE(shifted.isEqual(a, 0.5, 1e-9));   // bound inclusive, then the rotation test
  EXPECT_FALSE(shifted.isEqual(a, 0.49, 1e-9));
  QorFrame turned(Vector3d(1, 2, 3), Rzyx(0.35, -0.4, 1.1));
  // A yaw difference of 0.05 rad exceeds the rotation tolerance of 1e-3, even though the positions
  // are equal.
  EXPECT_FALSE(turned.isEqual(a, 1.0, 1e-3));
}

TEST(QorFrame, DifferenceAndRelativeVelocity)
{
  QorFrame a(Vector3d(1, 2, 3), Rzyx(0.3, -0.4, 1.1));
  EXPECT_LT((a - a).norm(), 1e-12);
  QorFrame b(Vector3d(0.5, 2.5, 2), Rzyx(0.1, -0.2, 0.9));
  const Eigen::Matrix<double, 6, 1> d = a - b;
  // The translation part is a minus b: (1 - 0.5, 2 - 2.5, 3 - 2).
  EXPECT_LT((d.head<3>() - Vector3d(0.5, -0.5, 1)).norm(), 1e-12);
  // The angular part, applied in the world frame to b's orientation, gives a's.
  const Vector3d w = d.tail<3>();
  // Read as a rotation vector and multiplied on the left, so it acts in the world frame.
  const Matrix3d carried = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix() * Rotation(b);
  EXPECT_LT((carried - Rotation(a)).norm(), 1e-9);

  const Eigen::Matrix<double, 6, 1> v = a.computeRelativeVelocity(b, 0.5);
  // Linear part: the translation difference expressed in a's frame (Ra transposed), divided by dt
  // = 0.5.
  EXPECT_LT((v.head<3>() - Rotation(a).transpose() * Vector3d(0.5, -0.5, 1) / 0.5).norm(), 1e-12);
  // Angular part: the axis-angle of Ra transposed times Rb, divided by dt.
  const Eigen::AngleAxisd rel{Eigen::Quaterniond(Matrix3d(Rotation(a).transpose() * Rotation(b)))};
  EXPECT_LT((v.tail<3>() - rel.angle() * rel.axis() / 0.5).norm(), 1e-12);
}

TEST(QorFrame, EulerAngleDistanceWrapping)
{
  // Direct check of the wrapping rule on X, whose recomputed value follows the set one over (-pi, pi].
  const struct {
    // With z = 0.3 and y = 0.1 the recomputed x equals the set one. With d = xb - xa, a d above pi
    // gives 2pi - d and a d below -pi gives d + 2pi.
    double xa, xb, expected;
  } xs[] = {{-0.75 * kPi, 0.75 * kPi, kPi / 2},   // d = 3pi/2 -> 2pi - d
            {0.75 * kPi, -0.75 * kPi, kPi / 2},   // d = -3pi/2 -> d + 2pi
            {0.2, 1.2, 1.0},
            {1.2, 0.2, -1.0}};
  for (const auto& c : xs) {
    QorFrame a, b;
    a.setEulerAngleZYX(0.3, 0.1, c.xa);
    b.setEulerAngleZYX(0.3, 0.1, c.xb);
    // Index 2 is the x component.
    EXPECT_NEAR(c.expected, a.computeEulerAngleDistance(b)[2], 1e-12) << c.xa << " -> " << c.xb;
  }
}

TEST(QorFrame, UnnormalisedQuaternionAndOrthonormalisation)
{
  QorFrame f;
  // The quaternion (w, x, y, z) = (0, 2, 0, 0) is not a unit quaternion. The diagonal 1 - 2(y²+z²)
  // = 1 and 1 - 2(x²+z²) = -7 shows it is used without normalising.
  f.setRotVec(Eigen::Vector4d(0, 2, 0, 0));
  EXPECT_TRUE(Rotation(f).isApprox(Eigen::Vector3d(1, -7, -7).asDiagonal().toDenseMatrix()));
  // The nearest rotation to diag(1, -7, -7) is diag(1, -1, -1), a half turn about x.
  f.orthonormalizeRotationMatrix();
  EXPECT_LT((Rotation(f) - Matrix3d(Eigen::Vector3d(1, -1, -1).asDiagonal())).norm(), 1e-12);

  // The fixed seed gives the same noise of standard deviation 1e-3 on every run.
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 1e-3);
  for (int i = 0; i < 20; ++i) {
    const Matrix3d r = Rzyx(0.1 * i, -0.05 * i, 0.3);
    Matrix3d drifted = r;
    for (int k = 0; k < 9; ++k) {
      drifted(k / 3, k % 3) += noise(rng);
    }
    QorFrame g(Vector3d::Zero(), drifted);
    // User angles read before orthonormalising must come through it unchanged.
    const Vector3d user = g.getUserEulerAngleZYX();
    g.orthonormalizeRotationMatrix();
    EXPECT_LT((Rotation(g).transpose() * Rotation(g) - Matrix3d::Identity()).norm(), 1e-12);
    // The corrected rotation stays within 1e-2 of the one before noise.
    EXPECT_LT((Rotation(g) - r).norm(), 1e-2);
    EXPECT_EQ(user, g.getUserEulerAngleZYX());
  }
}

}  // namespace
