// Start-up and shutdown of the SDK's client connection object against the simulated robot: which services a full
// and a lite client start and in which order, the heartbeat, the connect wait and its failure.
#include <gtest/gtest.h>

#include <memory>

#include "jmk_client.hpp"
#include "sdk_e2e.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;
using zelvar_sim::Endpoint;

const std::string kSerial = "Tavin4-000123";
const std::string kSuffix = "Tavin4_000123";

zelvar_sim::SimConfig Config(bool start_streams = true)
{
  zelvar_sim::SimConfig config;
  config.serial = kSerial;
  config.start_streams = start_streams;
  // Samples travel over the loopback network as they would from a robot, not through Fast DDS's shortcut.
  config.intra_process = false;
  return config;
}

std::vector<std::string> CreationLines(const LogCapture& capture)
{
  return capture.StartingWith("[zelvar::jmk::Robot] Creating ");
}

TEST(ClientStartup, FullClientStartsEveryServiceInOrderAndSendsHeartbeats)
{
  zelvar_sim::SimRobot sim(Config());
  LogCapture capture;
  auto t0 = Clock::now();
  // A start whose search gave up is made again with a client of its own; its lines are not counted.
  auto client = RetryOnConnectError([&] {
    capture.Clear();
    t0 = Clock::now();
    auto started = std::make_unique<JMKClient>(std::vector<std::string>{}, true);
    started->Init(kSerial, false);
    return started;
  });
  // Pauses: two participants, heartbeat, motion commands, states, 2 x operations, stream, events, 2 x data kit.
  EXPECT_GE(Seconds(Clock::now() - t0), 1.1);
  EXPECT_TRUE(client->connected.load());

  const std::vector<std::string> expected = {
      "[zelvar::jmk::Robot] Creating publisher on topic: zelvar_jmk/motion_commands/" + kSuffix,
      "[zelvar::jmk::Robot] Creating subscriber on topic: zelvar_jmk/rt_states/" + kSuffix,
      "[zelvar::jmk::Robot] Creating RPC client on topic: zelvar_jmk/RPC/" + kSuffix,
      "[zelvar::jmk::Robot] Creating subscriber on topic: zelvar_wvk/basic_stream_data/" + kSuffix,
      "[zelvar::jmk::Robot] Creating subscriber on topic: zelvar_wvk/robot_log/" + kSuffix,
      "[zelvar::jmk::Robot] Creating RPC client on topic: zelvar_wvk/non_stream_rpc/" + kSuffix,
  };
  EXPECT_EQ(CreationLines(capture), expected);
  EXPECT_EQ(capture.Count("[zelvar::jmk::Robot] Middleware topic suffix: [" + kSuffix + "]", spdlog::level::debug), 1u);
  EXPECT_EQ(capture.Count("[zelvar::jmk::Robot] Communication services started", spdlog::level::debug), 1u);
  EXPECT_EQ(capture.Count("[zelvar::jmk::Robot] Searching for [" + kSerial + "] ...", spdlog::level::info), 1u);
  EXPECT_TRUE(WaitUntil([&] { return capture.Count("[zelvar::jmk::Robot] Connected to the robot") == 1; }, 1s));

  // The robot sees a peer on every topic of the client.
  for (Endpoint e : {Endpoint::kHeartbeat, Endpoint::kMotionCommands, Endpoint::kRtStates, Endpoint::kOpRequest,
                     Endpoint::kOpReply, Endpoint::kDataStream, Endpoint::kEventLog, Endpoint::kDataRequest,
                     Endpoint::kDataReply}) {
    EXPECT_TRUE(sim.WaitMatched(e, 1, 5s)) << sim.TopicName(e);
  }

  // Heartbeat: one sample, false, per 50 ms pass.
  ASSERT_TRUE(sim.log().WaitForHeartbeats(1, 2s));
  const size_t before = sim.log().Heartbeats().size();
  const auto window_start = Clock::now();
  std::this_thread::sleep_for(1s);
  const auto heartbeats = sim.log().Heartbeats();
  const double rate = static_cast<double>(heartbeats.size() - before) / Seconds(Clock::now() - window_start);
  EXPECT_LE(rate, 21.0);
  EXPECT_GE(rate, 8.0);
  for (const auto& h : heartbeats) EXPECT_FALSE(h.data);

  // Shutdown: monitors joined in order, then nothing more is sent.
  capture.Clear();
  client.reset();
  EXPECT_EQ(capture.StartingWith("Connection monitor thread exited").size(), 1u);
  const auto lines = capture.Lines();
  std::vector<std::string> tail;
  for (const auto& l : lines) tail.push_back(l.text);
  const std::vector<std::string> exit_lines = {"Connection monitor thread exited", "Timeliness monitor thread exited",
                                               ">>>>> Zelvar JMK exited <<<<<"};
  EXPECT_EQ(tail, exit_lines);
  const size_t after_exit = sim.log().Heartbeats().size();
  EXPECT_TRUE(sim.log().StaysFalse([&](const zelvar_sim::LogData& d) { return d.heartbeats.size() > after_exit; },
                                   300ms));
}

