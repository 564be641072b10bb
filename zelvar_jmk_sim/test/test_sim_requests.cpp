// The simulated robot's table of procedures and data-kit requests, and its log of what it receives, through a raw
// Fast DDS client peer.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "raw_peer.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace std::chrono_literals;
using zelvar_sim::Endpoint;
using OpRequest = jmk_msgs::msg::RPCRequest;
using OpReply = jmk_msgs::msg::RPCReply;
using DataRequest = zelvar_wvk_msgs::msg::RPCRequest;
using DataReply = zelvar_wvk_msgs::msg::RPCReply;

// A client of both request/reply pairs and of the streams.
class Requests : public ::testing::Test {
 protected:
  // Each test starts with a robot on the default configuration; the `RobotInfo` fixture overrides
  // this so that it can call `Start` with each case's configuration instead.
  void SetUp() override { Start({}); }

  // Replaces the robot and the client peer together, so each call gives a test a fresh robot with
  // no log, handlers or model changes carried over. The old robot is destroyed first; the new peer
  // is then built before the new robot, and every writer and store member is taken again from the
  // new peer.
  void Start(zelvar_sim::SimConfig config)
  {
    sim_.reset();
    peer_ = std::make_unique<zelvar_sim_test::RawPeer>();
    sim_ = std::make_unique<zelvar_sim::SimRobot>(config);
    // The two request/reply pairs are opened with a last argument of false and the two streams
    // with true.
    op_writer_ = peer_->Write<jmk_msgs::msg::RPCRequestPubSubType>(sim_->TopicName(Endpoint::kOpRequest), false);
    op_replies_ = peer_->Read<jmk_msgs::msg::RPCReplyPubSubType>(sim_->TopicName(Endpoint::kOpReply), false);
    data_writer_ =
        peer_->Write<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(sim_->TopicName(Endpoint::kDataRequest), false);
    data_replies_ =
        peer_->Read<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(sim_->TopicName(Endpoint::kDataReply), false);
    rt_ = peer_->Read<jmk_msgs::msg::RealtimeStatesPubSubType>(sim_->TopicName(Endpoint::kRtStates), true);
    stream_ = peer_->Read<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(sim_->TopicName(Endpoint::kDataStream),
                                                                             true);
    // Both sides of each pair: a request the robot's reader does not know the writer of yet, or a reply the peer's
    // reader does not, waits for a heartbeat (seconds) before it arrives.
    ASSERT_TRUE(peer_->WaitRequestPairsMatched(*sim_, {op_writer_, data_writer_}, 10s));
    // One data stream sample means the robot is already publishing before the test body runs.
    ASSERT_TRUE(stream_->WaitCount(1, 10s));
  }

  // Counts the replies before writing, so the reply returned is the entry at that index: the first
  // one received after this request. Returns nullopt if none arrives within 3 s. A failed write is
  // recorded as a non-fatal failure, and the call still waits.
  std::optional<OpReply> Call(OpRequest request)
  {
    const std::size_t before = op_replies_->Count();
    EXPECT_TRUE(op_writer_->write(&request));
    if (!op_replies_->WaitCount(before + 1, 3s)) {
      return std::nullopt;
    }
    return op_replies_->Entries()[before].sample;
  }
  // Builds a request from an id and integer arguments only; the other fields keep their defaults.
  std::optional<OpReply> Call(uint16_t id, std::vector<int32_t> ints = {})
  {
    OpRequest request;
    request.procedure_id(id);
    request.int_args() = std::move(ints);
    return Call(request);
  }
  // Works like `Call`, but for the data-kit pair, where the id goes in `request_id`.
  std::optional<DataReply> Ask(uint16_t id)
  {
    DataRequest request;
    request.request_id(id);
    const std::size_t before = data_replies_->Count();
    EXPECT_TRUE(data_writer_->write(&request));
    if (!data_replies_->WaitCount(before + 1, 3s)) {
      return std::nullopt;
    }
    return data_replies_->Entries()[before].sample;
  }
  // A sample the robot wrote after the change: picked by the writer's sequence number, not by arrival, since samples
  // written before it may still be on their way on a slow machine. One sample taken from the model before the
  // change may still be on its way to the writer, so the first fresh one is two past the count.
  zelvar_wvk_msgs::msg::AllBasicStreamData FreshStream()
  {
    zelvar_wvk_msgs::msg::AllBasicStreamData s;
    EXPECT_TRUE(stream_->WaitWrittenAfter(sim_->DataStreamSent() + 1, s, 2s));
    return s;
  }

