// A start that ends with the robot API's connect error is made again, twice at most; any other failure ends it at
// once. The outcomes of each attempt are scripted.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zelvar_test/connect_retry.hpp"

namespace {

const std::string kConnectError =
    "[zelvar::jmk::Robot] Failed to connect to [Tavin4-000123]. Please check that: a) Remote mode (Ethernet) is "
    "enabled on the target robot";

struct Case
{
  const char* name;
  std::vector<std::string> failures;  // the texts the attempts throw, in order; "" = the attempt succeeds
  int calls;                          // attempts made
  std::string thrown;                 // what the whole start throws ("" = it returns the attempt's value)
};

TEST(ConnectRetry, AStartIsMadeAgainOnlyAfterTheConnectErrorAndAtMostThreeTimes)
{
  const std::string passed_on = "The gripper did not start: " + kConnectError;
  const std::vector<Case> cases = {
      {"first attempt connects", {""}, 1, ""},
      {"connects at the second", {kConnectError, ""}, 2, ""},
      {"connects at the third", {kConnectError, kConnectError, ""}, 3, ""},
      {"a component's line that passes the text on", {passed_on, ""}, 2, ""},
      {"three connect errors", {kConnectError, kConnectError, kConnectError, ""}, 3, kConnectError},
      {"another failure", {"[zelvar::jmk::Robot] Unsupported robot model", ""}, 1,
       "[zelvar::jmk::Robot] Unsupported robot model"},
      {"another failure after a connect error", {kConnectError, "[zelvar::jmk::Robot] Failed to sync server version"},
       2, "[zelvar::jmk::Robot] Failed to sync server version"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    std::string thrown;
    int value = 0;
    try {
      value = zelvar_test::RetryOnConnectError([&] {
        const std::string failure = c.failures.at(static_cast<size_t>(calls++));
        if (!failure.empty()) {
          throw std::runtime_error(failure);
        }
        return calls;
      });
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(thrown, c.thrown) << c.name;
    EXPECT_EQ(value, thrown.empty() ? c.calls : 0) << c.name;
  }
}

}  // namespace
