#include "zelvar/base/math_utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelvar {
namespace base {

namespace {

constexpr double kPi = 3.141592653589793;

Eigen::Quaterniond FromCoeffs(const Eigen::Vector4d& xyzw)
{
  Eigen::Quaterniond q;
  q.coeffs() = xyzw;
  return q;
}

}  // namespace

// ---- vectors and rotations ----

double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
  Eigen::Vector3d k = a.cross(b);
  const double theta = _ComputeVectorAngle(a, b);
  if (k.squaredNorm() > 0.0) {
    k /= k.norm();
  } else if (theta > kPi / 2) {
    // Opposite directions: the cross product gives no axis, but any axis perpendicular to a turns a into b by a
    // half turn. Take the one from the coordinate axis least aligned with a.
    Eigen::Index least = 0;
    a.cwiseAbs().minCoeff(&least);
    k = a.cross(Eigen::Vector3d::Unit(least));
    k /= k.norm();
  }
  return Eigen::AngleAxisd(theta, k).toRotationMatrix();
}

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v)
{
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v)
{
  Eigen::Matrix3f m;
  m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
  return m;
}

bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3)
{
  return (p3 - p1).cross(p2 - p1).norm() < 1e-9;
}

// ---- tolerance tests and comparisons ----

bool _IsUnitQuaternion(const Eigen::Quaterniond& q)
{
  return std::abs(q.coeffs().norm() - 1.0) < 1e-9;
}

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tolerance)
{
  if (a.size() != b.size()) {
    return false;
  }
  return tolerance > (a - b).norm();
}

double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2)
{
  const double minus = (q1 - q2).norm();
  const double plus = (q1 + q2).norm();
  return 2.0 * (minus < plus ? minus : plus);
}

double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2)
{
  return _ComputeQuatDistanceVec(Eigen::Vector4d(q1.w(), q1.x(), q1.y(), q1.z()),
                                 Eigen::Vector4d(q2.w(), q2.x(), q2.y(), q2.z()));
}

bool operator>(const Eigen::VectorXd& a, const Eigen::VectorXd& b)
{
  if (a.size() != b.size()) {
    throw std::invalid_argument("lhs and rhs cannot have different size");
  }
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    if (b[i] > a[i]) {
      return false;
    }
  }
  return true;
}

bool operator<(const Eigen::VectorXd& a, const Eigen::VectorXd& b)
{
  if (a.size() != b.size()) {
    throw std::invalid_argument("lhs and rhs cannot have different size");
  }
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    if (a[i] > b[i]) {
      return false;
    }
  }
  return true;
}

// ---- component-wise quaternion arithmetic ----

Eigen::Quaterniond operator+(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
  return FromCoeffs(a.coeffs() + b.coeffs());
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
  return FromCoeffs(a.coeffs() - b.coeffs());
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& a)
{
  return FromCoeffs(-a.coeffs());
}

Eigen::Quaterniond operator/(const Eigen::Quaterniond& a, double s)
{
  return FromCoeffs(a.coeffs() / s);
}

Eigen::Quaterniond operator*(const Eigen::Quaterniond& a, double s)
{
  return FromCoeffs(a.coeffs() * s);
}

// ---- quaternion functions ----

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v)
{
  return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z());
}

Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q)
{
  // Rounding can put w of a unit quaternion a hair outside [-1, 1]; clamp so that acos stays defined.
  const double theta = std::acos(std::clamp(q.w(), -1.0, 1.0));
  const double s = std::sin(theta);
  if (s > 1e-9) {
    const Eigen::Vector3d v = q.vec() * (theta / s);
    return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z());
  }
  return Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
}

Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q)
{
  const double theta = q.vec().norm();
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  if (theta > 1e-9) {
    v = q.vec() * (std::sin(theta) / theta);
  }
  return Eigen::Quaterniond(std::cos(theta), v.x(), v.y(), v.z());
}

Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double x)
{
  return _QuaternionExponential(_QuaternionLogarithm(q) * x);
}

Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                          const double& t)
{
  return q0.slerp(t, q1);
}

