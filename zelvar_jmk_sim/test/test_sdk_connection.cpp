// The connection monitor against the simulated robot: connected while real-time states arrive, disconnected after
// about one second without them, connected again as soon as they resume, with one message per transition.
#include <gtest/gtest.h>

#include <memory>

#include "jmk_client.hpp"
#include "client_e2e.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;

const std::string kSerial = "Tavin4-000123";
const std::string kDisconnected = "[zelvar::jmk::Robot] Disconnected from the robot, waiting for reconnection ...";
const std::string kConnected = "[zelvar::jmk::Robot] Connected to the robot";

// One robot and one verbose full client for the whole suite (the start-up pauses are paid once).
class Connection : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.intra_process = false;
    sim_ = new zelvar_sim::SimRobot(config);
    capture_ = new LogCapture();
    client_ = NewConnectedClient(kSerial, true);
  }
  static void TearDownTestSuite()
  {
    delete client_;
    delete capture_;
    delete sim_;
  }

  static zelvar_sim::SimRobot* sim_;
  static LogCapture* capture_;
  static JMKClient* client_;
};

zelvar_sim::SimRobot* Connection::sim_ = nullptr;
LogCapture* Connection::capture_ = nullptr;
JMKClient* Connection::client_ = nullptr;

TEST_F(Connection, LostAfterAboutOneSecondAndRegained)
{
  ASSERT_TRUE(WaitUntil([] { return client_->connected.load(); }, 2s));
  // Samples every millisecond keep the flag set.
  EXPECT_TRUE(WaitUntil([] { return !client_->connected.load(); }, 300ms) == false);
  capture_->Clear();

  const auto states_before = client_->rt_states_sub.GripperStates();
  const uint64_t count_before = client_->rt_states_sub.ReceiveCount();
  sim_->PauseStreams(/*rt_states=*/true, /*data_stream=*/false);
  const auto paused_at = Clock::now();
  ASSERT_TRUE(WaitUntil([] { return !client_->connected.load(); }, 3s));
  const double silence = Seconds(Clock::now() - paused_at);
  // 21 passes of 50 ms without a new sample: a little over one second.
  EXPECT_GE(silence, 0.95);
  EXPECT_LE(silence, 1.8);
  EXPECT_EQ(capture_->Count(kDisconnected, spdlog::level::warn), 1u);
  // Nothing is re-created: the last sample stays readable and the counter stands still.
  EXPECT_LE(client_->rt_states_sub.ReceiveCount(), count_before + 5);
  EXPECT_EQ(client_->rt_states_sub.GripperStates().width, states_before.width);
  // It stays disconnected, with no further message, while the silence lasts.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(client_->connected.load());
  EXPECT_EQ(capture_->Count(kDisconnected), 1u);

  sim_->ResumeStreams();
  const auto resumed_at = Clock::now();
  ASSERT_TRUE(WaitUntil([] { return client_->connected.load(); }, 2s));
  // Connected again in the first 50 ms pass that counts a new sample: well under the second of silence that a loss
  // takes, which a monitor that waited for a full window of samples would need. The bound leaves a loaded machine
  // room for the sample's way and the pass's wake-up.
  EXPECT_LT(Seconds(Clock::now() - resumed_at), 0.9);
  EXPECT_TRUE(WaitUntil([] { return capture_->Count(kConnected, spdlog::level::info) == 1; }, 1s));
  EXPECT_EQ(capture_->Count(kDisconnected), 1u);
}

TEST_F(Connection, ShortGapsDoNotDisconnect)
{
  ASSERT_TRUE(WaitUntil([] { return client_->connected.load(); }, 2s));
  capture_->Clear();
  for (int i = 0; i < 3; ++i) {
    sim_->PauseStreams(true, false);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(client_->connected.load());
    sim_->ResumeStreams();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(client_->connected.load());
  EXPECT_EQ(capture_->Count(kDisconnected), 0u);
  EXPECT_EQ(capture_->Count(kConnected), 0u);
}

TEST_F(Connection, HeartbeatKeepsFlowingWhileDisconnected)
{
  sim_->PauseStreams(true, true);
  ASSERT_TRUE(WaitUntil([] { return !client_->connected.load(); }, 3s));
  const size_t before = sim_->log().Heartbeats().size();
  EXPECT_TRUE(sim_->log().WaitForHeartbeats(before + 5, 2s));
  sim_->ResumeStreams();
  EXPECT_TRUE(WaitUntil([] { return client_->connected.load(); }, 2s));
}

// The robot program made anew in this process, right after the old one went: its writer may take the old one's
// identity (the participant numbers of a process are reused), but its samples are numbered from 1 again. That is
// a restart, counted once and said once; gaps, pauses and the samples' own order count nothing.
TEST_F(Connection, RobotMadeAnewIsCountedAsRestartedOnce)
{
  const std::string restarted =
      "[zelvar::jmk::Robot] The robot was restarted: what was set on it before (enabling, control mode, tool, "
      "outputs) is gone";
  ASSERT_TRUE(WaitUntil([] { return client_->connected.load(); }, 2s));
  const uint64_t before = client_->rt_states_sub.RestartCount();
  capture_->Clear();
  delete sim_;
  zelvar_sim::SimConfig config;
  config.serial = kSerial;
  config.intra_process = false;
  sim_ = new zelvar_sim::SimRobot(config);
  ASSERT_TRUE(WaitUntil([&] { return client_->rt_states_sub.RestartCount() > before; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return capture_->Count(restarted, spdlog::level::warn) == 1; }, 1s));
  const uint64_t received = client_->rt_states_sub.ReceiveCount();
  ASSERT_TRUE(WaitUntil([&] { return client_->rt_states_sub.ReceiveCount() > received + 100; }, 5s));
  EXPECT_EQ(client_->rt_states_sub.RestartCount(), before + 1);
  EXPECT_EQ(capture_->Count(restarted), 1u);
}

}  // namespace
