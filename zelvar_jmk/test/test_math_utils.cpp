/*
 * Tests the scalar, cubic, vector, quaternion and sparse-matrix helpers from math_utils. The
 * checks are tables of hand-worked cases, seeded random inputs, and identities such as exp(log q)
 * = q, finite-difference derivatives and agreement with Eigen's slerp. Fixed seeds make each
 * random run repeatable. RandomUnit and ExpectQuatNear are shared by the quaternion tests, and
 * Cubic evaluates the polynomial whose roots the cubic solver returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelvar/base/math_utils.hpp"

namespace {

using namespace zelvar::base;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr double kPi = 3.141592653589793;

Quaterniond RandomUnit(std::mt19937& rng)
{
  // Normalising four independent standard normals gives a unit quaternion whose direction is
  // uniform over the 4-sphere.
  std::normal_distribution<double> n(0.0, 1.0);
  Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  q.normalize();
  return q;
}

void ExpectQuatNear(const Quaterniond& expected, const Quaterniond& actual, double tol, const std::string& what)
{
  // Compares raw coefficients, so q and -q count as different even though they are the same
  // rotation. Expected values must be given with the matching sign.
  EXPECT_LE((expected.coeffs() - actual.coeffs()).norm(), tol)
      << what << "\nexpected " << expected.coeffs().transpose() << "\nactual   " << actual.coeffs().transpose();
}

// ---- scalars ----

TEST(MathScalars, Wrap)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, low, high, expected;
  } cases[] = {
      {5, 0, 2, 1},          {4, 0, 2, 2},        {-2, 0, 2, 0},          {0.5, 0, 1, 0.5},
      {2, 0, 2, 2},          {0, 0, 2, 0},        {3 * kPi, -kPi, kPi, kPi}, {-3 * kPi, -kPi, kPi, -kPi},
      {1e6 + 0.5, 0, 1, 0.5}, {-1e6 - 0.25, 0, 1, 0.75}, {1e6, 0, 1, 1},     {-1e6, 0, 1, 0},
  };
  // Exact multiples of the width land on the bound nearest the side the input came from. In [0,
  // 2], 4 gives 2 and -2 gives 0; in [-pi, pi], 3pi gives pi and -3pi gives -pi. The 1e6 cases
  // check that the reduction keeps the fractional part: -1e6 - 0.25 gives 0.75.
  for (const auto& c : cases) {
    EXPECT_NEAR(c.expected, _Wrap(c.x, c.low, c.high), 1e-9) << c.x << " in [" << c.low << ", " << c.high << "]";
  }
  // Unbounded input and empty ranges end at once with NaN instead of stepping forever.
  for (double x : {inf, -inf, nan}) {
    EXPECT_TRUE(std::isnan(_Wrap(x, -kPi, kPi))) << x;
  }
  EXPECT_TRUE(std::isnan(_Wrap(3, 1, 1)));
  EXPECT_TRUE(std::isnan(_Wrap(3, 2, 1)));
  // A huge but finite input must still come back inside the range, not as NaN.
  const double far = _Wrap(1e300, -kPi, kPi);
  EXPECT_GT(far, -kPi);
  EXPECT_LE(far, kPi);
}

TEST(MathScalars, Smoothstep)
{
  const struct {
    double e0, e1, x, expected;
  } cases[] = {
      {0, 1, 0.5, 0.5}, {0, 1, -1, 0}, {0, 1, 2, 1}, {0, 1, 0.25, 0.15625}, {2, 4, 3, 0.5},
      // Equal edges: a step instead of 0/0.
      {1, 1, 0.5, 0}, {1, 1, 1, 1}, {1, 1, 2, 1},
  };
  // Worked value: at t = 0.25, 3t^2 - 2t^3 = 0.1875 - 0.03125 = 0.15625. With equal edges the
  // result is 0 below the edge and 1 at or above it.
  for (const auto& c : cases) {
    const double v = _Smoothstep(c.e0, c.e1, c.x);
    EXPECT_FALSE(std::isnan(v));
    EXPECT_DOUBLE_EQ(c.expected, v) << c.e0 << " " << c.e1 << " " << c.x;
  }
}

TEST(MathScalars, RoundingAndFactorial)
{
  // Halves round away from zero for both double and float, while _FloorToInt goes toward minus
  // infinity. 12! is the largest factorial that fits in 32 bits, and 13! wraps.
  EXPECT_EQ(3, _RoundToInt(2.5));
  EXPECT_EQ(-3, _RoundToInt(-2.5));
  EXPECT_EQ(2, _RoundToInt(2.4));
  EXPECT_EQ(3, _RoundToInt(2.5f));
  EXPECT_EQ(-3, _RoundToInt(-2.5f));
  EXPECT_EQ(-1, _FloorToInt(-0.5));
  EXPECT_EQ(-1, _FloorToInt(-0.5f));
  EXPECT_EQ(2, _FloorToInt(2.999));
  EXPECT_EQ(1u, _Factorial(0));
  EXPECT_EQ(1u, _Factorial(1));
  EXPECT_EQ(120u, _Factorial(5));
  EXPECT_EQ(479001600u, _Factorial(12));
  EXPECT_EQ(static_cast<unsigned int>(6227020800ULL % 4294967296ULL), _Factorial(13));  // wraps modulo 2^32
}

TEST(MathScalars, RoundingOutsideIntRangeSaturatesAndNaNGivesZero)
{
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x;
    int round;
    int floor;
  } cases[] = {
      {nan, 0, 0},
      {-nan, 0, 0},
      {inf, kMax, kMax},
      {-inf, kMin, kMin},
      {1e20, kMax, kMax},
      {-1e20, kMin, kMin},
      {2147483647.0, kMax, kMax},
      {2147483647.4, kMax, kMax},
      {2147483647.5, kMax, kMax},  // rounds to 2^31: one beyond
      {2147483648.0, kMax, kMax},
      {-2147483648.0, kMin, kMin},
      {-2147483648.4, kMin, kMin},  // floor -2^31 - 1: one beyond
      {-2147483648.6, kMin, kMin},
      {-2147483647.5, kMin, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.round, _RoundToInt(c.x)) << c.x;
    EXPECT_EQ(c.floor, _FloorToInt(c.x)) << c.x;
    // Any value this close to 2^31 becomes exactly +-2^31 as a float, so the saturated expectation
    // carries over. The guard runs the float checks only when the float is NaN, infinite or at
    // least 2^31 in size.
    const float f = static_cast<float>(c.x);
    if (std::isnan(f) || std::isinf(f) || std::fabs(f) >= 2147483648.0f) {
      EXPECT_EQ(c.round, _RoundToInt(f)) << f;
      EXPECT_EQ(c.floor, _FloorToInt(f)) << f;
    }
  }
  // The largest float below 2^31 still converts exactly.
  EXPECT_EQ(2147483520, _RoundToInt(2147483520.0f));
  EXPECT_EQ(-2147483520, _FloorToInt(-2147483520.0f));
}

// ---- cubic ----

double Cubic(double a, double b, double c, double x)
{
  // Horner form of x^3 + a x^2 + b x + c, matching the coefficient order that
  // _CubicEquationRealRoots takes.
  return ((x + a) * x + b) * x + c;
}

TEST(MathCubic, RootsTable)
{
  const struct {
    double a, b, c;
    std::vector<double> expected;
  } cases[] = {
      {-6, 11, -6, {1, 2, 3}},
      {0, 0, -1, {1}},
      {0, 1, 0, {0}},
      {-3, 3, -1, {1, 1, 1}},     // (x - 1)^3: triple root, no 0/0
      {0, 0, 0, {0, 0, 0}},       // x^3
      {6, 12, 8, {-2, -2, -2}},   // (x + 2)^3
  };
  for (const auto& c : cases) {
    // Seeded with a stray 99 so the test fails if the solver appends to the vector instead of
    // replacing its contents. Since roots are compared index by index, they must come back in the
    // table's ascending order. Repeated roots appear once per multiplicity.
    std::vector<double> roots{99.0};
    _CubicEquationRealRoots(c.a, c.b, c.c, roots);
    ASSERT_EQ(c.expected.size(), roots.size()) << c.a << " " << c.b << " " << c.c;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      EXPECT_FALSE(std::isnan(roots[i]));
      EXPECT_NEAR(c.expected[i], roots[i], 1e-6) << c.a << " " << c.b << " " << c.c << " root " << i;
    }
  }
}

TEST(MathCubic, EveryRootSolvesThePolynomial)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int i = 0; i < 500; ++i) {
    // Roots drawn, coefficients built from them; some with repeated roots.
    const double r1 = u(rng);
    const double r2 = (i % 5 == 0) ? r1 : u(rng);
    const double r3 = (i % 7 == 0) ? r2 : u(rng);
    const double a = -(r1 + r2 + r3);
    const double b = r1 * r2 + r1 * r3 + r2 * r3;
    const double c = -r1 * r2 * r3;
    std::vector<double> roots;
    _CubicEquationRealRoots(a, b, c, roots);
    ASSERT_FALSE(roots.empty());
    for (double r : roots) {
      ASSERT_FALSE(std::isnan(r)) << a << " " << b << " " << c;
      EXPECT_NEAR(0.0, Cubic(a, b, c, r), 1e-5) << a << " " << b << " " << c << " root " << r;
    }
  }
}

// ---- vectors ----

TEST(MathVectors, AnglesAndSkew)
{
  // A zero vector gives an angle of 0, not NaN. Vector lengths do not affect the result, so -2x
  // still gives pi.
  EXPECT_DOUBLE_EQ(0.0, _ComputeVectorAngle(Vector3d::Zero(), Vector3d(1, 2, 3)));
  EXPECT_DOUBLE_EQ(kPi / 2, _ComputeVectorAngle(Vector3d::UnitX(), Vector3d::UnitY()));
  EXPECT_DOUBLE_EQ(kPi, _ComputeVectorAngle(Vector3d::UnitX(), -2 * Vector3d::UnitX()));

  const Vector3d v(1, -2, 3), w(0.5, 4, -1);
  // Multiplying the skew matrix of v by w must equal v x w, in both double and float.
  EXPECT_LT((_SkewSymmetricMatrix(v) * w - v.cross(w)).norm(), 1e-12);
  const Eigen::Vector3f vf(1, -2, 3), wf(0.5f, 4, -1);
  EXPECT_LT((_SkewSymmetricMatrix(vf) * wf - vf.cross(wf)).norm(), 1e-5f);

  EXPECT_TRUE(_Is3PtCollinear(v, v, v));
  EXPECT_TRUE(_Is3PtCollinear(Vector3d(0, 0, 0), Vector3d(1, 1, 1), Vector3d(3, 3, 3)));
  EXPECT_FALSE(_Is3PtCollinear(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)));
}

TEST(MathVectors, RotationBetweenVectors)
{
  const struct {
    Vector3d a, b;
  } cases[] = {
      {Vector3d::UnitX(), Vector3d::UnitY()},
      {Vector3d(1, 2, 3), Vector3d(-2, 0.5, 1)},
      {Vector3d(1, 2, 3), Vector3d(2, 4, 6)},       // same direction
      {Vector3d::UnitX(), -Vector3d::UnitX()},      // opposite: half turn about a perpendicular axis
      {Vector3d::UnitZ(), -3 * Vector3d::UnitZ()},
      {Vector3d(1, 2, 3), Vector3d(-1, -2, -3)},
      {Vector3d(0, 1e-3, 1), Vector3d(0, -1e-3, -1)},
  };
  for (const auto& c : cases) {
    const Eigen::Matrix3d r = _ComputeRotationMatrix(c.a, c.b);
    // Each result must map a's direction onto b's, be orthonormal, and have determinant +1, so a
    // reflection fails. The opposite and almost opposite pairs exercise the half-turn branch.
    EXPECT_LT((r * c.a.normalized() - c.b.normalized()).norm(), 1e-9) << c.a.transpose() << " -> " << c.b.transpose();
    EXPECT_LT((r.transpose() * r - Eigen::Matrix3d::Identity()).norm(), 1e-9);
    EXPECT_NEAR(1.0, r.determinant(), 1e-9);
  }
  // A zero input vector yields the identity.
  EXPECT_TRUE(_ComputeRotationMatrix(Vector3d::Zero(), Vector3d::UnitX()).isIdentity(1e-12));
}

TEST(MathVectors, TolerancesAndComparisons)
{
  Eigen::VectorXd a(2), b(2), c(3);
  a << 1, 2;
  b << 1, 2;
  c << 1, 2, 3;
  // Equal vectors satisfy both > and <, so these operators act as non-strict comparisons; two
  // empty vectors also compare true. Vectors of different sizes throw invalid_argument with the
  // exact message checked below.
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(a < b);
  Eigen::VectorXd bigger(2);
  bigger << 1, 3;
  EXPECT_TRUE(bigger > a);
  EXPECT_FALSE(a > bigger);
  EXPECT_TRUE(a < bigger);
  EXPECT_FALSE(bigger < a);
  EXPECT_TRUE(Eigen::VectorXd() > Eigen::VectorXd());
  for (auto op : {0, 1}) {
    try {
      if (op == 0) {
        (void)(a > c);
      } else {
        (void)(a < c);
      }
      ADD_FAILURE() << "size mismatch accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ("lhs and rhs cannot have different size", e.what());
    }
  }

  // A zero tolerance fails even for identical vectors, so the difference must be strictly below
  // the tolerance. A size mismatch is never equal, whatever the tolerance.
  EXPECT_FALSE(_IsEqualWithinTolerance(a, b, 0.0));  // strict
  EXPECT_TRUE(_IsEqualWithinTolerance(a, b, 1e-12));
  EXPECT_FALSE(_IsEqualWithinTolerance(a, c, 10.0));
  EXPECT_TRUE(_IsEqualWithinTolerance(Eigen::VectorXd(), Eigen::VectorXd(), 1e-12));

  EXPECT_TRUE(_IsUnitQuaternion(Quaterniond(0.5, 0.5, 0.5, 0.5)));
  // The norm here is about 1 + 5e-7, and that already counts as not unit.
  EXPECT_FALSE(_IsUnitQuaternion(Quaterniond(1, 0, 0, 1e-3)));

  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    const Quaterniond q1 = RandomUnit(rng), q2 = RandomUnit(rng);
    const Eigen::Vector4d v1(q1.w(), q1.x(), q1.y(), q1.z());
    // The distance is sign-invariant: v and -v are at distance 0. The distance is also symmetric
    // and never exceeds 2*sqrt(2).
    EXPECT_NEAR(0.0, _ComputeQuatDistanceVec(v1, -v1), 1e-12);
    EXPECT_LE(_ComputeQuatDistance(q1, q2), 2 * std::sqrt(2.0) + 1e-12);
    EXPECT_DOUBLE_EQ(_ComputeQuatDistance(q1, q2), _ComputeQuatDistance(q2, q1));
  }
}

// ---- quaternions ----

TEST(MathQuaternion, ComponentWiseOperators)
{
  const Quaterniond a(1, 2, 3, 4), b(0.5, -1, 2, 0);
  // Quaterniond takes (w, x, y, z), and these operators act on each of the four coefficients
  // separately. A pure quaternion has w = 0 and the vector in x, y, z.
  ExpectQuatNear(Quaterniond(1.5, 1, 5, 4), a + b, 1e-15, "a + b");
  ExpectQuatNear(Quaterniond(0.5, 3, 1, 4), a - b, 1e-15, "a - b");
  ExpectQuatNear(Quaterniond(-1, -2, -3, -4), -a, 1e-15, "-a");
  ExpectQuatNear(Quaterniond(0.5, 1, 1.5, 2), a / 2.0, 1e-15, "a / 2");
  ExpectQuatNear(Quaterniond(2, 4, 6, 8), a * 2.0, 1e-15, "a * 2");
  ExpectQuatNear(Quaterniond(0, 1, 2, 3), _PureQuaternion(Vector3d(1, 2, 3)), 1e-15, "pure");
}

TEST(MathQuaternion, LogarithmExponentialPow)
{
  std::mt19937 rng(5);
  for (int i = 0; i < 100; ++i) {
    const Quaterniond q = RandomUnit(rng);
    // Round trip through log and exp, plus pow with exponent 2 checked against q * q.
    ExpectQuatNear(q, _QuaternionExponential(_QuaternionLogarithm(q)), 1e-9, "exp(log q)");
    ExpectQuatNear(q * q, _QuaternionPow(q, 2.0), 1e-9, "q^2");
  }
  ExpectQuatNear(Quaterniond(0, 0, 0, 0), _QuaternionLogarithm(Quaterniond::Identity()), 0, "log 1");
  // w a hair above 1 from rounding stays defined.
  const Quaterniond log = _QuaternionLogarithm(Quaterniond(1.0 + 1e-15, 1e-9, 0, 0));
  EXPECT_FALSE(std::isnan(log.coeffs().sum()));
  ExpectQuatNear(Quaterniond::Identity(), _QuaternionExponential(Quaterniond(5, 0, 0, 0)), 0, "exp ignores w");
}

TEST(MathQuaternion, Slerp)
{
  std::mt19937 rng(11);
  const Quaterniond q = RandomUnit(rng);
  const Quaterniond neg = -q;
  for (double t : {0.0, 0.3, 1.0}) {
    ExpectQuatNear(q, _SlerpQuaternion(q, q, t, true), 0, "same");
    ExpectQuatNear(q, _SlerpQuaternion(q, neg, t, false), 0, "opposite");
  }
  // q0 . q1 = -0.5: shortest path goes to -q1, the other to q1; both stay unit.
  const Quaterniond q0(1, 0, 0, 0);
  // q1 is unit, since 0.25 + 0.75 = 1.
  const Quaterniond q1(-0.5, std::sqrt(0.75), 0, 0);
  const Quaterniond shortest = _SlerpQuaternion(q0, q1, 1.0, true);
  const Quaterniond longest = _SlerpQuaternion(q0, q1, 1.0, false);
  ExpectQuatNear(-q1, shortest, 1e-9, "shortest");
  ExpectQuatNear(q1, longest, 1e-9, "long way");
  EXPECT_NEAR(1.0, _SlerpQuaternion(q0, q1, 0.4, true).norm(), 1e-12);
  EXPECT_NEAR(1.0, _SlerpQuaternion(q0, q1, 0.4, false).norm(), 1e-12);
  // Matches Eigen's slerp away from the special branches.
  for (int i = 0; i < 50; ++i) {
    const Quaterniond a = RandomUnit(rng), b = RandomUnit(rng);
    // Random pairs include negative dot products, which shows that the shortest-path flag agrees
    // with how Eigen's slerp picks its path.
    ExpectQuatNear(_InterpolateQuaternion(a, b, 0.3), _SlerpQuaternion(a, b, 0.3, true), 1e-9, "vs Eigen");
  }
}

TEST(MathQuaternion, SquadEnds)
{
  std::mt19937 rng(13);
  int checked = 0;
  for (int i = 0; i < 100; ++i) {
    const Quaterniond q0 = RandomUnit(rng), q1 = RandomUnit(rng), s0 = RandomUnit(rng), s1 = RandomUnit(rng);
    ExpectQuatNear(q0, _SquadQuaternion(q0, q1, s0, s1, 0.0), 1e-12, "t = 0");
    // The t = 1 check is skipped when the ends are nearly equal or nearly opposite. Requiring more
    // than 50 checked cases keeps that skip from hiding the test.
    if (std::abs(q0.coeffs().dot(q1.coeffs())) <= 0.99) {
      ExpectQuatNear(q1, _SquadQuaternion(q0, q1, s0, s1, 1.0), 1e-9, "t = 1");
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(MathQuaternion, SquadDerivativeMatchesFiniteDifferences)
{
  std::mt19937 rng(17);
  // Central differences with h = 1e-6 and a tolerance of 1e-5 relative to (1 + |fd|). All sampled
  // t lie far enough inside (0, 1) that t +- h stays in range.
  const double h = 1e-6;
  for (int i = 0; i < 60; ++i) {
    const Quaterniond q0 = RandomUnit(rng), q1 = RandomUnit(rng), s0 = RandomUnit(rng), s1 = RandomUnit(rng);
    for (double t : {0.05, 0.2, 0.37, 0.5, 0.71, 0.9}) {
      const Eigen::Vector4d fd =
          (_SquadQuaternion(q0, q1, s0, s1, t + h).coeffs() - _SquadQuaternion(q0, q1, s0, s1, t - h).coeffs()) /
          (2 * h);
      const Eigen::Vector4d d = _SquadFirstDerivative(q0, q1, s0, s1, t).coeffs();
      EXPECT_LT((fd - d).norm(), 1e-5 * (1.0 + fd.norm())) << "case " << i << " t " << t << "\nfd " << fd.transpose()
                                                          << "\nd  " << d.transpose();
    }
  }
  // Fixed control points equal to the ends: squad is slerp, its derivative is q0 (q0* q1)^t log(q0* q1).
  const Quaterniond q0(1, 0, 0, 0);
  const Quaterniond q1(std::cos(0.4), std::sin(0.4), 0, 0);
  const Quaterniond d = _SquadFirstDerivative(q0, q1, q0, q1, 0.3);
  const Quaterniond expected = _SlerpQuaternion(q0, q1, 0.3, false) * _QuaternionLogarithm(q0.conjugate() * q1);
  ExpectQuatNear(expected, d, 1e-9, "slerp derivative");
}

// ---- other ----

TEST(MathOther, FindNonZeroElements)
{
  Eigen::SparseMatrix<double> m(3, 3);
  // Entries are inserted out of order, yet the output is sorted by column then row: (2,0), (0,1),
  // (1,2). The result is the same before and after compression.
  m.insert(0, 1) = 5;
  m.insert(2, 0) = 7;
  m.insert(1, 2) = 0;  // stored zero is listed too
  for (bool compressed : {false, true}) {
    if (compressed) {
      m.makeCompressed();
    }
    Eigen::VectorXi rows, cols;
    Eigen::VectorXd values;
    _FindNonZeroElements(m, &rows, &cols, &values);
    ASSERT_EQ(3, rows.size());
    EXPECT_EQ((Eigen::Vector3i(2, 0, 1)), rows);
    EXPECT_EQ((Eigen::Vector3i(0, 1, 2)), cols);
    EXPECT_EQ((Eigen::Vector3d(7, 5, 0)), values);
  }
  Eigen::VectorXi rows, cols;
  Eigen::VectorXd values;
  const struct {
    Eigen::VectorXi* r;
    Eigen::VectorXi* c;
    Eigen::VectorXd* v;
    const char* text;
  } nulls[] = {{nullptr, nullptr, nullptr, "Input param <vr> is nullptr"},
               {&rows, nullptr, &values, "Input param <vc> is nullptr"},
               {&rows, &cols, nullptr, "Input param <vs> is nullptr"}};
  // Output pointers are checked in the order vr, vc, vs. With all three null, the error names vr.
  for (const auto& n : nulls) {
    try {
      _FindNonZeroElements(m, n.r, n.c, n.v);
      ADD_FAILURE() << n.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(n.text, e.what());
    }
  }
}

TEST(MathOther, SoftNorm)
{
  // A zero vector comes back as zero, with no division by zero. (3, 4) with parameter 10 comes
  // back as the unit vector (0.6, 0.8), while (1e-6, 0) with parameter 1 stays below 1e-5 in
  // length.
  EXPECT_EQ(Eigen::VectorXd::Zero(3), _SoftNorm(Eigen::VectorXd::Zero(3), 1.0));
  Eigen::VectorXd v(2);
  v << 3, 4;
  const Eigen::VectorXd n = _SoftNorm(v, 10.0);
  EXPECT_NEAR(0.6, n[0], 1e-9);
  EXPECT_NEAR(0.8, n[1], 1e-9);
  Eigen::VectorXd small(2);
  small << 1e-6, 0;
  EXPECT_LT(_SoftNorm(small, 1.0).norm(), 1e-5);  // short vectors are not blown up
}

}  // namespace