  // All of these members are reassigned by every `Start`.
  std::unique_ptr<zelvar_sim_test::RawPeer> peer_;
  std::unique_ptr<zelvar_sim::SimRobot> sim_;
  eprosima::fastdds::dds::DataWriter* op_writer_ = nullptr;
  eprosima::fastdds::dds::DataWriter* data_writer_ = nullptr;
  std::shared_ptr<zelvar_sim_test::SampleStore<OpReply>> op_replies_;
  std::shared_ptr<zelvar_sim_test::SampleStore<DataReply>> data_replies_;
  std::shared_ptr<zelvar_sim_test::SampleStore<jmk_msgs::msg::RealtimeStates>> rt_;
  std::shared_ptr<zelvar_sim_test::SampleStore<zelvar_wvk_msgs::msg::AllBasicStreamData>> stream_;
};

TEST_F(Requests, VersionQueryAnswersTheConfiguredText)
{
  auto reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->procedure_id(), 3u);
  EXPECT_TRUE(reply->success());
  ASSERT_EQ(reply->string_container().size(), 1u);
  EXPECT_EQ(reply->string_container()[0], "v1.9.1");

  // The trailing space shows that the configured text is returned exactly as set, without
  // trimming.
  zelvar_sim::SimConfig config;
  config.server_version = "v1.9.1 ";
  Start(config);
  reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->string_container().at(0), "v1.9.1 ");
}

// `dof_e` and `dof_m` are the two joint counts expected at the front of the reply. For example,
// "Tavin10-1" with 2 external axes gives {2, 7, 9, 1} and 4 × 9 = 36 floats.
struct InfoCase {
  const char* serial;
  std::size_t external_axes;
  int dof_e;
  int dof_m;
};

class RobotInfo : public Requests, public ::testing::WithParamInterface<InfoCase> {
  // Left empty so no default robot is started before `Start` runs with the case's configuration.
  void SetUp() override {}
};

