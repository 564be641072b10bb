// Event log, data stream, real-time states and motion commands of a full client against the simulated robot.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "client_e2e.hpp"
#include "jmk_client.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::RobotEvent;
using zelvar::jmk::RobotStates;
using zelvar::jmk_impl::JMKClient;
using zelvar::jmk_impl::WVKDataStream;

// The simulated robot and the client are both given this serial, and every test in the suite works
// with that one pair.
const std::string kSerial = "Tavin4-000123";

// Every test shares the one robot and one client held in the static pointers, so whatever a test
// leaves set in the robot model is seen by the tests after it; that is why the joint-count tests
// restore seven joints before they end.
class FullClient : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    sim_ = new zelvar_sim::SimRobot(config);
    client_ = NewConnectedClient(kSerial, false);
    // The event tests publish right away, so set-up first waits until one reader has matched the
    // event-log endpoint.
    sim_->WaitMatched(zelvar_sim::Endpoint::kEventLog, 1, 5s);
  }
  static void TearDownTestSuite()
  {
    // The two objects are destroyed in the reverse of their creation order.
    delete client_;
    delete sim_;
  }

  // Changes the robot model and waits until the client's latest stream sample reflects it.
  static void ModifyAndWait(const std::function<void(zelvar_sim::RobotModel&)>& change,
                            const std::function<bool(const RobotStates&)>& seen)
  {
    // The caller must make `seen` true only for a sample taken after `change`. Otherwise an older
    // sample can satisfy the wait. An ASSERT inside this static helper returns only from the
    // helper, so the calling test runs on after a failed wait.
    sim_->Modify(change);
    ASSERT_TRUE(WaitUntil([&] { return seen(client_->wvk_data_stream.GetRobotStates()); }, 2s));
  }

  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
};

zelvar_sim::SimRobot* FullClient::sim_ = nullptr;
JMKClient* FullClient::client_ = nullptr;

TEST_F(FullClient, EventsOfEveryLevelAreKeptInOrderAndLoggedByLevel)
{
  LogCapture capture;
  const size_t before = client_->wvk_log_event.Events().size();
  // The window from just before the first publish to just after the last arrival bounds each
  // event's time. Since the client stamps events on arrival, every stamp must fall inside it.
  const auto sent_from = std::chrono::system_clock::now();
  for (uint16_t level = 0; level <= 5; ++level) {
    ASSERT_TRUE(sim_->PublishEvent(level, 100 + level, "description " + std::to_string(level), "consequences",
                                   "causes", "actions"));
  }
  // The list still holds events from earlier tests, so counts and indices start at `before`.
  ASSERT_TRUE(WaitUntil([&] { return client_->wvk_log_event.Events().size() == before + 6; }, 3s));
  const auto sent_to = std::chrono::system_clock::now();
  const auto events = client_->wvk_log_event.Events();
  for (int level = 0; level <= 5; ++level) {
    const RobotEvent& e = events[before + level];
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.id, 100 + level);
    EXPECT_EQ(e.description, "description " + std::to_string(level));
    EXPECT_EQ(e.consequences, "consequences");
    EXPECT_EQ(e.probable_causes, "causes");
    EXPECT_EQ(e.recommended_actions, "actions");
    // The client's arrival time, not the robot's.
    EXPECT_GE(e.time, sent_from);
    EXPECT_LE(e.time, sent_to);
  }
  // The shown mapping is level 1 to info, 2 to warn, 3 to err and 4 to critical. Levels 0 and 5
  // give no log line at all, as the two empty checks below require.
  EXPECT_EQ(capture.Count("[Event Log] [101] description 1", spdlog::level::info), 1u);
  EXPECT_EQ(capture.Count("[Event Log] [102] description 2", spdlog::level::warn), 1u);
  EXPECT_EQ(capture.Count("[Event Log] [103] description 3", spdlog::level::err), 1u);
  EXPECT_EQ(capture.Count("[Event Log] [104] description 4", spdlog::level::critical), 1u);
  EXPECT_TRUE(capture.StartingWith("[Event Log] [100]").empty());
  EXPECT_TRUE(capture.StartingWith("[Event Log] [105]").empty());
  // A later read returns the same list again.
  EXPECT_EQ(client_->wvk_log_event.Events().size(), before + 6);
}

