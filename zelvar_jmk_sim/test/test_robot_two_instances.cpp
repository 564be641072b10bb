// Two SDK instances on one robot, a full and a lite one side by side as the hardware plug-in and the gripper
// component run them: each reads every reply on the robot's topics, the other's included, and ignores those to
// other procedures and requests. Calls made concurrently from both never fail and always get their own answers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peripherals_e2e.hpp"
#include "zelvar/jmk/tool.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kSerial = "Tavin4-000135";

struct Caller
{
  std::string name;
  std::function<bool()> call;  // true when the answer is the one expected
};

TEST(TwoInstances, ConcurrentCallsOfAFullAndALiteInstanceAllSucceed)
{
  SimRobotWithPeripherals world(ArmConfig(kSerial));
  Robot full(kSerial, {"127.0.0.1"}, false, false);
  Robot lite(kSerial, {"127.0.0.1"}, false, true);
  zelvar::jmk::Tool full_tool(full);
  zelvar::jmk::Tool lite_tool(lite);
  const std::vector<std::string> plans = zelvar_sim::PeripheralsConfig().plans;
  world.sim().Modify([](zelvar_sim::RobotModel& m) { m.primitive_states = {"reachedTarget = 1"}; });

  // Each instance calls procedures (and data-kit requests) of its own, so that any reply it takes for the other's
  // shows as a failure or a wrong answer.
  const std::vector<Caller> callers = {
      {"full: plans", [&] { return full.plan_list() == plans; }},
      {"full: tools", [&] { return full_tool.list() == std::vector<std::string>{"Flange"}; }},
      {"lite: variables", [&] { return lite.global_variables().size() == 3u; }},
      {"lite: tool name", [&] { return lite_tool.name() == "Flange"; }},
      {"lite: primitive states", [&] { return std::get<int>(lite.primitive_states().at("reachedTarget")) == 1; }},
  };
  constexpr int kRounds = 15;
  std::atomic<int> failed{0};
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  const auto run = [&](const std::vector<const Caller*>& mine) {
    for (int round = 0; round < kRounds; ++round) {
      for (const Caller* c : mine) {
        try {
          if (!c->call()) {
            ++wrong;
            ADD_FAILURE() << c->name << ": wrong answer in round " << round;
          }
        } catch (const std::exception& e) {
          ++failed;
          ADD_FAILURE() << c->name << " failed in round " << round << ": " << e.what();
        }
        ++done;
      }
    }
  };
  world.sim().log().Clear();
  const auto start = Clock::now();
  std::thread full_thread(run, std::vector<const Caller*>{&callers[0], &callers[1]});
  std::thread lite_thread(run, std::vector<const Caller*>{&callers[2], &callers[3], &callers[4]});
  full_thread.join();
  lite_thread.join();
  EXPECT_EQ(done.load(), kRounds * 5);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // Nothing waited for a time-out: each call got its own reply to its first request.
  EXPECT_LT(Seconds(Clock::now() - start), 20.0);
  EXPECT_EQ(world.sim().log().OpRequests().size() + world.sim().log().DataRequests().size(),
            static_cast<size_t>(kRounds * 5));
}

}  // namespace
