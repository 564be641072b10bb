// A rigid frame: rotation matrix and translation, plus the Z-Y-X Euler angles (degrees) that the user set, which
// can differ from the triple recomputed from the matrix. Quaternion vectors are (w, x, y, z), pose vectors
// (x, y, z, qw, qx, qy, qz), 6-vectors (linear x, y, z, angular x, y, z).
#pragma once

#include <string>

#include <Eigen/Dense>
#include <Eigen/Geometry>

namespace zelvar {
namespace base {

class QorFrame
{
public:
  QorFrame();
  QorFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation);
  QorFrame(const QorFrame& other);
  QorFrame& operator=(const QorFrame& other);
  virtual ~QorFrame();

  // Exact equality of translation, rotation and user angles.
  bool operator==(const QorFrame& other) const;
  bool isEqual(const QorFrame& other, double positionTolerance, double rotationTolerance) const;

  Eigen::Vector3d operator*(const Eigen::Vector3d& v) const;
  QorFrame operator*(const QorFrame& b) const;
  QorFrame inverse() const;
  // World-frame difference: p - p_b, and the rotation vector carrying b's orientation into this one's.
  Eigen::Matrix<double, 6, 1> operator-(const QorFrame& b) const;
  Eigen::Matrix<double, 6, 1> computeRelativeVelocity(const QorFrame& b, double dt) const;

  Eigen::Quaterniond getQuat() const;
  Eigen::Vector4d getQuatVec() const;
  Eigen::Matrix<double, 7, 1> getPoseVec() const;
  void setRotVec(const Eigen::Vector4d& q);
  void setPoseVec(const Eigen::Matrix<double, 7, 1>& v);

  // Radians, order Z, Y, X.
  Eigen::Vector3d getEulerAngleZYX() const;
  void setEulerAngleZYX(double z, double y, double x);
  // Degrees, kept exactly as passed.
  void setUserEulerAngleZYX(double z, double y, double x);
  void updateUserEulerAngle();
  Eigen::Vector3d getUserEulerAngleZYX();

  void setAxisAngleRotation(const Eigen::Vector3d& v);
  void clear();
  Eigen::Matrix4d getHomo() const;

  double computePosDistance(const QorFrame& b) const;
  Eigen::Vector3d computeEulerAngleDistance(const QorFrame& b) const;
  void orthonormalizeRotationMatrix();
  std::string str() const;

private:
  void setRotationFromQuat(double w, double x, double y, double z);

  Eigen::Matrix3d m_rotation;
  Eigen::Vector3d m_translation;
  Eigen::Vector3d m_userEulerAngle;
};

}  // namespace base
}  // namespace zelvar
