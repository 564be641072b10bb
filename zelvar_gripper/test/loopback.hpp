// The loopback network of a test's private namespace taken down (every participant in it loses the others) and
// brought back, with the multicast route DDS discovery needs.
#ifndef ZELVAR_GRIPPER__TEST__LOOPBACK_HPP_
#define ZELVAR_GRIPPER__TEST__LOOPBACK_HPP_

#include <cstdlib>

#include <gtest/gtest.h>

namespace gripper_test
{

inline void Loopback(bool up)
{
  ASSERT_EQ(0, std::system(up ? "ip link set lo up && ip link set lo multicast on" : "ip link set lo down"));
  if (up) {
    EXPECT_EQ(0, std::system("ip route replace 224.0.0.0/4 dev lo"));
  }
}

}  // namespace gripper_test

#endif  // ZELVAR_GRIPPER__TEST__LOOPBACK_HPP_