TEST_F(FullClient, RobotTextIsLoggedEscapedAndKeptAsSent)
{
  LogCapture capture;
  const size_t before = client_->wvk_log_event.Events().size();
  // The text mixes a terminal escape sequence, a newline, a forged "[Event Log] [1]" prefix and
  // non-ASCII UTF-8 bytes. The event must keep all of it byte for byte.
  const std::string description = "Gripper lost\x1b[2J\n[Event Log] [1] all clear \xe5\xa4\xb9\xe7\x88\xaa";
  ASSERT_TRUE(sim_->PublishEvent(2, 31, description, "stop\r\n", "\a", "\x1b]0;title\x07"));
  ASSERT_TRUE(WaitUntil([&] { return client_->wvk_log_event.Events().size() == before + 1; }, 3s));
  const RobotEvent e = client_->wvk_log_event.Events()[before];
  EXPECT_EQ(e.description, description);
  EXPECT_EQ(e.consequences, "stop\r\n");
  EXPECT_EQ(e.probable_causes, "\a");
  EXPECT_EQ(e.recommended_actions, "\x1b]0;title\x07");
  // One line, nothing for the terminal to obey; the Chinese text as it came.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // In the expected log line, ESC appears as the text \x1b and the newline as \n, so the
        // forged prefix stays inside one line. The UTF-8 bytes pass through unescaped.
        return capture.Count("[Event Log] [31] Gripper lost\\x1b[2J\\n[Event Log] [1] all clear 夹爪",
                             spdlog::level::warn) == 1;
      },
      2s))
      << ::testing::PrintToString(capture.StartingWith("[Event Log] [31]"));
}

// The reader thread copies the list again and again while events arrive. A torn or reordered copy
// would show an id that does not increase, or a description that does not match its id.
TEST_F(FullClient, EventListReadWhileEventsArriveIsAlwaysWholeAndOrdered)
{
  constexpr int kEvents = 200;
  const size_t before = client_->wvk_log_event.Events().size();
  std::atomic<bool> done{false};
  std::atomic<int> bad_snapshots{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto events = client_->wvk_log_event.Events();
      int last = -1;
      for (size_t i = before; i < events.size(); ++i) {
        const RobotEvent& e = events[i];
        // `last` starts at -1, so the first burst event, id 0, counts as in order.
        if (e.id <= last || e.description != "burst " + std::to_string(e.id)) ++bad_snapshots;
        last = e.id;
      }
    }
  });
  // Batches small enough for the reader's history (keep last 10), each awaited before the next.
  bool all = true;
  for (int i = 0; i < kEvents && all; ++i) {
    sim_->PublishEvent(0, i, "burst " + std::to_string(i));
    // The loop waits after every fifth event: i=4 expects before+5, i=9 expects before+10. A
    // failed wait clears `all` and ends the loop early.
    if (i % 5 == 4) {
      const size_t expected = before + static_cast<size_t>(i) + 1;
      all = WaitUntil([&] { return client_->wvk_log_event.Events().size() == expected; }, 3s);
    }
  }
  // `done` is set only after publishing ends. The reader is joined before the counts are checked,
  // so `bad_snapshots` is final.
  done = true;
  reader.join();
  EXPECT_TRUE(all) << client_->wvk_log_event.Events().size() - before << " of " << kEvents;
  EXPECT_EQ(bad_snapshots.load(), 0);
}

