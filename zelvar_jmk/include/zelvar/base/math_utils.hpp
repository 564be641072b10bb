// Math helpers for motion work: quaternion algebra and interpolation, vector angles and rotations, tolerance
// tests, scalar rounding, wrapping and easing, sparse-matrix entries, soft normalisation and cubic roots.
// Quaternion vectors are ordered (w, x, y, z); products of quaternions are Hamilton products.
#pragma once

#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SparseCore>

namespace zelvar {
namespace base {

// ---- vectors and rotations ----
double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
// Rotation turning direction a into direction b. For opposite directions it is a half turn about an axis
// perpendicular to a; when either vector is zero it is the identity.
Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v);
Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v);
bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3);

// ---- tolerance tests and comparisons ----
bool _IsUnitQuaternion(const Eigen::Quaterniond& q);
bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tolerance);
double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2);
double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
// Element-wise "not less than" / "not greater than"; throw std::invalid_argument on a size mismatch.
bool operator>(const Eigen::VectorXd& a, const Eigen::VectorXd& b);
bool operator<(const Eigen::VectorXd& a, const Eigen::VectorXd& b);

// ---- component-wise quaternion arithmetic ----
Eigen::Quaterniond operator+(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& a);
Eigen::Quaterniond operator/(const Eigen::Quaterniond& a, double s);
Eigen::Quaterniond operator*(const Eigen::Quaterniond& a, double s);

// ---- quaternion functions ----
Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v);
Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double x);
Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                          const double& t);
Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double t,
                                    bool shortestPath);
Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                    const Eigen::Quaterniond& s0, const Eigen::Quaterniond& s1, const double& t);
// d/dt of _SquadQuaternion(q0, q1, s0, s1, t), component-wise.
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                                         const Eigen::Quaterniond& s0, const Eigen::Quaterniond& s1,
                                         const double& t);

// ---- scalars ----
// Rounded (halves away from zero) or floored to int. NaN gives 0; values beyond int's range, infinities included,
// give the nearest end of the range.
int _RoundToInt(double x);
int _RoundToInt(float x);
int _FloorToInt(double x);
int _FloorToInt(float x);
// Wraps x into the range of width high - low. NaN for an infinite or NaN x and for high not above low.
double _Wrap(double x, double low, double high);
// Hermite easing; with equal edges a step: 0 below the edge, 1 from it on.
double _Smoothstep(double edge0, double edge1, double x);
unsigned int _Factorial(unsigned int n);

// ---- other ----
void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* rows, Eigen::VectorXi* cols,
                          Eigen::VectorXd* values);
Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& x, double a);
// Real roots of x^3 + a x^2 + b x + c = 0, unsorted; repeated roots are listed repeatedly.
void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots);

}  // namespace base
}  // namespace zelvar