TEST_P(RobotInfo, CarriesCountsThenUpperLowerVelocityAndTorqueBlocks)
{
  zelvar_sim::SimConfig config;
  config.serial = GetParam().serial;
  config.external_axes = GetParam().external_axes;
  Start(config);
  const auto reply = Call(6);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  ASSERT_EQ(reply->string_container().size(), 1u);
  const int dof = GetParam().dof_e + GetParam().dof_m;
  EXPECT_EQ(reply->int_container(), (std::vector<int32_t>{GetParam().dof_e, GetParam().dof_m, dof, 1}));
  const auto& f = reply->float_container();
  // The floats form four blocks of `dof` values each. With `dof` = 7, indices 0–6 are upper
  // position limits, 7–13 lower limits, 14–20 velocity limits and 21–27 torque limits.
  ASSERT_EQ(f.size(), static_cast<std::size_t>(4 * dof));
  const auto model = sim_->Model();
  for (int i = 0; i < dof; ++i) {
    EXPECT_EQ(f[i], model.shape.position_upper[i]);
    EXPECT_EQ(f[dof + i], model.shape.position_lower[i]);
    EXPECT_EQ(f[2 * dof + i], model.shape.velocity_limit[i]);
    EXPECT_EQ(f[3 * dof + i], model.shape.torque_limit[i]);
    // Beyond matching the model, each upper limit must be positive, each lower limit negative, and
    // each velocity and torque limit positive.
    EXPECT_GT(f[i], 0.0f);
    EXPECT_LT(f[dof + i], 0.0f);
    EXPECT_GT(f[2 * dof + i], 0.0f);
    EXPECT_GT(f[3 * dof + i], 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, RobotInfo,
                         ::testing::Values(InfoCase{"Tavin4-000123", 0, 0, 7}, InfoCase{"Halvora-9", 0, 0, 3},
                                           InfoCase{"Tavin10-1", 2, 2, 7}, InfoCase{"BriselH-1", 0, 0, 7}));

TEST_F(Requests, ModeSwitchShowsInTheRealtimeStates)
{
  auto reply = Call(7, {5});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  // Counted by the writer's sequence numbers: one sample in flight to the writer, one reporting the switch late,
  // then the new mode.
  jmk_msgs::msg::RealtimeStates rt;
  ASSERT_TRUE(rt_->WaitWrittenAfter(sim_->RtStatesSent() + 2, rt, 2s));
  EXPECT_EQ(rt.system_status().ctrl_mode(), 5);

  // An empty argument list, 0, 13 and two arguments are each refused under id 7. The check after
  // the loop shows that no refused request changed the mode set before it.
  for (const auto& bad : {std::vector<int32_t>{}, std::vector<int32_t>{0}, std::vector<int32_t>{13},
                          std::vector<int32_t>{1, 2}}) {
    reply = Call(7, bad);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success());
    EXPECT_EQ(reply->procedure_id(), 7u);
  }
  EXPECT_EQ(sim_->Model().rt.system_status().ctrl_mode(), 5);
}

// The switch holds for every handler at once; the real-time states report it one sample later, as a robot does.
TEST_F(Requests, ModeSwitchIsReportedOneSampleLater)
{
  // Runs the lag of one sample first and then no lag, each on a freshly started robot.
  for (const unsigned lag : {1u, 0u}) {
    zelvar_sim::SimConfig config;
    config.mode_report_lag = lag;
    Start(config);
    // Only the real-time states are paused, so the samples after the resume are the first ones
    // built after the switch.
    sim_->PauseStreams(true, false);
    std::this_thread::sleep_for(100ms);  // samples still in flight land before the switch
    auto reply = Call(7, {5});
    ASSERT_TRUE(reply && reply->success());
    EXPECT_EQ(sim_->Model().rt.system_status().ctrl_mode(), 5) << lag;
    // Cleared after the switch, so `samples[0]` is the first sample sent after the resume. With a
    // lag of 1 it still shows mode 1 (IDLE); with a lag of 0 it already shows 5.
    rt_->Clear();
    sim_->ResumeStreams();
    ASSERT_TRUE(rt_->WaitCount(2, 2s));
    const auto samples = rt_->Entries();
    EXPECT_EQ(samples[0].sample.system_status().ctrl_mode(), lag == 1 ? 1 : 5) << lag;
    EXPECT_EQ(samples[1].sample.system_status().ctrl_mode(), 5) << lag;
  }
}

TEST_F(Requests, EnableMakesTheRobotReadyUnlessTheEstopIsPressed)
{
  // Safety input 7 set makes enabling (procedure 1) fail, and the safety state stays at 72.
  sim_->Modify([](zelvar_sim::RobotModel& m) { m.stream.system_status().safety_inputs()[7] = true; });
  auto reply = Call(1);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success());
  EXPECT_EQ(FreshStream().system_status().safety_state(), 72);

  sim_->Modify([](zelvar_sim::RobotModel& m) { m.stream.system_status().safety_inputs()[7] = false; });
  reply = Call(1);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  const auto s = FreshStream();
  EXPECT_EQ(s.system_status().safety_state(), 12);  // NORMAL
  EXPECT_EQ(s.system_status().system_state(), 4);   // STOPPED_EXTERNAL_AUTO: "Ready"

  // A fault shows as system state 14 in the stream, and procedure 2 brings it back to 4.
  sim_->Modify([](zelvar_sim::RobotModel& m) { m.SetFault(true); });
  EXPECT_EQ(FreshStream().system_status().system_state(), 14);
  reply = Call(2);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(FreshStream().system_status().system_state(), 4);
}

TEST_F(Requests, UnknownProcedureIsRefusedWithItsId)
{
  // These ids include 0 and the largest `uint16_t`. Each refusal echoes the id it was asked with.
  for (uint16_t id : {uint16_t{0}, uint16_t{4}, uint16_t{999}, uint16_t{65535}}) {
    const auto reply = Call(id);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success());
    EXPECT_EQ(reply->procedure_id(), id);
  }
  // Removing the version handler refuses the query until `ResetHandlers` restores the table.
  sim_->RemoveOpHandler(3);
  auto reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success());
  sim_->ResetHandlers();
  reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
}