namespace {

// Value and derivative (with respect to the curve parameter) of a quaternion-valued function, component-wise.
struct QuatJet
{
  Eigen::Vector4d v;  // coefficients x, y, z, w
  Eigen::Vector4d d;
};

// _SlerpQuaternion(a, b, h, false) and its total derivative, for a, b and h that move with the parameter.
// Follows the same branches as _SlerpQuaternion so that it is the derivative of exactly that function.
QuatJet SlerpJet(const QuatJet& a, QuatJet b, double h, double dh)
{
  double d = a.v.dot(b.v);
  if (d > 0.999999999 || d < -0.999999999) {
    return a;
  }
  if (std::abs(d + 1.0) < 1e-6) {
    b.v = -b.v;
    b.d = -b.d;
    d = -d;
  }
  if (std::abs(d - 1.0) < 1e-6) {
    return QuatJet{(1.0 - h) * a.v + h * b.v, -dh * a.v + (1.0 - h) * a.d + dh * b.v + h * b.d};
  }
  const double dd = a.d.dot(b.v) + a.v.dot(b.d);
  const double theta = std::acos(d);
  const double dtheta = -dd / std::sqrt(1.0 - d * d);
  const double s = std::sin(theta);
  const double ds = std::cos(theta) * dtheta;
  const double wa = std::sin((1.0 - h) * theta);
  const double dwa = std::cos((1.0 - h) * theta) * ((1.0 - h) * dtheta - dh * theta);
  const double wb = std::sin(h * theta);
  const double dwb = std::cos(h * theta) * (dh * theta + h * dtheta);
  const Eigen::Vector4d num = wa * a.v + wb * b.v;
  const Eigen::Vector4d dnum = dwa * a.v + wa * a.d + dwb * b.v + wb * b.d;
  const Eigen::Vector4d r = num / s;
  const Eigen::Vector4d dr = (dnum * s - num * ds) / (s * s);
  const double n2 = r.squaredNorm();
  if (!(n2 > 0.0)) {
    return QuatJet{r, dr};
  }
  const double n = std::sqrt(n2);
  return QuatJet{r / n, dr / n - r * (r.dot(dr) / (n2 * n))};
}

}  // namespace

Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double t,
                                    bool shortestPath)
{
  double d = q0.coeffs().dot(q1.coeffs());
  if (d > 0.999999999 || d < -0.999999999) {
    return q0;
  }
  Eigen::Vector4d q = q1.coeffs();
  if (shortestPath && d < 0.0) {
    q = -q;
    d = -d;
  }
  if (std::abs(d + 1.0) < 1e-6) {
    q = -q;
    d = -d;
  }
  if (std::abs(d - 1.0) < 1e-6) {
    return FromCoeffs((1.0 - t) * q0.coeffs() + t * q);
  }
  const double theta = std::acos(d);
  Eigen::Vector4d r = (std::sin((1.0 - t) * theta) * q0.coeffs() + std::sin(t * theta) * q) / std::sin(theta);
  if (r.squaredNorm() > 0.0) {
    r /= r.norm();
  }
  return FromCoeffs(r);
}

Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                    const Eigen::Quaterniond& s0, const Eigen::Quaterniond& s1, const double& t)
{
  return _SlerpQuaternion(_SlerpQuaternion(q0, q1, t, false), _SlerpQuaternion(s0, s1, t, false),
                          2.0 * t * (1.0 - t), false);
}

Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                         const Eigen::Quaterniond& s0, const Eigen::Quaterniond& s1,
                                         const double& t)
{
  // Chain rule through the three slerps: the end points of the outer slerp and its weight 2t(1 - t) all move
  // with t.
  const Eigen::Vector4d zero = Eigen::Vector4d::Zero();
  const QuatJet u = SlerpJet(QuatJet{q0.coeffs(), zero}, QuatJet{q1.coeffs(), zero}, t, 1.0);
  const QuatJet v = SlerpJet(QuatJet{s0.coeffs(), zero}, QuatJet{s1.coeffs(), zero}, t, 1.0);
  const QuatJet r = SlerpJet(u, v, 2.0 * t * (1.0 - t), 2.0 - 4.0 * t);
  return FromCoeffs(r.d);
}

// ---- scalars ----

namespace {

// A whole number held in a double, converted to int: NaN gives 0 and values beyond int's range saturate (a plain
// conversion of those is undefined).
int SaturateToInt(double whole)
{
  if (std::isnan(whole)) {
    return 0;
  }
  if (whole >= 2147483648.0) {
    return std::numeric_limits<int>::max();
  }
  if (whole < -2147483648.0) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(whole);
}

}  // namespace

