// The timeliness monitor against the simulated robot: the flag follows the growth of the robot's
// timeliness-failure counter within the last second, relative to the limit, and its window starts with the first
// sample, so a counter that is already high (even close to wrapping) is no failure.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jmk_client.hpp"
#include "sdk_e2e.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;

const std::string kSerial = "Tavin4-000123";
// The robot's counter when the client connects: far above what one second could add.
constexpr uint64_t kInitialCounter = 0x7FFFFFFFFull - 30;
// The flag follows the window in the monitor's next 1 ms pass; waits for it leave a loaded machine room and end
// well inside the second that the failures stay in the window.
constexpr auto kFlagWait = 500ms;

class Timeliness : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.intra_process = false;
    sim_ = new zelvar_sim::SimRobot(config);
    sim_->SetTimelinessFailures(kInitialCounter);
    // A start whose search gave up is made again with a client and a watcher of its own.
    client_ = RetryOnConnectError([] {
      auto client = std::make_unique<JMKClient>(std::vector<std::string>{}, false);
      // Watches the flag from the moment the monitors start.
      std::atomic<bool> stop{false};
      ever_set_during_connect_ = false;
      std::thread watcher([&] {
        while (!stop.load()) {
          if (client->timeliness_limit_reached.load()) ever_set_during_connect_ = true;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
      try {
        client->Init(kSerial, false);
      } catch (...) {
        stop = true;
        watcher.join();
        throw;
      }
      // Long enough for the first sample's second to pass.
      std::this_thread::sleep_for(1200ms);
      stop = true;
      watcher.join();
      return client.release();
    });
  }
  static void TearDownTestSuite()
  {
    delete client_;
    delete sim_;
  }

  void SetUp() override
  {
    client_->timeliness_failure_limit = 2.0;
    // Every test starts with a window free of failures.
    ASSERT_TRUE(WaitUntil([] { return !client_->timeliness_limit_reached.load(); }, 3s));
    std::this_thread::sleep_for(1100ms);
    ASSERT_FALSE(client_->timeliness_limit_reached.load());
  }

  // Adds n failures and returns once the client's states carry them.
  static void Add(uint64_t n)
  {
    const uint64_t target = client_->rt_states_sub.TimelinessFailures() + n;
    sim_->AddTimelinessFailures(n);
    ASSERT_TRUE(WaitUntil([&] { return client_->rt_states_sub.TimelinessFailures() == target; }, 1s));
  }
  // True when the flag stays clear for the whole duration.
  static bool StaysClear(std::chrono::milliseconds duration)
  {
    return !WaitUntil([] { return client_->timeliness_limit_reached.load(); }, duration);
  }

  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
  static std::atomic<bool> ever_set_during_connect_;
};

zelvar_sim::SimRobot* Timeliness::sim_ = nullptr;
JMKClient* Timeliness::client_ = nullptr;
std::atomic<bool> Timeliness::ever_set_during_connect_{false};

TEST_F(Timeliness, HighCounterAtConnectIsNoFailure)
{
  EXPECT_FALSE(ever_set_during_connect_.load());
  EXPECT_EQ(client_->rt_states_sub.TimelinessFailures(), kInitialCounter);
}

TEST_F(Timeliness, TwentyInOneSecondPassTwentyOneSetTheFlagUntilTheyLeaveTheWindow)
{
  Add(20);
  EXPECT_TRUE(StaysClear(300ms));
  const auto first_added = Clock::now();
  Add(1);
  ASSERT_TRUE(WaitUntil([] { return client_->timeliness_limit_reached.load(); }, kFlagWait));
  // Clears once the older failures are more than a second old.
  ASSERT_TRUE(WaitUntil([] { return !client_->timeliness_limit_reached.load(); }, 3s));
  EXPECT_GE(Seconds(Clock::now() - first_added), 0.6);
}

TEST_F(Timeliness, CounterWrappingPast32BitsGivesTheSmallDifference)
{
  // Put the counter 12 below a wrap of its low 32 bits; the jump itself counts as failures for a second.
  const uint64_t base = (((client_->rt_states_sub.TimelinessFailures() >> 32) + 2) << 32) - 12;
  sim_->SetTimelinessFailures(base);
  ASSERT_TRUE(WaitUntil([&] { return client_->rt_states_sub.TimelinessFailures() == base; }, 1s));
  ASSERT_TRUE(WaitUntil([] { return !client_->timeliness_limit_reached.load(); }, 3s));
  std::this_thread::sleep_for(1100ms);

  Add(10);
  Add(10);  // crosses the wrap: the low 32 bits are now 8
  EXPECT_EQ(client_->rt_states_sub.TimelinessFailures() & 0xFFFFFFFFull, 8u);
  EXPECT_TRUE(StaysClear(300ms));
  Add(1);
  EXPECT_TRUE(WaitUntil([] { return client_->timeliness_limit_reached.load(); }, kFlagWait));
}

TEST_F(Timeliness, LimitZeroFlagsTheFirstFailureLimitHundredNeedsMoreThanAThousand)
{
  client_->timeliness_failure_limit = 0.0;
  EXPECT_TRUE(StaysClear(100ms));
  Add(1);
  EXPECT_TRUE(WaitUntil([] { return client_->timeliness_limit_reached.load(); }, kFlagWait));

  client_->timeliness_failure_limit = 100.0;
  ASSERT_TRUE(WaitUntil([] { return !client_->timeliness_limit_reached.load(); }, kFlagWait));
  Add(999);
  EXPECT_TRUE(StaysClear(200ms));
  Add(1);
  EXPECT_TRUE(WaitUntil([] { return client_->timeliness_limit_reached.load(); }, kFlagWait));
}

// A robot restarted while the client lives counts its failures from 0 again: the window starts over there instead
// of taking the drop for a burst of failures.
TEST_F(Timeliness, CounterGoingBackwardsRestartsTheWindow)
{
  Add(15);
  sim_->SetTimelinessFailures(3);
  ASSERT_TRUE(WaitUntil([] { return client_->rt_states_sub.TimelinessFailures() == 3; }, 1s));
  EXPECT_TRUE(StaysClear(1200ms));
  // Failures after the restart count from the new value.
  Add(20);
  EXPECT_TRUE(StaysClear(300ms));
  Add(1);
  EXPECT_TRUE(WaitUntil([] { return client_->timeliness_limit_reached.load(); }, kFlagWait));
}

}  // namespace