TEST_F(Requests, TypedQueriesAnswerFromTheModel)
{
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    zelvar_sim::RobotModel::Device gripper;
    // A parameter value holds three lists: the width goes in the second (floats) and the name in
    // the third (strings).
    gripper.params = {{"maxWidth", {{}, {0.1f}, {}}}, {"name", {{}, {}, {"G1"}}}};
    m.devices["Gripper"] = gripper;
    m.plans = {"PLAN-A", "PLAN-B"};
  });
  // Plans come back in the order they were set.
  auto reply = Call(23);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->string_container(), (std::vector<std::string>{"PLAN-A", "PLAN-B"}));

  // Only "Flange" is listed on a fresh robot, and procedure 34 reports its tool parameters.
  reply = Call(36);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->string_container(), std::vector<std::string>{"Flange"});

  OpRequest request;
  request.procedure_id(34);
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->tool_params().name(), "Flange");

  request = OpRequest{};
  request.procedure_id(43);
  request.string_args() = {"Gripper"};
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  // Parameter names come back sorted by the key order of the device's parameters.
  EXPECT_EQ(reply->string_container(), (std::vector<std::string>{"maxWidth", "name"}));

  request.procedure_id(44);
  request.string_args() = {"Gripper", "maxWidth"};
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->float_container(), std::vector<float>{0.1f});

  request.procedure_id(45);
  request.string_args() = {"Gripper"};
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  // The two integers follow the order given in the inline comment.
  EXPECT_EQ(reply->int_container(), (std::vector<int32_t>{0, 1}));  // not enabled, connected

  request = OpRequest{};
  request.procedure_id(10);
  request.int_args() = {1};
  // Fourteen floats are sent; the reply carries back the integer argument and the last seven
  // floats, indices 7 to 13.
  request.float_args() = {0, 0, 0, 1, 0, 0, 0, 0.5f, -0.5f, 0.25f, 1, 2, 3, 4};
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->int_container(), std::vector<int32_t>{1});
  EXPECT_EQ(reply->float_container(), (std::vector<float>{0.5f, -0.5f, 0.25f, 1, 2, 3, 4}));
}

TEST_F(Requests, HandlersAndFixedRepliesReplaceTableEntries)
{
  OpReply canned;
  // A fixed reply is sent as set, even when its float count does not match the model; only its id
  // is overwritten.
  canned.procedure_id(12345);  // replaced by the request's id
  canned.success(true);
  canned.int_container() = {0, 7, 7, 1};
  canned.float_container().assign(27, 1.0f);  // one short of 4 x 7
  sim_->SetOpReply(6, canned);
  auto reply = Call(6);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->procedure_id(), 6u);
  EXPECT_EQ(reply->float_container().size(), 27u);

  // A handler receives the robot itself. Here it returns the topic suffix, which for the default
  // serial "Tavin4-000123" is "Tavin4_000123".
  sim_->SetOpHandler(200, [](zelvar_sim::SimRobot& sim, const OpRequest& req, OpReply& rep) {
    rep.string_container() = {sim.topic_suffix(), std::string(req.long_string_arg().c_str())};
  });
  OpRequest request;
  request.procedure_id(200);
  request.long_string_arg("name");
  reply = Call(request);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->string_container(), (std::vector<std::string>{"Tavin4_000123", "name"}));

  // A throwing handler still produces a reply, marked unsuccessful, rather than no reply at all.
  sim_->SetOpHandler(201, [](zelvar_sim::SimRobot&, const OpRequest&, OpReply&) { throw std::runtime_error("x"); });
  reply = Call(201);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success());
}

TEST_F(Requests, DataKitRequestsAnswerFromTheTable)
{
  // With the default table, request 3 answers eight strings, request 8 eight floats and request 2
  // the model's primitive states, while request 5 is refused under its own id.
  auto reply = Ask(3);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  EXPECT_EQ(reply->request_id(), 3);
  EXPECT_EQ(reply->string_container().size(), 8u);

  reply = Ask(8);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->float_container().size(), 8u);

  sim_->Modify([](zelvar_sim::RobotModel& m) { m.primitive_states = {"reachedTarget=0", "timePeriod=1.5"}; });
  reply = Ask(2);
  ASSERT_TRUE(reply && reply->success());
  EXPECT_EQ(reply->string_container(), (std::vector<std::string>{"reachedTarget=0", "timePeriod=1.5"}));

  reply = Ask(5);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success());
  EXPECT_EQ(reply->request_id(), 5);

  DataReply canned;
  canned.success(true);
  canned.string_container() = {"a", "b", "c", "d", "e", "f", "0.5", "2", "extra"};
  sim_->SetDataReply(3, canned);
  reply = Ask(3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->string_container().size(), 9u);
  // The log counts every data-kit request, whether answered from the table or by a fixed reply: id
  // 3 was asked twice in this test and id 5 once.
  EXPECT_EQ(sim_->log().CountData(3), 2u);
  EXPECT_EQ(sim_->log().CountData(5), 1u);
}