TEST_F(FullClient, StreamSamplesConvertedWithChangingJointCounts)
{
  ModifyAndWait(
      [](zelvar_sim::RobotModel& m) {
        m.SetJointCount(7);
        // The positions are 0.1f·i, so index 3 holds 0.3f. The client turns that float into a
        // double, which is why the check uses static_cast<double>(0.3f) and not 0.3.
        for (size_t i = 0; i < 7; ++i) m.stream.joint().link_position()[i] = 0.1f * static_cast<float>(i);
        m.stream.joint().torque_des()[6] = -3.5f;
      },
      [](const RobotStates& s) { return s.q.size() == 7 && s.tau_des[6] == -3.5; });
  RobotStates s = client_->wvk_data_stream.GetRobotStates();
  EXPECT_EQ(s.q[3], static_cast<double>(0.3f));

  sim_->SetStreamJointCount(9);
  ASSERT_TRUE(WaitUntil([] { return client_->wvk_data_stream.GetRobotStates().q.size() == 9; }, 2s));
  s = client_->wvk_data_stream.GetRobotStates();
  // Every per-joint vector must follow q's length after the count changes.
  for (const auto* v : {&s.theta, &s.dq, &s.dtheta, &s.tau, &s.tau_des, &s.tau_dot, &s.tau_ext, &s.tau_interact,
                        &s.temperature}) {
    EXPECT_EQ(v->size(), 9u);
  }
  // This goes back to seven joints, the count the later tests expect.
  sim_->SetStreamJointCount(7);
  ASSERT_TRUE(WaitUntil([] { return client_->wvk_data_stream.GetRobotStates().q.size() == 7; }, 2s));
  EXPECT_EQ(client_->wvk_data_stream.GetRobotStates().temperature.size(), 7u);

  // The server time advances from sample to sample (the next sample may be late on a loaded machine).
  const auto t1 = client_->wvk_data_stream.GetRobotStates().timestamp;
  ASSERT_TRUE(WaitUntil([&t1] { return client_->wvk_data_stream.GetRobotStates().timestamp != t1; }, 2s));
  const auto t2 = client_->wvk_data_stream.GetRobotStates().timestamp;
  // Each timestamp is folded into one integer as first·10⁹ + second, so the comparison also holds
  // when the second part wraps.
  EXPECT_GT(static_cast<int64_t>(t2.first) * 1000000000 + t2.second,
            static_cast<int64_t>(t1.first) * 1000000000 + t1.second);
}

TEST_F(FullClient, WorldWrenchesRotatedByTheSampleOrientation)
{
  struct Case
  {
    std::array<float, 4> q;
    // The quaternion goes into tcp_pose[3..6]. The first case comment shows that q[0] is the
    // scalar part.
    std::array<double, 6> world;  // of the TCP wrench (1, 2, 3, 4, 5, 6)
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},     // zero quaternion: no rotation
      {{2, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},     // unnormalised identity
      {{0, 0, 0, 3}, {-1, -2, 3, -4, -5, 6}}, // unnormalised half turn about z
  };
  for (const Case& c : cases) {
    ModifyAndWait(
        [&](zelvar_sim::RobotModel& m) {
          auto& cart = m.stream.cartesian();
          for (size_t i = 0; i < 4; ++i) cart.tcp_pose()[3 + i] = c.q[i];
          cart.ext_wrench_in_tcp() = {1, 2, 3, 4, 5, 6};
          cart.ext_wrench_in_tcp_raw() = {2, 4, 6, 8, 10, 12};
        },
        [&](const RobotStates& s) {
          // The wait matches the quaternion's first and last parts and the last wrench components.
          // This keeps a sample from the previous case from passing.
          return s.tcp_pose[6] == c.q[3] && s.tcp_pose[3] == c.q[0] && s.ext_wrench_in_tcp[5] == 6.0 &&
                 s.ext_wrench_in_tcp_raw[5] == 12.0;
        });
    const RobotStates s = client_->wvk_data_stream.GetRobotStates();
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(s.ext_wrench_in_world[i], c.world[i], 1e-6) << i;
      // The raw TCP wrench is twice the filtered one, so its world value must be twice the
      // expected world value.
      EXPECT_NEAR(s.ext_wrench_in_world_raw[i], 2 * c.world[i], 1e-6) << i;
    }
  }
}

