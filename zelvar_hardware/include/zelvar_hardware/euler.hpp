// Roll, pitch and yaw of an orientation quaternion, as the robot's Cartesian targets take them.
#pragma once

#include <array>
#include <optional>

namespace zelvar_hardware
{

// Quaternion qw, qx, qy, qz (any norm) to roll, pitch, yaw in degrees of R = Rz(yaw) Ry(pitch) Rx(roll). Near
// pitch +-90 degrees yaw is 0 and roll takes the whole rotation about the vertical. Empty for a quaternion whose
// norm is below 1e-12 or that is not finite.
std::optional<std::array<double, 3>> quaternion_to_euler_degrees(double qw, double qx, double qy, double qz);

}  // namespace zelvar_hardware