int _RoundToInt(double x)
{
  return SaturateToInt(std::round(x));
}

int _RoundToInt(float x)
{
  return SaturateToInt(static_cast<double>(std::round(x)));
}

int _FloorToInt(double x)
{
  return SaturateToInt(std::floor(x));
}

int _FloorToInt(float x)
{
  return SaturateToInt(static_cast<double>(std::floor(x)));
}

double _Wrap(double x, double low, double high)
{
  const double w = high - low;
  if (!std::isfinite(x) || !(w > 0.0) || !std::isfinite(w)) {
    // Infinite input or an empty range has no wrapped value; stepping by w would never end.
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Short distances step by whole widths; far values take the remainder at once (exact with fmod), which is
  // where the stepping would end, so the number of steps stays bounded.
  constexpr double kMaxSteps = 64.0;
  if (x > high) {
    if ((x - high) / w > kMaxSteps) {
      const double r = std::fmod(x - high, w);
      return r > 0.0 ? low + r : high;
    }
    do {
      x -= w;
    } while (x > high);
  } else if (x < low) {
    if ((low - x) / w > kMaxSteps) {
      const double r = std::fmod(low - x, w);
      return r > 0.0 ? high - r : low;
    }
    while (x < low) {
      x += w;
    }
  }
  return x;
}

double _Smoothstep(double edge0, double edge1, double x)
{
  if (edge1 == edge0) {
    // No ramp to ease along: a step at the edge instead of 0/0.
    return x < edge0 ? 0.0 : 1.0;
  }
  const double t = (x - edge0) / (edge1 - edge0);
  if (t < 0.0) {
    return 0.0;
  }
  if (t > 1.0) {
    return 1.0;
  }
  return t * t * (3.0 - 2.0 * t);
}

unsigned int _Factorial(unsigned int n)
{
  unsigned int result = 1;
  for (unsigned int i = 2; i <= n; ++i) {
    result *= i;
  }
  return result;
}

// ---- other ----

void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* rows, Eigen::VectorXi* cols,
                          Eigen::VectorXd* values)
{
  if (rows == nullptr) {
    throw std::invalid_argument("Input param <vr> is nullptr");
  }
  if (cols == nullptr) {
    throw std::invalid_argument("Input param <vc> is nullptr");
  }
  if (values == nullptr) {
    throw std::invalid_argument("Input param <vs> is nullptr");
  }
  const Eigen::Index n = m.nonZeros();
  rows->resize(n);
  cols->resize(n);
  values->resize(n);
  Eigen::Index i = 0;
  for (Eigen::Index col = 0; col < m.outerSize(); ++col) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(m, col); it; ++it) {
      (*rows)[i] = static_cast<int>(it.row());
      (*cols)[i] = static_cast<int>(it.col());
      (*values)[i] = it.value();
      ++i;
    }
  }
}

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& x, double a)
{
  const double alpha = std::abs(a) + 1e-9;
  const double n = x.norm();
  const double s = n + std::log1p(std::exp(-2.0 * alpha * n)) / alpha;
  return x / s;
}

void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots)
{
  roots.clear();
  const double Q = (a * a - 3.0 * b) / 9.0;
  const double R = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double D = R * R - Q * Q * Q;
  if (D > 0.0) {
    const double f = std::cbrt(std::abs(R) + std::sqrt(D));
    const double A = R < 0.0 ? f : (R > 0.0 ? -f : 0.0);
    const double B = A != 0.0 ? Q / A : 0.0;
    roots.push_back(A + B - a / 3.0);
    return;
  }
  if (!(Q > 0.0)) {
    // D <= 0 with Q <= 0 leaves only Q = R = 0: the triple root -a/3 (the angle below would be 0/0).
    roots.assign(3, -a / 3.0);
    return;
  }
  // Rounding can push the cosine a hair past +-1 at a double root.
  const double ratio = std::clamp(R / std::sqrt(Q * Q * Q), -1.0, 1.0);
  const double theta = std::acos(ratio);
  const double m = -2.0 * std::sqrt(Q);
  roots.push_back(m * std::cos(theta / 3.0) - a / 3.0);
  roots.push_back(m * std::cos((theta - 2.0 * kPi) / 3.0) - a / 3.0);
  roots.push_back(m * std::cos((theta + 2.0 * kPi) / 3.0) - a / 3.0);
}

}  // namespace base
}  // namespace zelvar
