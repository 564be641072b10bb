// A further program on the robot for the tests of late replies across programs: constructs its own (lite) SDK
// instance, prints "ready", waits for a line on standard input and then reads one work coordinate's pose, at least
// <count> times and for at least <seconds>, counting the answers whose first value is not <x> (another coordinate's
// pose, which the reply does not name).
// Usage: work_coord_reader <serial> <name> <x> <count> <seconds>
// Prints "calls=<n> wrong=<n> failed=<n>"; exits 0 when no answer was wrong, 1 otherwise, 2 on bad use.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/jmk/robot.hpp"
#include "zelvar/jmk/work_coord.hpp"
#include "zelvar_test/connect_retry.hpp"

int main(int argc, char** argv)
{
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <serial> <name> <x> <count> <seconds>\n", argv[0]);
    return 2;
  }
  const std::string serial = argv[1];
  const std::string name = argv[2];
  const double x = std::strtod(argv[3], nullptr);
  const int count = std::atoi(argv[4]);
  const auto duration = std::chrono::duration<double>(std::strtod(argv[5], nullptr));
  int calls = 0;
  int wrong = 0;
  int failed = 0;
  try {
    const auto robot = zelvar_test::RetryOnConnectError(
        [&] { return std::make_unique<zelvar::jmk::Robot>(serial, std::vector<std::string>{"127.0.0.1"}, false, true); });
    const zelvar::jmk::WorkCoord coords(*robot);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    const auto start = std::chrono::steady_clock::now();
    while (calls < count || std::chrono::steady_clock::now() - start < duration) {
      ++calls;
      try {
        const double got = coords.pose(name)[0];
        if (std::abs(got - x) > 1e-6) {
          std::fprintf(stderr, "call %d: wrong answer %.6f\n", calls, got);
          ++wrong;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "call %d failed: %s\n", calls, e.what());
        ++failed;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no robot: %s\n", e.what());
    return 1;
  }
  std::printf("calls=%d wrong=%d failed=%d\n", calls, wrong, failed);
  std::fflush(stdout);
  return wrong == 0 ? 0 : 1;
}
