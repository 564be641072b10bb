// A further program on the robot for the tests of replies across programs: constructs its own (lite) SDK instance,
// prints "ready", and for each line on standard input makes a round: reads one work coordinate's pose at least
// <count> times and for at least <seconds>, counting the answers whose first value is not <x> (another coordinate's
// pose, which the reply does not name). It ends normally, its SDK instance destroyed, at the end of standard input.
// Usage: work_coord_reader <serial> <name> <x> <count> <seconds>
// Prints "failure <seconds> <text>" for each failed read and "calls=<n> wrong=<n> failed=<n>" after each round;
// exits 0 when no answer was wrong, 1 otherwise, 2 on bad use.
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
  int all_wrong = 0;
  try {
    const auto robot = zelvar_test::RetryOnConnectError(
        [&] { return std::make_unique<zelvar::jmk::Robot>(serial, std::vector<std::string>{"127.0.0.1"}, false, true); });
    const zelvar::jmk::WorkCoord coords(*robot);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    while (std::getline(std::cin, go)) {
      int calls = 0;
      int wrong = 0;
      int failed = 0;
      const auto start = std::chrono::steady_clock::now();
      while (calls < count || std::chrono::steady_clock::now() - start < duration) {
        ++calls;
        const auto call_start = std::chrono::steady_clock::now();
        try {
          const double got = coords.pose(name)[0];
          if (std::abs(got - x) > 1e-6) {
            std::fprintf(stderr, "call %d: wrong answer %.6f\n", calls, got);
            ++wrong;
          }
        } catch (const std::exception& e) {
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - call_start;
          std::printf("failure %.3f %s\n", took.count(), e.what());
          ++failed;
        }
      }
      all_wrong += wrong;
      std::printf("calls=%d wrong=%d failed=%d\n", calls, wrong, failed);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no robot: %s\n", e.what());
    return 1;
  }
  return all_wrong == 0 ? 0 : 1;
}
