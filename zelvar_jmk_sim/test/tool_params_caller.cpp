// A second program on the robot for the tests of concurrent remote calls: constructs its own SDK instance and reads
// one tool's parameters a number of times, counting the answers that carry another tool's mass.
// Usage: tool_params_caller <serial> <lite 0|1> <tool> <mass> <count>
// Prints "wrong=<n> failed=<n>"; exits 0 when every call succeeded with the right mass, 1 otherwise, 2 on bad use.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/robot.hpp"
#include "zelvar/jmk/tool.hpp"
#include "zelvar_test/connect_retry.hpp"

int main(int argc, char** argv)
{
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <serial> <lite 0|1> <tool> <mass> <count>\n", argv[0]);
    return 2;
  }
  const std::string serial = argv[1];
  const bool lite = std::string(argv[2]) == "1";
  const std::string tool_name = argv[3];
  const double mass = std::strtod(argv[4], nullptr);
  const int count = std::atoi(argv[5]);
  int wrong = 0;
  int failed = 0;
  try {
    // A full instance's search for the robot that gave up (a loaded machine) is made again.
    const auto robot = zelvar_test::RetryOnConnectError(
        [&] { return std::make_unique<zelvar::jmk::Robot>(serial, std::vector<std::string>{"127.0.0.1"}, false, lite); });
    zelvar::jmk::Tool tool(*robot);
    for (int i = 0; i < count; ++i) {
      try {
        if (std::abs(tool.params(tool_name).mass - mass) > 1e-6) {
          ++wrong;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "call %d failed: %s\n", i, e.what());
        ++failed;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no robot: %s\n", e.what());
    return 1;
  }
  std::printf("wrong=%d failed=%d\n", wrong, failed);
  return (wrong == 0 && failed == 0) ? 0 : 1;
}