TEST(ClientStartup, LiteClientStartsOnlyStatesAndBothRequestClients)
{
  zelvar_sim::SimRobot sim(Config());
  LogCapture capture;
  const auto t0 = Clock::now();
  auto client = std::make_unique<JMKClient>(std::vector<std::string>{}, true);
  client->Init(kSerial, true);
  // Two participants, states, 2 x operations, 2 x data kit; no connect wait.
  EXPECT_GE(Seconds(Clock::now() - t0), 0.7);

  const std::vector<std::string> expected = {
      "[zelvar::jmk::Robot] Creating subscriber on topic: zelvar_jmk/rt_states/" + kSuffix,
      "[zelvar::jmk::Robot] Creating RPC client on topic: zelvar_jmk/RPC/" + kSuffix,
      "[zelvar::jmk::Robot] Creating RPC client on topic: zelvar_wvk/non_stream_rpc/" + kSuffix,
  };
  EXPECT_EQ(CreationLines(capture), expected);
  EXPECT_TRUE(capture.StartingWith("[zelvar::jmk::Robot] Searching for").empty());

  for (Endpoint e : {Endpoint::kRtStates, Endpoint::kOpRequest, Endpoint::kOpReply, Endpoint::kDataRequest,
                     Endpoint::kDataReply}) {
    EXPECT_TRUE(sim.WaitMatched(e, 1, 5s)) << sim.TopicName(e);
  }
  // Remote calls work; the states arrive, yet the lite client never reports itself connected.
  std::string version;
  EXPECT_EQ(client->operations_rpc.RequestServerVersion(version).value, QOR_OK);
  EXPECT_EQ(version, "v1.9.1");
  EXPECT_TRUE(WaitUntil([&] { return client->rt_states_sub.ReceiveCount() > 10; }, 2s));
  EXPECT_TRUE(sim.log().StaysFalse([](const zelvar_sim::LogData& d) { return !d.heartbeats.empty(); }, 300ms));
  EXPECT_FALSE(client->connected.load());
  for (Endpoint e : {Endpoint::kHeartbeat, Endpoint::kMotionCommands, Endpoint::kDataStream, Endpoint::kEventLog}) {
    EXPECT_EQ(sim.Matched(e), 0u) << sim.TopicName(e);
  }
  // Its motion-command publisher was never bound: publishing fails instead of crashing.
  EXPECT_EQ(client->motion_cmds_pub.Publish().value, QOR_FAULT);
  EXPECT_TRUE(client->wvk_log_event.Events().empty());

  capture.Clear();
  client.reset();
  EXPECT_TRUE(capture.StartingWith("Connection monitor thread exited").empty());
  EXPECT_TRUE(capture.StartingWith("Timeliness monitor thread exited").empty());
  EXPECT_EQ(capture.Count(">>>>> Zelvar JMK exited <<<<<"), 1u);
}

TEST(ClientStartup, RobotWithoutStatesFailsTheConnectWait)
{
  zelvar_sim::SimRobot sim(Config(/*start_streams=*/false));
  LogCapture capture;
  auto client = std::make_unique<JMKClient>(std::vector<std::string>{}, false);
  const auto t0 = Clock::now();
  try {
    client->Init(kSerial, false);
    FAIL() << "Init returned without a connection";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[zelvar::jmk::Robot] Failed to connect to [" + kSerial +
                  "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) Ethernet "
                  "connection with the target robot is established; c) The specified serial number of the target "
                  "robot is correct; d) No firewall is active or this JMK program is whitelisted; e) JMK version is "
                  "compatible with the target robot's software version");
  }
  // Start-up of the services, then ten 200 ms waits.
  EXPECT_GE(Seconds(Clock::now() - t0), 1.1 + 2.0 - 0.2);
  EXPECT_FALSE(client->connected.load());
  // Not verbose: no info or warning lines of the client.
  EXPECT_TRUE(capture.StartingWith("[zelvar::jmk::Robot] Searching for").empty());
  // The monitors were started (heartbeats flow) and are joined by the destructor.
  EXPECT_TRUE(sim.log().WaitForHeartbeats(1, 2s));
  client.reset();
  EXPECT_EQ(capture.Count("Connection monitor thread exited"), 1u);
  EXPECT_EQ(capture.Count("Timeliness monitor thread exited"), 1u);
  EXPECT_EQ(capture.Count(">>>>> Zelvar JMK exited <<<<<"), 0u);
}

}  // namespace
