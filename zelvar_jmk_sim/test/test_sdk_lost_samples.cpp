// Samples lost on the wire: the robot's replies and events are lost on purpose by Fast DDS's test transport on the
// simulated robot's side, and the reliable protocol repairs them later. The repaired sample and those held behind
// it become available together; every one of them must be taken, or the request clients answer each call with the
// previous call's reply and the event log lags for good. Also the event log as the robot API hands it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peripherals_e2e.hpp"
#include "zelvar/jmk/tool.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;
using zelvar::jmk::RobotEvent;
using zelvar_sim::Endpoint;

const std::string kLossySerial = "Tavin4-000246";

class LostSamples : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config = ArmConfig(kLossySerial);
    config.lossy_default_transport = true;
    world = new SimRobotWithPeripherals(config);
    robot = RetryOnConnectError([] { return new Robot(kLossySerial, {"127.0.0.1"}, false, false); });
    ASSERT_TRUE(world->sim().WaitMatched(Endpoint::kEventLog, 1, 5s));
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    ASSERT_TRUE(world->sim().WaitRequestsMatched(10s));
  }
  static void TearDownTestSuite()
  {
    delete robot;
    delete world;
    robot = nullptr;
    world = nullptr;
  }

  static std::vector<int> Ids(const std::vector<RobotEvent>& events, size_t from)
  {
    std::vector<int> ids;
    for (size_t i = from; i < events.size(); ++i) {
      ids.push_back(events[i].id);
    }
    return ids;
  }

  static inline SimRobotWithPeripherals* world = nullptr;
  static inline Robot* robot = nullptr;
};

TEST_F(LostSamples, RequestClientsStayInStepAfterALostReply)
{
  zelvar::jmk::Tool tool(*robot);
  const std::vector<std::string> plans = zelvar_sim::PeripheralsConfig().plans;
  ASSERT_TRUE(world->sim().DropNextData(Endpoint::kOpReply));
  // The call whose reply was lost gets an answer once the repair delivers it with the replies held behind it
  // (replies arrive in order, so nothing reaches the call before the repair).
  EXPECT_EQ(robot->plan_list(), plans);
  EXPECT_EQ(world->sim().DroppedData(), 1u);

  // Every later call is answered by its own reply at once: one request each, no time-out in between (a single
  // time-out takes 2.0 s, so the four calls of a round stay under that, with room for a loaded machine).
  for (int round = 0; round < 3; ++round) {
    world->sim().log().Clear();
    const auto start = Clock::now();
    EXPECT_EQ(tool.list(), std::vector<std::string>{"Flange"}) << round;
    EXPECT_EQ(robot->global_variables().size(), 3u) << round;
    EXPECT_EQ(robot->plan_list(), plans) << round;
    EXPECT_EQ(tool.name(), "Flange") << round;
    EXPECT_LT(Seconds(Clock::now() - start), 2.0) << round;
    EXPECT_EQ(world->OpIds(), (std::vector<uint16_t>{36, 11, 23, 34})) << round;
  }
}

TEST_F(LostSamples, EventLogDoesNotLagAfterALostEvent)
{
  const size_t before = robot->event_log().size();
  const uint64_t dropped_before = world->sim().DroppedData();
  ASSERT_TRUE(world->sim().DropNextData(Endpoint::kEventLog));
  ASSERT_TRUE(world->sim().PublishEvent(2, 701, "lost on the wire"));
  // The next event goes in a datagram of its own, after the lost one.
  ASSERT_TRUE(WaitUntil([&] { return world->sim().DroppedData() == dropped_before + 1; }, 2s));
  ASSERT_TRUE(world->sim().PublishEvent(1, 702, "sent after it"));
  // The second event reveals the gap; its repair makes both available at once, and both are taken without waiting
  // for a third event.
  EXPECT_TRUE(WaitUntil([&] { return robot->event_log().size() >= before + 2; }, 10s));
  EXPECT_EQ(world->sim().DroppedData(), dropped_before + 1);
  EXPECT_EQ(Ids(robot->event_log(), before), (std::vector<int>{701, 702}));
}

// The event log of the robot API: every event since construction, oldest first, on every call; nothing on a lite
// instance, which does not receive the event log.
TEST_F(LostSamples, EventLogKeepsEveryEventInOrderAndIsEmptyOnALiteInstance)
{
  Robot lite(kLossySerial, {"127.0.0.1"}, false, true);
  const size_t before = robot->event_log().size();
  for (int id = 801; id <= 805; ++id) {
    ASSERT_TRUE(world->sim().PublishEvent(static_cast<uint16_t>(id % 5), id, "event " + std::to_string(id), "c",
                                          "p", "r"));
  }
  ASSERT_TRUE(WaitUntil([&] { return robot->event_log().size() == before + 5; }, 5s));
  const auto events = robot->event_log();
  EXPECT_EQ(Ids(events, before), (std::vector<int>{801, 802, 803, 804, 805}));
  EXPECT_EQ(events[before + 2].description, "event 803");
  EXPECT_EQ(events[before + 2].level, 803 % 5);
  EXPECT_EQ(events[before + 2].recommended_actions, "r");
  for (size_t i = before + 1; i < events.size(); ++i) {
    EXPECT_LE(events[i - 1].time, events[i].time);
  }
  // A later call returns the same events again: reading does not consume them.
  EXPECT_EQ(Ids(robot->event_log(), before), (std::vector<int>{801, 802, 803, 804, 805}));
  EXPECT_TRUE(lite.event_log().empty());
}

}  // namespace
