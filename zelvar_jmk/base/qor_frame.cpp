/*
 * A rigid transform stored as a 3x3 rotation matrix and a translation, plus a cached Z-Y-X Euler
 * triple in degrees. Frames compose, invert, apply to points and subtract into 6-vectors, and
 * convert to and from quaternions, 7-element pose vectors and homogeneous matrices. The cache is
 * written as given by the Euler setters and recomputed from the matrix by the matrix constructor,
 * setRotVec and setPoseVec. setAxisAngleRotation and orthonormalizeRotationMatrix leave it
 * unchanged, and operator* and inverse return frames whose cache is zero.
 */
#include "zelvar/base/qor_frame.hpp"

#include <cmath>
#include <sstream>

#include "zelvar/base/math_utils.hpp"

namespace zelvar {
namespace base {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Unit quaternion for a turn by angle about coordinate axis 0, 1 or 2 (x, y, z); the axis indexes
// the vector part.
Eigen::Quaterniond AxisQuat(double angle, int axis)
{
  Eigen::Quaterniond q(std::cos(angle / 2), 0.0, 0.0, 0.0);
  q.vec()[axis] = std::sin(angle / 2);
  return q;
}

}  // namespace

QorFrame::QorFrame()
  : m_rotation(Eigen::Matrix3d::Identity())
  , m_translation(Eigen::Vector3d::Zero())
  , m_userEulerAngle(Eigen::Vector3d::Zero())
{
}

QorFrame::QorFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation)
  : m_rotation(rotation), m_translation(translation), m_userEulerAngle(Eigen::Vector3d::Zero())
{
  updateUserEulerAngle();
}

QorFrame::QorFrame(const QorFrame& other) = default;

QorFrame& QorFrame::operator=(const QorFrame& other)
{
  if (this != &other) {
    m_rotation = other.m_rotation;
    m_translation = other.m_translation;
    m_userEulerAngle = other.m_userEulerAngle;
  }
  return *this;
}

QorFrame::~QorFrame() = default;

// Exact element comparison that includes the Euler cache, so frames with equal matrices but
// different cached angles compare unequal.
bool QorFrame::operator==(const QorFrame& other) const
{
  return (m_translation.array() == other.m_translation.array()).all() &&
         (m_rotation.array() == other.m_rotation.array()).all() &&
         (m_userEulerAngle.array() == other.m_userEulerAngle.array()).all();
}

bool QorFrame::isEqual(const QorFrame& other, double positionTolerance, double rotationTolerance) const
{
  if ((m_translation - other.m_translation).norm() > positionTolerance) {
    return false;
  }
  // Twice the smaller of |q1 - q2| and |q1 + q2|, so q and -q, which are the same rotation, count
  // as equal.
  return _ComputeQuatDistanceVec(getQuatVec(), other.getQuatVec()) <= rotationTolerance;
}

Eigen::Vector3d QorFrame::operator*(const Eigen::Vector3d& v) const
{
  return m_rotation * v + m_translation;
}

// Maps a point through b first, then through this frame.
QorFrame QorFrame::operator*(const QorFrame& b) const
{
  QorFrame result;
  result.m_rotation = m_rotation * b.m_rotation;
  result.m_translation = m_rotation * b.m_translation + m_translation;
  return result;
}

// Uses the transpose as the inverse, which holds only while the matrix is orthonormal.
QorFrame QorFrame::inverse() const
{
  QorFrame result;
  result.m_rotation = m_rotation.transpose();
  result.m_translation = -(result.m_rotation * m_translation);
  return result;
}

Eigen::Matrix<double, 6, 1> QorFrame::operator-(const QorFrame& b) const
{
  Eigen::Matrix<double, 6, 1> out;
  out.head<3>() = m_translation - b.m_translation;
  // Relative rotation in b's frame, turned into axis times angle and then rotated back into the
  // common frame. With b at identity and this turned 90 degrees about z, the tail is (0, 0, pi/2).
  const Eigen::Matrix3d m = b.m_rotation.transpose() * m_rotation;
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(m)};
  out.tail<3>() = b.m_rotation * (aa.angle() * aa.axis());
  return out;
}

Eigen::Matrix<double, 6, 1> QorFrame::computeRelativeVelocity(const QorFrame& b, double dt) const
{
  const Eigen::Matrix3d inv = m_rotation.inverse();
  Eigen::Matrix<double, 6, 1> out;
  // Position difference expressed in this frame's axes; the rotation part runs from this frame to
  // b.
  out.head<3>() = inv * (m_translation - b.m_translation) / dt;
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(Eigen::Matrix3d(inv * b.m_rotation))};
  out.tail<3>() = aa.angle() * aa.axis() / dt;
  return out;
}

Eigen::Quaterniond QorFrame::getQuat() const
{
  return Eigen::Quaterniond(m_rotation);
}

