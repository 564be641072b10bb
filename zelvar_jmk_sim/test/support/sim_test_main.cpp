/*
 * Test entry point: the private-network check runs before Google Test parses arguments or runs
 * tests.
 */
#include <gtest/gtest.h>

#include "zelvar_test/private_network.hpp"

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
