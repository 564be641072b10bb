// The simulated robot's real-time states and data stream as a raw Fast DDS client receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "raw_peer.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace std::chrono_literals;
using RtStates = jmk_msgs::msg::RealtimeStates;
using Stream = zelvar_wvk_msgs::msg::AllBasicStreamData;

int64_t Nanos(const builtin_interfaces::msg::Time& t)
{
  return static_cast<int64_t>(t.sec()) * 1000000000 + t.nanosec();
}

// One simulated robot and a client peer that reads both streams.
class Streams : public ::testing::Test {
 protected:
  // With in-process delivery, Fast DDS keeps pointers to the discovery readers of the other participants in this
  // process; a participant deleted first leaves them dangling, and the next reader deletion (the peer's, at the end
  // of a test) calls through them. The peer switches it off before any participant of the process exists.
  void SetUp() override { ASSERT_FALSE(zelvar_sim::IntraProcessDeliveryEnabled()); }

  void Start(zelvar_sim::SimConfig config = {})
  {
    sim_ = std::make_unique<zelvar_sim::SimRobot>(config);
    rt_ = peer_.Read<jmk_msgs::msg::RealtimeStatesPubSubType>(sim_->TopicName(zelvar_sim::Endpoint::kRtStates), true);
    stream_ = peer_.Read<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
        sim_->TopicName(zelvar_sim::Endpoint::kDataStream), true);
    ASSERT_TRUE(rt_->WaitCount(1, 10s));
    ASSERT_TRUE(stream_->WaitCount(1, 10s));
  }

  RtStates NextRt()
  {
    RtStates s;
    EXPECT_TRUE(rt_->WaitNext(s, 2s));
    return s;
  }
  Stream NextStream()
  {
    Stream s;
    EXPECT_TRUE(stream_->WaitNext(s, 2s));
    return s;
  }
  // A sample copied from the model after a change. The stream thread counts a sample once written, and one copied
  // before the change may still be on its way to the writer, so the first fresh one is two past the count.
  RtStates FreshRt()
  {
    RtStates s;
    EXPECT_TRUE(rt_->WaitWrittenAfter(sim_->RtStatesSent() + 1, s, 2s));
    return s;
  }
  Stream FreshStream()
  {
    Stream s;
    EXPECT_TRUE(stream_->WaitWrittenAfter(sim_->DataStreamSent() + 1, s, 2s));
    return s;
  }

  zelvar_sim_test::RawPeer peer_;
  std::unique_ptr<zelvar_sim::SimRobot> sim_;
  std::shared_ptr<zelvar_sim_test::SampleStore<RtStates>> rt_;
  std::shared_ptr<zelvar_sim_test::SampleStore<Stream>> stream_;
};

class StreamRate : public Streams, public ::testing::WithParamInterface<double> {};

TEST_P(StreamRate, PublishesBothStreamsAtTheSetRate)
{
  zelvar_sim::SimConfig config;
  config.rate_hz = GetParam();
  Start(config);
  // The counters are read between the openings and between the closings of an outer and an inner window, so the
  // samples counted were sent within the outer one and cover the inner one. The stream thread catches up a stall
  // shorter than 200 ms, so a window holds at most 200 ms of samples more than its length (a stall just before it)
  // and may end up to 200 ms behind (a stall at its end, caught up afterwards).
  const auto outer0 = std::chrono::steady_clock::now();
  const uint64_t rt0 = sim_->RtStatesSent();
  const uint64_t data0 = sim_->DataStreamSent();
  const std::size_t got0 = rt_->Count();
  const auto inner0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  const auto inner1 = std::chrono::steady_clock::now();
  const double rt_sent = static_cast<double>(sim_->RtStatesSent() - rt0);
  const double data_sent = static_cast<double>(sim_->DataStreamSent() - data0);
  const double got = static_cast<double>(rt_->Count() - got0);
  const auto outer1 = std::chrono::steady_clock::now();
  const double catch_up = 0.2;
  const double most = GetParam() * (std::chrono::duration<double>(outer1 - outer0).count() + catch_up) + 1.0;
  const double least = GetParam() * (std::chrono::duration<double>(inner1 - inner0).count() - catch_up);
  // Never faster than set; slower only by what a loaded machine or a sanitizer build takes from the stream thread
  // (seen: a fifth of the samples on a machine loaded many times over). A doubled period still shows.
  constexpr double kStarved = 0.6;
  EXPECT_LE(rt_sent, most);
  EXPECT_GE(rt_sent, kStarved * least);
  EXPECT_LE(data_sent, most);
  EXPECT_GE(data_sent, kStarved * least);
  // Loopback delivery of a best-effort stream loses little.
  EXPECT_GT(got, 0.5 * least);
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamRate, ::testing::Values(200.0, 1000.0));