Eigen::Vector4d QorFrame::getQuatVec() const
{
  const Eigen::Quaterniond q = getQuat();
  // Order w, x, y, z, unlike Eigen's coeffs(), which is x, y, z, w; setRotVec reads the same
  // order.
  return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

Eigen::Matrix<double, 7, 1> QorFrame::getPoseVec() const
{
  Eigen::Matrix<double, 7, 1> v;
  v.head<3>() = m_translation;
  v.tail<4>() = getQuatVec();
  return v;
}

void QorFrame::setRotationFromQuat(double w, double x, double y, double z)
{
  // Unit-quaternion formula applied as given: a non-unit quaternion yields a non-orthonormal matrix.
  const double tx = 2 * x;
  const double ty = 2 * y;
  const double tz = 2 * z;
  m_rotation(0, 0) = 1 - (ty * y + tz * z);
  m_rotation(0, 1) = tx * y - tz * w;
  m_rotation(0, 2) = tx * z + ty * w;
  m_rotation(1, 0) = tx * y + tz * w;
  m_rotation(1, 1) = 1 - (tx * x + tz * z);
  m_rotation(1, 2) = ty * z - tx * w;
  m_rotation(2, 0) = tx * z - ty * w;
  m_rotation(2, 1) = ty * z + tx * w;
  m_rotation(2, 2) = 1 - (tx * x + ty * y);
}

void QorFrame::setRotVec(const Eigen::Vector4d& q)
{
  setRotationFromQuat(q[0], q[1], q[2], q[3]);
  updateUserEulerAngle();
}

void QorFrame::setPoseVec(const Eigen::Matrix<double, 7, 1>& v)
{
  m_translation = v.head<3>();
  setRotVec(v.tail<4>());
}

Eigen::Vector3d QorFrame::getEulerAngleZYX() const
{
  const Eigen::Matrix3d& r = m_rotation;
  // atan2 gives alpha in (-pi, pi]. A negative alpha is shifted by pi and beta taken with a
  // negated cosine, so alpha ends in [0, pi]. A turn of -90 degrees about z traces to (pi/2, pi,
  // pi).
  double alpha = std::atan2(r(1, 0), r(0, 0));
  const double c = std::sqrt(r(2, 2) * r(2, 2) + r(2, 1) * r(2, 1));
  double beta = 0.0;
  if (alpha < 0.0) {
    alpha += kPi;
    beta = std::atan2(-r(2, 0), -c);
  } else {
    beta = std::atan2(-r(2, 0), c);
  }
  const double s = std::sin(alpha);
  const double k = std::cos(alpha);
  const double gamma = std::atan2(s * r(0, 2) - k * r(1, 2), k * r(1, 1) - s * r(0, 1));
  return Eigen::Vector3d(alpha, beta, gamma);
}

void QorFrame::setEulerAngleZYX(double z, double y, double x)
{
  const Eigen::Quaterniond q = (AxisQuat(z, 2) * AxisQuat(y, 1)) * AxisQuat(x, 0);
  setRotationFromQuat(q.w(), q.x(), q.y(), q.z());
  // Keeps the inputs as given, so angles outside the extracted ranges stay in the cache.
  m_userEulerAngle = Eigen::Vector3d(z, y, x) * kRadToDeg;
}

void QorFrame::setUserEulerAngleZYX(double z, double y, double x)
{
  setEulerAngleZYX(z * kDegToRad, y * kDegToRad, x * kDegToRad);
  // Overwrites the cache with the exact degree inputs instead of the degree-radian round trip.
  m_userEulerAngle = Eigen::Vector3d(z, y, x);
}

void QorFrame::updateUserEulerAngle()
{
  m_userEulerAngle = getEulerAngleZYX() * kRadToDeg;
}

Eigen::Vector3d QorFrame::getUserEulerAngleZYX()
{
  // A near-zero cache counts as unset and is rebuilt from the matrix, which covers frames from the
  // default constructor, operator* and inverse.
  if (m_userEulerAngle.norm() < 1e-9) {
    updateUserEulerAngle();
  }
  return m_userEulerAngle;
}

void QorFrame::setAxisAngleRotation(const Eigen::Vector3d& v)
{
  const double theta = v.norm();
  // The direction of v is the axis and its length the angle; a zero vector gives angle 0, the
  // identity.
  const Eigen::Vector3d axis = v.squaredNorm() > 0.0 ? Eigen::Vector3d(v / theta) : v;
  m_rotation = Eigen::AngleAxisd(theta, axis).toRotationMatrix();
}

void QorFrame::clear()
{
  m_rotation.setIdentity();
  m_translation.setZero();
  m_userEulerAngle.setZero();
}

Eigen::Matrix4d QorFrame::getHomo() const
{
  Eigen::Matrix4d h = Eigen::Matrix4d::Identity();
  h.topLeftCorner<3, 3>() = m_rotation;
  h.topRightCorner<3, 1>() = m_translation;
  return h;
}

double QorFrame::computePosDistance(const QorFrame& b) const
{
  return (b.m_translation - m_translation).norm();
}

Eigen::Vector3d QorFrame::computeEulerAngleDistance(const QorFrame& b) const
{
  // Above pi a difference becomes 2pi minus it (3pi/2 gives pi/2); below -pi it gets 2pi added
  // (-3pi/2 gives pi/2).
  Eigen::Vector3d d = b.getEulerAngleZYX() - getEulerAngleZYX();
  for (int i = 0; i < 3; ++i) {
    if (d[i] > kPi) {
      d[i] = kTwoPi - d[i];
    } else if (d[i] < -kPi) {
      d[i] = d[i] + kTwoPi;
    }
  }
  return d;
}

void QorFrame::orthonormalizeRotationMatrix()
{
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(m_rotation);
  Eigen::Matrix3d q = qr.householderQ();
  for (int i = 0; i < 3; ++i) {
    // Householder Q may flip column signs; each column pointing against the original is negated.
    if (m_rotation.col(i).dot(q.col(i)) < 0.0) {
      q.col(i) = -q.col(i);
    }
  }
  m_rotation = q;
}

std::string QorFrame::str() const
{
  std::ostringstream os;
  // The degree block shows the extracted angles converted, not the cached m_userEulerAngle.
  os << "\ntranslation = " << m_translation << "\nrotation = \n"
     << m_rotation << "\nEulerAngleFromRot (rad) = \n"
     << getEulerAngleZYX() << "\nUserEulerAngle (deg) = \n"
     << getEulerAngleZYX() * kRadToDeg;
  return os.str();
}

}  // namespace base
}  // namespace zelvar
