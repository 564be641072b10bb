// Samples with an empty payload (zero bytes of serialized data) from the robot, over the network: each is dropped
// and logged, and the next good sample on the same topic reaches the client at once. Fast DDS alone drops such a
// sample without acknowledging it, so that a reliable reader would wait for it for good and deliver nothing more.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_e2e.hpp"
#include "jmk_client.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;
using zelvar_sim::Endpoint;

const std::string kSerial = "Tavin4-000123";
const std::string kDropped = "[zelvar::jmk::Robot] Malformed sample dropped: no payload";

class EmptyPayload : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The capture outlives every thread that may log: the default logger is swapped before they start and
    // after they end.
    capture_ = new LogCapture;
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.intra_process = false;  // the fault lives on the network path
    sim_ = new zelvar_sim::SimRobot(config);
    client_ = NewConnectedClient(kSerial, false);
    ASSERT_TRUE(sim_->WaitMatched(Endpoint::kEventLog, 1, 5s));
    // A first request or reply sent before its reader knows the writer would wait for a heartbeat (seconds).
    ASSERT_TRUE(sim_->WaitRequestsMatched(10s));
  }
  static void TearDownTestSuite()
  {
    delete client_;
    delete sim_;
    delete capture_;
  }

  static LogCapture* capture_;
  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
};

LogCapture* EmptyPayload::capture_ = nullptr;

zelvar_sim::SimRobot* EmptyPayload::sim_ = nullptr;
JMKClient* EmptyPayload::client_ = nullptr;

// Whether the next good sample after the empty one arrives; runs three times in a row.
struct Case
{
  const char* name;
  Endpoint endpoint;
  std::function<bool()> next_sample_arrives;
};

TEST_F(EmptyPayload, NextSamplesArriveAtOnceOnEveryTopic)
{
  LogCapture& capture = *capture_;
  std::vector<std::string> strings;
  const std::vector<Case> cases = {
      {"operations reply", Endpoint::kOpReply,
       [] { return client_->operations_rpc.GeneralCall(72, "", {}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {}).value ==
                   QOR_OK; }},
      {"data-kit reply", Endpoint::kDataReply,
       [&strings] { return client_->wvk_data_rpc.RequestPtStates(strings).value == QOR_OK; }},
      {"event log", Endpoint::kEventLog,
       [] {
         const size_t before = client_->wvk_log_event.Events().size();
         return sim_->PublishEvent(1, 7, "after an empty sample") &&
                WaitUntil([&] { return client_->wvk_log_event.Events().size() == before + 1; }, 1500ms);
       }},
      {"real-time states", Endpoint::kRtStates,
       [] {
         const uint64_t before = client_->rt_states_sub.ReceiveCount();
         return WaitUntil([&] { return client_->rt_states_sub.ReceiveCount() > before + 10; }, 1500ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(sim_->SendRaw(c.endpoint, {}));
      const auto t0 = Clock::now();
      EXPECT_TRUE(c.next_sample_arrives()) << "round " << round;
      // No time-out and no repeated attempt, each of which alone takes 2.0 s; the rest is room for a loaded machine.
      EXPECT_LT(Seconds(Clock::now() - t0), 1.5) << "round " << round;
    }
  }
  // Reported at error level (at most once a second, so not once per sample).
  EXPECT_FALSE(capture.StartingWith(kDropped).empty());
  for (const auto& line : capture.Lines()) {
    if (line.text.rfind(kDropped, 0) == 0) {
      EXPECT_EQ(line.level, spdlog::level::err);
    }
  }
}

}  // namespace
