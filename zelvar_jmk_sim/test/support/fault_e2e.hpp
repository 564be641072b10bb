// Helpers for the SDK's end-to-end fault tests against a robot in another process: timed calls that must fail with
// their texts, bounded destruction of the robot handle, and the loopback interface of the test's private network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "sdk_e2e.hpp"
#include "zelvar/jmk/robot.hpp"

namespace zelvar_e2e {

const std::string kFaultSerial = "Tavin4-000123";
// A call that times out: three attempts of 2.0 s.
constexpr double kCallTimeout = 6.0;
// "Disconnected after about 1 s": 1000 ms without samples, counted in 50 ms steps, plus a loaded machine.
constexpr double kDisconnectMin = 0.9;
constexpr double kDisconnectMax = 2.5;

inline std::unique_ptr<zelvar::jmk::Robot> ConnectRobot()
{
  return RetryOnConnectError(
      [] { return std::make_unique<zelvar::jmk::Robot>(kFaultSerial, std::vector<std::string>{}, false); });
}

// Records a measured duration in the test's report and prints it; returns it.
inline double Note(const std::string& what, double seconds)
{
  ::testing::Test::RecordProperty(what + "_s", std::to_string(seconds));
  std::printf("%s after %.3f s\n", what.c_str(), seconds);
  return seconds;
}

// Runs call, which must throw E with exactly `text`; returns the seconds it took.
template <class E>
double FailsWith(const std::function<void()>& call, const std::string& text)
{
  const auto start = Clock::now();
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(text, e.what());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << text;
  }
  return Seconds(Clock::now() - start);
}

// Seconds until the handle reports the connection lost (or regained); negative when it does not within limit.
inline double SecondsUntilConnected(const zelvar::jmk::Robot& robot, bool connected,
                                    std::chrono::milliseconds limit)
{
  const auto start = Clock::now();
  if (!WaitUntil([&] { return robot.connected() == connected; }, limit)) {
    return -1.0;
  }
  return Seconds(Clock::now() - start);
}

// Queries answer from the last samples at once, whatever the robot does. Called while the robot does not answer:
// a query that asked it would wait at least one attempt of 2.0 s, so all 500 queries together staying under 1.5 s
// shows that none did, with room for a loaded machine.
inline void ExpectQueriesAnswerAtOnce(const zelvar::jmk::Robot& robot)
{
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    (void)robot.states();
    (void)robot.operational();
    (void)robot.mode();
    (void)robot.fault();
    (void)robot.digital_inputs();
  }
  EXPECT_LT(Seconds(Clock::now() - start), 1.5);
}

// Destroys the handle on another thread and returns the seconds it took; a destruction that has not ended after
// `limit` fails the test and ends the process (it would otherwise hang until the test's time-out).
inline double DestroyWithin(std::unique_ptr<zelvar::jmk::Robot> robot, std::chrono::seconds limit)
{
  const auto start = Clock::now();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([robot = std::move(robot), done]() mutable {
    robot.reset();
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the robot handle did not end within " << limit.count() << " s";
    std::fprintf(stderr, "robot handle destruction hangs\n");
    std::_Exit(1);
  }
  return Seconds(Clock::now() - start);
}

// The loopback interface of the test's private network namespace (the only one there) down and up again, with the
// multicast route that the namespace runner set.
inline void LoopbackDown()
{
  ASSERT_EQ(0, std::system("ip link set lo down"));
}

inline void LoopbackUp()
{
  ASSERT_EQ(0, std::system("ip link set lo up && ip link set lo multicast on"));
  EXPECT_EQ(0, std::system("ip route replace 224.0.0.0/4 dev lo"));
}

}  // namespace zelvar_e2e
