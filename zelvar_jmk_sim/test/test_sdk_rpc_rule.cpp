// The call rule of the operations request client against the simulated robot, read from the robot's log: up to
// three attempts while no reply arrives, one attempt when the reply is refused; a reply to another procedure is
// another caller's and is ignored.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "jmk_client.hpp"
#include "sdk_e2e.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

const std::string kSerial = "Tavin4-000123";
const std::string kNoReply = "Failed to send remote call or server reply timeout";
const std::string kRefused = "Remote procedure failed";
constexpr uint16_t kProcedure = 72;  // accepted by the robot, nothing read back

class CallRule : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.intra_process = false;
    sim_ = new zelvar_sim::SimRobot(config);
    client_ = new JMKClient({}, false);
    client_->Init(kSerial, true);
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    ASSERT_TRUE(sim_->WaitRequestsMatched(10s));
  }
  static void TearDownTestSuite()
  {
    delete client_;
    delete sim_;
  }
  void SetUp() override
  {
    sim_->ClearFaults();
    // Replies of an earlier test still on their way would complete (and fail) this test's first call.
    std::this_thread::sleep_for(200ms);
    sim_->log().Clear();
  }
  void TearDown() override { sim_->ClearFaults(); }

  static int Call(uint16_t id = kProcedure)
  {
    return client_->operations_rpc.GeneralCall(id, "", {}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {}).value;
  }

  LogCapture capture_;
  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
};

zelvar_sim::SimRobot* CallRule::sim_ = nullptr;
JMKClient* CallRule::client_ = nullptr;

TEST_F(CallRule, AcceptedReplyEndsTheCallAfterOneAttempt)
{
  EXPECT_EQ(Call(), QOR_OK);
  EXPECT_EQ(sim_->log().CountOp(kProcedure), 1u);
  EXPECT_EQ(capture_.Count(kNoReply) + capture_.Count(kRefused), 0u);
}

TEST_F(CallRule, NoReplyMakesThreeAttemptsOfTwoSeconds)
{
  sim_->SetOpFault(kProcedure, ReplyFault{ReplyMode::kNoReply});
  const auto t0 = Clock::now();
  EXPECT_EQ(Call(), QOR_FAULT);
  EXPECT_GE(Seconds(Clock::now() - t0), 3 * 2.0 - 0.05);
  const auto requests = sim_->log().OpRequests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.request, requests[0].request);  // the same request each time
  }
  EXPECT_EQ(capture_.Count(kNoReply, spdlog::level::debug), 1u);
  EXPECT_EQ(capture_.Count(kRefused), 0u);
}

TEST_F(CallRule, RefusedReplyEndsTheCallAtOnce)
{
  sim_->SetOpFault(kProcedure, ReplyFault{ReplyMode::kFailure});
  EXPECT_EQ(Call(), QOR_FAULT);
  EXPECT_EQ(sim_->log().CountOp(kProcedure), 1u);
  EXPECT_EQ(capture_.Count(kRefused, spdlog::level::debug), 1u);
  EXPECT_EQ(capture_.Count(kNoReply), 0u);
}

// Another SDK instance on the same robot reads every reply too: a reply to another procedure is someone else's,
// and the attempt waits for its own within its time-out.
TEST_F(CallRule, ForeignReplyIsIgnoredAndTheAttemptWaitsForItsOwn)
{
  struct Case
  {
    const char* name;
    uint32_t foreign_id;
  };
  const Case cases[] = {
      {"other procedure", kProcedure + 1},
      {"id beyond 16 bits", 0x10000u + kProcedure},  // equal in its low 16 bits only
  };
  for (const Case& c : cases) {
    sim_->log().Clear();
    capture_.Clear();
    ReplyFault foreign{ReplyMode::kForeignFirst, 1};
    foreign.wrong_id = c.foreign_id;
    foreign.delay = 300ms;
    sim_->SetOpFault(kProcedure, foreign);
    const auto t0 = Clock::now();
    EXPECT_EQ(Call(), QOR_OK) << c.name;
    EXPECT_GE(Seconds(Clock::now() - t0), 0.25) << c.name << ": completed by the foreign reply";
    EXPECT_EQ(sim_->log().CountOp(kProcedure), 1u) << c.name;
    EXPECT_EQ(capture_.Count(kRefused) + capture_.Count(kNoReply), 0u) << c.name;
    ASSERT_TRUE(sim_->log().WaitForReplies(2, 2s)) << c.name;
  }
}

TEST_F(CallRule, LateReplyCompletesTheNextAttempt)
{
  ReplyFault late{ReplyMode::kLate};
  late.delay = 2500ms;
  late.count = 1;
  sim_->SetOpFault(kProcedure, late);
  EXPECT_EQ(Call(), QOR_OK);
  EXPECT_EQ(sim_->log().CountOp(kProcedure), 2u);
  // The reply to the second attempt comes while nothing waits and is dropped; the next call gets its own.
  ASSERT_TRUE(sim_->log().WaitForReplies(2, 3s));
  std::this_thread::sleep_for(200ms);
  sim_->log().Clear();
  EXPECT_EQ(Call(), QOR_OK);
  EXPECT_TRUE(sim_->log().WaitForOpRequests(1, 1s));
  EXPECT_EQ(sim_->log().CountOp(kProcedure), 1u);
}

TEST_F(CallRule, DuplicateRepliesCompleteOneCall)
{
  ReplyFault duplicate{ReplyMode::kDuplicate};
  duplicate.copies = 3;
  duplicate.count = 1;
  sim_->SetOpFault(kProcedure, duplicate);
  EXPECT_EQ(Call(), QOR_OK);
  ASSERT_TRUE(sim_->log().WaitForReplies(3, 2s));
  // The extra copies arrive while no call waits and are dropped.
  std::this_thread::sleep_for(200ms);
  std::string version;
  EXPECT_EQ(client_->operations_rpc.RequestServerVersion(version).value, QOR_OK);
  EXPECT_EQ(version, "v1.9.1");
  EXPECT_EQ(sim_->log().OpRequests().size(), 2u);
}

TEST_F(CallRule, ConcurrentCallersTakeTurns)
{
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&ok, i] {
      for (int k = 0; k < 5; ++k) {
        if (client_->operations_rpc.GeneralCall(static_cast<uint16_t>(70 + i % 2), "", {}, {}, {}).value == QOR_OK) {
          ++ok;
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(sim_->log().OpRequests().size(), 20u);
}

}  // namespace
