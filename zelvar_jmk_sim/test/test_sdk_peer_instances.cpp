// Two full SDK instances on one robot see each other through the heartbeat topic they both write, and each says so
// once; a lite instance writes no heartbeat and is not taken for one, and an instance never counts itself.
#include <gtest/gtest.h>

#include <string>

#include "robot_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kSerial = "Tavin4-000141";
const std::string kWarning =
    "[zelvar::jmk::Robot] Another full SDK instance is connected to [" + kSerial +
    "]: its mode switches and motion commands and those of this one interrupt each other";

TEST(PeerInstances, EachFullInstanceWarnsOnceAboutTheOtherAndNeverAboutALiteOneOrItself)
{
  SimArm arm(ArmConfig(kSerial));
  // A full instance whose search for the robot gave up (a loaded machine) may have been seen by the others and
  // have seen them: the whole scene is made again, every instance and the log anew, so that the counts are those
  // of one scene.
  RetryOnConnectError([&] {
    LogCapture log;
    Robot first(kSerial, {"127.0.0.1"}, false, false);
    Robot lite(kSerial, {"127.0.0.1"}, false, true);
    {
      Robot second(kSerial, {"127.0.0.1"}, false, false);
      ASSERT_TRUE(WaitUntil([&] { return log.Count(kWarning, spdlog::level::warn) >= 2; }, 10s));
      // One line from each full instance: none about the lite instance, none about an instance's own heartbeat.
      EXPECT_EQ(2u, log.Count(kWarning));
    }
    // A full instance that comes again is another appearance, said once more by the one that stayed.
    Robot third(kSerial, {"127.0.0.1"}, false, false);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(kWarning) >= 4; }, 10s));
    EXPECT_EQ(4u, log.Count(kWarning));
  });
}

}  // namespace