TEST_F(Requests, LogKeepsEveryFieldOfEveryRequest)
{
  // Every field is filled, including negative numbers, an empty string, a 10000-character text and
  // bytes 0x00 and 0xFF, so the comparison below covers each one.
  OpRequest request;
  request.procedure_id(42);
  request.int_args() = {1, -2, 3};
  request.float_args() = {0.5f, -1.25f};
  request.string_args() = {"Gripper", "", "x y"};
  request.long_string_arg(std::string(10000, 'L'));
  request.raw_bytes_arg() = {0x00, 0xFF, 0x10};
  request.tool_params().name("Tool1");
  request.tool_params().mass(1.5f);
  request.tool_params().tcp_location()[6] = 0.25f;
  // Cleared so that this request is the only one in the log.
  sim_->log().Clear();
  ASSERT_TRUE(Call(request));
  ASSERT_TRUE(sim_->log().WaitForOpRequests(1, 2s));
  const auto logged = sim_->log().OpRequests();
  ASSERT_EQ(logged.size(), 1u);
  // Compared as a whole, so any field lost or altered on the way fails the test.
  EXPECT_TRUE(logged[0].request == request);
  EXPECT_EQ(sim_->log().CountOp(42), 1u);
  EXPECT_EQ(sim_->log().CountOp(43), 0u);

  // The reply log records, per reply, the procedure id, the success flag and whether the reply was
  // written.
  const auto replies = sim_->log().Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].id, 42u);
  EXPECT_FALSE(replies[0].success);  // no device named in the long text is known
  EXPECT_TRUE(replies[0].written);
}

TEST_F(Requests, HeartbeatsAreLoggedWithTheirArrivalTimes)
{
  // The robot's reader must know this writer as well, or the beats may not reach it.
  auto* writer = peer_->Write<std_msgs::msg::BoolPubSubType>(sim_->TopicName(Endpoint::kHeartbeat), true);
  ASSERT_TRUE(sim_->WaitMatched(Endpoint::kHeartbeat, 1, 10s));
  ASSERT_TRUE(zelvar_sim_test::RawPeer::WaitMatched(writer, 1, 10s));  // a best-effort writer sends to known readers
  std_msgs::msg::Bool beat;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(writer->write(&beat));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(sim_->log().WaitForHeartbeats(5, 2s));
  const auto beats = sim_->log().Heartbeats();
  ASSERT_EQ(beats.size(), 5u);
  // The beats are sent 50 ms apart, and consecutive arrival times must be at least 25 ms apart.
  // Each beat carries the default value false.
  for (std::size_t i = 1; i < beats.size(); ++i) {
    EXPECT_FALSE(beats[i].data);
    EXPECT_GE(beats[i].time - beats[i - 1].time, 25ms);
  }
  // Heartbeats go only into their own log.
  EXPECT_TRUE(sim_->log().OpRequests().empty());
}

TEST_F(Requests, MotionCommandsAreLoggedWithTheirSequenceNumbers)
{
  auto* writer =
      peer_->Write<jmk_msgs::msg::MotionCommandsPubSubType>(sim_->TopicName(Endpoint::kMotionCommands), true);
  ASSERT_TRUE(sim_->WaitMatched(Endpoint::kMotionCommands, 1, 10s));
  ASSERT_TRUE(zelvar_sim_test::RawPeer::WaitMatched(writer, 1, 10s));  // a best-effort writer sends to known readers
  // Each command carries its sequence number both in `sequence_num` and as all seven torque
  // values, so the check below proves order and content index by index.
  for (uint64_t seq = 1; seq <= 5; ++seq) {
    jmk_msgs::msg::MotionCommands command;
    command.sequence_num(seq);
    command.joint_commands().torque().assign(7, static_cast<float>(seq));
    ASSERT_TRUE(writer->write(&command));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sim_->log().WaitForMotionCommands(5, 2s));
  const auto commands = sim_->log().MotionCommands();
  ASSERT_EQ(commands.size(), 5u);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].command.sequence_num(), i + 1);
    EXPECT_EQ(commands[i].command.joint_commands().torque(), std::vector<float>(7, static_cast<float>(i + 1)));
  }
  // Nothing else was sent to the robot.
  EXPECT_TRUE(sim_->log().StaysFalse([](const zelvar_sim::LogData& d) { return !d.op_requests.empty(); }, 100ms));
}

}  // namespace
