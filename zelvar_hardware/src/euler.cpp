/*
 * Turns a quaternion, normalized first, into roll, pitch and yaw in degrees, or nothing when its
 * norm is not finite or below 1e-12.
 */
#include "zelvar_hardware/euler.hpp"

#include <cmath>

namespace zelvar_hardware
{

std::optional<std::array<double, 3>> quaternion_to_euler_degrees(double qw, double qx, double qy, double qz)
{
  const double n = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
  if (!std::isfinite(n) || n < 1e-12) {
    return std::nullopt;
  }
  qw /= n;
  qx /= n;
  qy /= n;
  qz /= n;
  const double r00 = 1.0 - 2.0 * (qy * qy + qz * qz);
  const double r10 = 2.0 * (qx * qy + qw * qz);
  // c is the size of the pitch cosine; at or below 1e-6 the frame is pitched about ±90 degrees, so
  // yaw is held at 0 and the other branch's roll takes the whole rotation.
  const double c = std::sqrt(r00 * r00 + r10 * r10);
  const double pitch = std::atan2(2.0 * (qw * qy - qx * qz), c);
  double roll = 0.0;
  double yaw = 0.0;
  if (c > 1e-6) {
    roll = std::atan2(2.0 * (qw * qx + qy * qz), 1.0 - 2.0 * (qx * qx + qy * qy));
    yaw = std::atan2(r10, r00);
  } else {
    roll = std::atan2(2.0 * (qw * qx - qy * qz), 1.0 - 2.0 * (qx * qx + qz * qz));
  }
  constexpr double kDeg = 57.29577951308232;
  return std::array<double, 3>{roll * kDeg, pitch * kDeg, yaw * kDeg};
}

}  // namespace zelvar_hardware