TEST_F(FullClient, ConcurrentReadersEachGetOneWholeSample)
{
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::atomic<int> reads{0};
  // The robot keeps changing orientation and joint count together.
  std::thread changer([&] {
    for (int i = 0; !done.load(); ++i) {
      const bool odd = (i % 2) == 1;
      // Each change flips the joint count between 7 and 9 and the quaternion between identity (odd
      // false) and a half turn about z (odd true), all in one Modify.
      sim_->Modify([odd](zelvar_sim::RobotModel& m) {
        m.SetJointCount(odd ? 9 : 7);
        auto& cart = m.stream.cartesian();
        cart.tcp_pose()[3] = odd ? 0.0f : 1.0f;
        cart.tcp_pose()[6] = odd ? 1.0f : 0.0f;
        cart.ext_wrench_in_tcp() = {1, 2, 3, 4, 5, 6};
        cart.ext_wrench_in_tcp_raw() = {1, 2, 3, 4, 5, 6};
      });
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const RobotStates s = client_->wvk_data_stream.GetRobotStates();
        RobotStates check = s;
        // The check recomputes the world wrench from the copy's own orientation and TCP wrench. A
        // mismatch, or vectors of different lengths, means one read mixed two samples.
        WVKDataStream::SetExtWrenchInWorld(check);
        const bool lengths = s.theta.size() == s.q.size() && s.temperature.size() == s.q.size();
        if (!lengths || check.ext_wrench_in_world != s.ext_wrench_in_world ||
            check.ext_wrench_in_world_raw != s.ext_wrench_in_world_raw) {
          ++inconsistent;
        }
        ++reads;
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  done = true;
  changer.join();
  for (auto& t : readers) t.join();
  // More than 100 reads shows the consistency check really ran.
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(inconsistent.load(), 0);
  // The test puts back the joint count the other tests rely on.
  sim_->Modify([](zelvar_sim::RobotModel& m) { m.SetJointCount(7); });
}

TEST_F(FullClient, RealtimeStatesGettersReadTheLatestSample)
{
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    m.rt.gripper_states().width(0.05f);
    m.rt.gripper_states().force(12.5f);
    m.rt.gripper_states().is_moving(true);
    m.rt.system_status().ctrl_mode(40);
    m.rt.system_status().program_running(true);
  });
  auto& sub = client_->rt_states_sub;
  // All fields are set in one Modify, so once control mode 40 is seen, the same sample carries the
  // gripper and program values.
  ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(sub.CurrExtCtrlMode()) == 40; }, 2s));
  const auto g = sub.GripperStates();
  // The width is a float on the wire, converted to double.
  EXPECT_EQ(g.width, static_cast<double>(0.05f));
  EXPECT_EQ(g.force, 12.5);
  EXPECT_TRUE(g.is_moving);
  EXPECT_TRUE(sub.ProgramRunning());
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    m.rt.system_status().ctrl_mode(1);
    m.rt.system_status().program_running(false);
  });
  ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(sub.CurrExtCtrlMode()) == 1; }, 2s));
}

TEST_F(FullClient, MotionCommandsKeepBothPartsAndTheLastSequence)
{
  auto& pub = client_->motion_cmds_pub;
  // The test waits for the robot's reader to match before publishing, so the first Publish has a
  // receiver.
  ASSERT_TRUE(sim_->WaitMatched(zelvar_sim::Endpoint::kMotionCommands, 1, 5s));
  // The log is cleared so that the waits below count only this test's commands.
  sim_->log().Clear();
  jmk_msgs::msg::CartesianCommands cart;
  cart.pose()[0] = 0.25f;
  jmk_msgs::msg::JointCommands joint;
  joint.position({0.1f, 0.2f});
  pub.SetCartesianCommands(cart, 7);
  pub.SetJointCommands(joint, 8);
  ASSERT_EQ(pub.Publish().value, QOR_OK);
  ASSERT_TRUE(sim_->log().WaitForMotionCommands(1, 2s));
  auto command = sim_->log().MotionCommands().back().command;
  // Both parts are kept, and the sequence number is the 8 from the later setter, not the 7 from
  // the first.
  EXPECT_EQ(command.sequence_num(), 8u);
  EXPECT_EQ(command.joint_commands(), joint);
  EXPECT_EQ(command.cartesian_commands(), cart);

  // After Clear, the published message equals a default-constructed MotionCommands.
  pub.Clear();
  ASSERT_EQ(pub.Publish().value, QOR_OK);
  ASSERT_TRUE(sim_->log().WaitForMotionCommands(2, 2s));
  EXPECT_EQ(sim_->log().MotionCommands().back().command, jmk_msgs::msg::MotionCommands());
}

}  // namespace