TEST_F(Streams, StartsInIdleNotEnabledAndAtRest)
{
  Start();
  const RtStates rt = NextRt();
  EXPECT_EQ(rt.system_status().ctrl_mode(), 1);  // IDLE
  EXPECT_FALSE(rt.system_status().program_running());
  EXPECT_EQ(rt.system_status().timeliness_failures(), 0u);
  const Stream s = NextStream();
  EXPECT_EQ(s.system_status().safety_state(), 72);  // CAT_1_STOP with the E-stop released: "Not enabled"
  EXPECT_EQ(s.system_status().system_state(), 4);
  EXPECT_FALSE(s.system_status().safety_inputs()[7]);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(s.joint().motor_velocity()[i], 0.0f);
  }
}

struct ModelCase {
  const char* serial;
  std::size_t external_axes;
  std::size_t joints;
};

class StreamJoints : public Streams, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(StreamJoints, JointCountFollowsTheModel)
{
  zelvar_sim::SimConfig config;
  config.serial = GetParam().serial;
  config.external_axes = GetParam().external_axes;
  Start(config);
  const Stream s = NextStream();
  const auto& j = s.joint();
  for (const auto* seq : {&j.link_position(), &j.motor_position(), &j.link_velocity(), &j.motor_velocity(),
                          &j.torque(), &j.torque_dot(), &j.torque_ext(), &j.torque_interact(), &j.torque_des(),
                          &j.temperature(), &j.link_contact_force(), &j.link_contact_pos()}) {
    EXPECT_EQ(seq->size(), GetParam().joints);
  }
  const auto model = sim_->Model();
  for (std::size_t i = 0; i < GetParam().joints; ++i) {
    EXPECT_GT(j.link_position()[i], model.shape.position_lower[i]);
    EXPECT_LT(j.link_position()[i], model.shape.position_upper[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, StreamJoints,
                         ::testing::Values(ModelCase{"Tavin4-000123", 0, 7}, ModelCase{"Halvora-1", 0, 3},
                                           ModelCase{"BriselL_7", 0, 7}, ModelCase{"Tavin10s-2", 2, 9},
                                           ModelCase{"BriselH-1", 0, 7}));

TEST_F(Streams, WrongJointCountIsSentAsSet)
{
  Start();
  sim_->SetStreamJointCount(9);
  Stream s = FreshStream();
  EXPECT_EQ(s.joint().link_position().size(), 9u);
  EXPECT_EQ(s.joint().torque_des().size(), 9u);
  sim_->SetStreamJointCount(0);
  s = FreshStream();
  EXPECT_TRUE(s.joint().link_position().empty());
}

TEST_F(Streams, ServerTimeAdvancesAndCanBeFrozen)
{
  Start();
  // Samples written after each point, not the newest received: on a loaded machine those may be old.
  const Stream first = FreshStream();
  std::this_thread::sleep_for(200ms);
  const Stream later = FreshStream();
  const double advanced_ms = static_cast<double>(Nanos(later.server_time()) - Nanos(first.server_time())) / 1e6;
  EXPECT_GT(advanced_ms, 150.0);
  EXPECT_LT(advanced_ms, 1000.0);

  sim_->FreezeServerTime(true);
  const Stream frozen = FreshStream();
  std::this_thread::sleep_for(100ms);
  const Stream still = NextStream();
  EXPECT_EQ(Nanos(still.server_time()), Nanos(frozen.server_time()));

  sim_->FreezeServerTime(false);
  std::this_thread::sleep_for(20ms);
  const Stream again = FreshStream();
  EXPECT_GT(Nanos(again.server_time()), Nanos(still.server_time()));
}

TEST_F(Streams, PausedStreamsSendNothingUntilResumed)
{
  Start();
  RtStates rt;
  Stream s;
  // A sample copied from the model before the pause may still be written: the last one is one past the count.
  // Samples written before the pause may arrive late on a loaded machine; none written after it may arrive.
  sim_->PauseStreams(true, false);  // real-time states only
  const uint64_t rt_last = sim_->RtStatesSent() + 1;
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(sim_->RtStatesSent(), rt_last);
  EXPECT_FALSE(rt_->WaitWrittenAfter(rt_last, rt, 0ms));
  EXPECT_TRUE(stream_->WaitWrittenAfter(sim_->DataStreamSent() + 1, s, 2s));  // the data stream goes on

  sim_->PauseStreams();  // both
  const uint64_t data_last = sim_->DataStreamSent() + 1;
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(sim_->RtStatesSent(), rt_last);
  EXPECT_LE(sim_->DataStreamSent(), data_last);
  EXPECT_FALSE(rt_->WaitWrittenAfter(rt_last, rt, 0ms));
  EXPECT_FALSE(stream_->WaitWrittenAfter(data_last, s, 0ms));

  sim_->ResumeStreams();
  EXPECT_TRUE(rt_->WaitWrittenAfter(rt_last + 9, rt, 2s));
  EXPECT_TRUE(stream_->WaitWrittenAfter(data_last + 9, s, 2s));
}

TEST_F(Streams, TimelinessFailuresCountUp)
{
  Start();
  sim_->AddTimelinessFailures(21);
  RtStates rt = FreshRt();
  EXPECT_EQ(rt.system_status().timeliness_failures(), 21u);

  sim_->SetTimelinessFailures(0xFFFFFFF0ull);  // close to the 32-bit wrap
  rt = FreshRt();
  EXPECT_EQ(rt.system_status().timeliness_failures(), 0xFFFFFFF0ull);

  sim_->SetTimelinessFailures(0);
  const auto rate_from = std::chrono::steady_clock::now();
  sim_->SetTimelinessFailureRate(100.0);
  std::this_thread::sleep_for(1s);
  sim_->SetTimelinessFailureRate(0.0);
  // The count follows the time the rate was set for, which a loaded machine may stretch beyond the sleep.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rate_from).count();
  rt = FreshRt();
  EXPECT_GE(rt.system_status().timeliness_failures(), 70u);
  EXPECT_LE(static_cast<double>(rt.system_status().timeliness_failures()), 130.0 * seconds);
}

TEST_F(Streams, ModelChangesAppearInTheNextSamples)
{
  Start();
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    m.rt.system_status().ctrl_mode(5);
    m.rt.system_status().program_running(true);
    m.rt.gripper_states().width(0.05f);
    m.rt.gripper_states().force(12.5f);
    m.rt.gripper_states().is_moving(true);
    m.stream.system_status().digital_inputs()[0] = true;
    m.stream.system_status().digital_inputs()[17] = true;
    m.stream.system_status().safety_state(-1);
    m.SetEnabled(true);
  });
  const RtStates rt = FreshRt();
  EXPECT_EQ(rt.system_status().ctrl_mode(), 5);
  EXPECT_TRUE(rt.system_status().program_running());
  EXPECT_EQ(rt.gripper_states().width(), 0.05f);
  EXPECT_EQ(rt.gripper_states().force(), 12.5f);
  EXPECT_TRUE(rt.gripper_states().is_moving());
  const Stream s = FreshStream();
  EXPECT_TRUE(s.system_status().digital_inputs()[0]);
  EXPECT_FALSE(s.system_status().digital_inputs()[1]);
  EXPECT_TRUE(s.system_status().digital_inputs()[17]);
  EXPECT_EQ(s.system_status().safety_state(), 12);  // SetEnabled ran last
}

TEST_F(Streams, RawPayloadsReachTheClientByteForByte)
{
  zelvar_sim::SimConfig config;
  config.start_streams = false;  // only the raw samples below
  sim_ = std::make_unique<zelvar_sim::SimRobot>(config);
  rt_ = peer_.Read<jmk_msgs::msg::RealtimeStatesPubSubType>(sim_->TopicName(zelvar_sim::Endpoint::kRtStates), true);
  // Both sides: a best-effort reader drops the samples of a writer it does not know yet.
  ASSERT_TRUE(sim_->WaitMatched(zelvar_sim::Endpoint::kRtStates, 1, 10s));
  ASSERT_TRUE(peer_.WaitReadersMatched(10s));

  // program_running true, 5 timeliness failures, mode 2, width 0.5, force 10, not moving.
  const std::vector<uint8_t> good{0x00, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0,
                                  0x02, 0x00, 0, 0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x20, 0x41, 0x00};
  ASSERT_TRUE(sim_->SendRaw(zelvar_sim::Endpoint::kRtStates, good));
  ASSERT_TRUE(rt_->WaitCount(1, 2s));
  const RtStates rt = rt_->Entries().back().sample;
  EXPECT_TRUE(rt.system_status().program_running());
  EXPECT_EQ(rt.system_status().timeliness_failures(), 5u);
  EXPECT_EQ(rt.system_status().ctrl_mode(), 2);
  EXPECT_EQ(rt.gripper_states().width(), 0.5f);
  EXPECT_EQ(rt.gripper_states().force(), 10.0f);

  // Cut short: the client's type support refuses it and no valid sample arrives.
  const std::vector<uint8_t> short_payload(good.begin(), good.begin() + 20);
  ASSERT_TRUE(sim_->SendRaw(zelvar_sim::Endpoint::kRtStates, short_payload));
  EXPECT_FALSE(rt_->WaitCount(2, 300ms));
}

}  // namespace
