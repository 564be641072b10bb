// Requests of the operations and data-kit clients against the simulated robot: what each request carries (from the
// robot's log) and how each reply is decoded, well-formed or malformed; the data-kit call rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jmk_client.hpp"
#include "rpc_decoders.hpp"
#include "sdk_e2e.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::DeviceParamValue;
using zelvar::jmk::PlanInfo;
using zelvar::jmk::RobotInfo;
using zelvar::jmk::ToolParams;
using zelvar::jmk_impl::JMKClient;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

// The robot and the client are both given this serial, and the client's Init connects to the robot
// by it.
const std::string kSerial = "Tavin4-000123";

// One simulated robot and one client are shared by every test of the suite. Faults, handlers and
// the log are cleared when each test starts, but changes made to the model with Modify carry over
// to later tests.
class Requests : public ::testing::Test
{
protected:
  // The robot is created before the client. The wait for matched requests runs once, before any
  // test, so no test pays for discovery.
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    // Kept in-process on purpose: EmptyReplyPayloadDoesNotHoldBackTheNextReply is about that path (the network
    // path has a test of its own).
    config.intra_process = true;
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
  // No test resets what it sets. Each test therefore begins by dropping earlier faults, reply
  // overrides and handlers, and it empties the log, so CountOp and OpRequests count only its own
  // requests.
  void SetUp() override
  {
    sim_->ClearFaults();
    sim_->ResetHandlers();
    sim_->log().Clear();
  }

  // The last operations request the robot received.
  static jmk_msgs::msg::RPCRequest LastRequest()
  {
    // An empty log gives a default request rather than calling back() on an empty vector, so a
    // missing request shows up as failed field checks.
    const auto requests = sim_->log().OpRequests();
    return requests.empty() ? jmk_msgs::msg::RPCRequest() : requests.back().request;
  }
  // These return references to the shared client's operations and data-kit services, so calls act
  // on that client itself.
  static auto& ops() { return client_->operations_rpc; }
  static auto& data() { return client_->wvk_data_rpc; }

  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
};

zelvar_sim::SimRobot* Requests::sim_ = nullptr;
JMKClient* Requests::client_ = nullptr;

// Builds a successful operations reply from the given containers, with no strings by default.
// Tests hand it to SetOpReply to feed short or malformed replies.
jmk_msgs::msg::RPCReply OpReply(std::vector<int32_t> ints, std::vector<float> floats,
                                std::vector<std::string> strings = {})
{
  jmk_msgs::msg::RPCReply reply;
  reply.success(true);
  reply.int_container(std::move(ints));
  reply.float_container(std::move(floats));
  reply.string_container(std::move(strings));
  return reply;
}

// The long text is compared through c_str(), so only the part up to the first NUL is checked.
// Exactly 10000 characters arrive whole, 10001 are cut to 10000, "abcde\0fgh" arrives as "abcde",
// and an empty text stays empty.
TEST_F(Requests, GeneralCallCarriesItsArgumentsAndCutsTheLongText)
{
  struct Case
  {
    std::string sent;
    std::string carried;
  };
  const std::string exact(10000, 'a');
  const Case cases[] = {
      {exact, exact},
      {exact + "b", exact},
      {std::string("abcde\0fgh", 9), "abcde"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Procedure 12's int, float and string arguments must arrive unchanged, and no raw bytes are
    // sent.
    ASSERT_EQ(ops().GeneralCall(12, c.sent, {1, -2}, {0.5f}, {"x", "y"}).value, QOR_OK);
    const auto request = LastRequest();
    EXPECT_EQ(request.procedure_id(), 12);
    EXPECT_EQ(std::string(request.long_string_arg().c_str()), c.carried);
    EXPECT_EQ(request.int_args(), (std::vector<int32_t>{1, -2}));
    EXPECT_EQ(request.float_args(), (std::vector<float>{0.5f}));
    EXPECT_EQ(request.string_args(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(request.raw_bytes_arg().empty());
  }
  // A mode switch goes out as procedure 7 with the mode as its only int argument. For
  // AUTO_RECOVERY that argument is 12, and there are no floats.
  ASSERT_EQ(ops().SwitchCtrlMode(qor::ExtCtrlMode::AUTO_RECOVERY).value, QOR_OK);
  EXPECT_EQ(LastRequest().procedure_id(), 7);
  EXPECT_EQ(LastRequest().int_args(), (std::vector<int32_t>{12}));
  EXPECT_TRUE(LastRequest().float_args().empty());
}

// A good reply must decode to the model's values, with the doubles equal to the model's floats
// widened. Each malformed reply must fail and leave the outputs as the good call set them.
TEST_F(Requests, RobotInformationWellFormedAndMalformed)
{
  RobotInfo info;
  ASSERT_EQ(ops().RequestRobotInfo(info).value, QOR_OK);
  const auto model = sim_->Model();
  EXPECT_EQ(info.DoF, model.shape.dof());
  EXPECT_EQ(info.DoF_m, model.shape.dof_m);
  EXPECT_EQ(info.info_text, model.info_text);
  ASSERT_EQ(info.joint_torque_limit.size(), model.shape.dof());
  EXPECT_EQ(info.joint_torque_limit[0], static_cast<double>(model.shape.torque_limit[0]));
  EXPECT_EQ(info.joint_position_lower[6], static_cast<double>(model.shape.position_lower[6]));

  // This copy keeps the values from the good reply, so each refused reply can be checked for
  // writing nothing into info.
  const RobotInfo good = info;
  // The six replies vary the leading ints, the float count (27 or 28, or none) and the string
  // list. Each one must be refused.
  const std::vector<jmk_msgs::msg::RPCReply> malformed = {
      OpReply({0, 7, 7, 1}, std::vector<float>(27, 1.0f), {"t"}),
      OpReply({1, 7, 7, 0}, std::vector<float>(28, 1.0f), {"t"}),
      OpReply({0, -7, -7, 0}, std::vector<float>(28, 1.0f), {"t"}),
      OpReply({0, 0x7FFFFFFF, 0x7FFFFFFF, 0}, {}, {"t"}),
      OpReply({0, 7}, std::vector<float>(28, 1.0f), {"t"}),
      OpReply({0, 7, 7, 1}, std::vector<float>(28, 1.0f), {}),
  };
  for (const auto& reply : malformed) {
    sim_->SetOpReply(6, reply);
    EXPECT_EQ(ops().RequestRobotInfo(info).value, QOR_FAULT);
    EXPECT_EQ(info.info_text, good.info_text);
    EXPECT_EQ(info.DoF, good.DoF);
    EXPECT_EQ(info.joint_position_upper, good.joint_position_upper);
  }
  EXPECT_EQ(sim_->log().CountOp(6), 1u + malformed.size());  // one attempt each: the replies were accepted
}

// Tool values travel to the robot as floats and come back widened. So CoM[1] reads back as
// double(0.2f), not 0.2, while 1.25 survives exactly because it is representable.
TEST_F(Requests, ToolRecordsTravelNarrowedAndWidened)
{
  ToolParams params;
  params.mass = 1.25;
  params.CoM = {0.1, 0.2, 0.3};
  params.inertia = {1, 2, 3, 4, 5, 6};
  params.tcp_location = {0, 0, 0.15, 1, 0, 0, 0};
  ASSERT_EQ(ops().UpdateTool(30, "Probe", params).value, QOR_OK);
  const auto request = LastRequest();
  EXPECT_EQ(request.procedure_id(), 30);
  EXPECT_EQ(request.tool_params().name(), "Probe");
  EXPECT_EQ(request.tool_params().CoM()[1], 0.2f);
  EXPECT_EQ(request.tool_params().tcp_location()[2], 0.15f);

  std::string name;
  ToolParams read;
  ASSERT_EQ(ops().RequestToolParams("Probe", name, read).value, QOR_OK);
  EXPECT_EQ(LastRequest().procedure_id(), 35);
  EXPECT_EQ(LastRequest().tool_params().name(), "Probe");
  EXPECT_EQ(name, "Probe");
  EXPECT_EQ(read.CoM[1], static_cast<double>(0.2f));
  EXPECT_EQ(read.mass, 1.25);

  // An empty name makes the client ask procedure 34 instead of 35, and the robot answers with the
  // flange tool's name.
  ASSERT_EQ(ops().RequestToolParams("", name, read).value, QOR_OK);
  EXPECT_EQ(LastRequest().procedure_id(), 34);
  EXPECT_EQ(LastRequest().tool_params().name(), "");
  EXPECT_EQ(name, "Flange");
}

TEST_F(Requests, DeviceParametersSkipUnsupportedAndRefuseIntVectors)
{
  // Grip has one parameter of each accepted kind: a float, a float vector, an int and a string.
  // Bad adds a two-int parameter, and Empty has no parameters at all.
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    zelvar_sim::RobotModel::Device gripper;
    gripper.params = {{"maxWidth", {{}, {0.08f}, {}}},
                      {"limits", {{}, {1, 2, 3}, {}}},
                      {"mode", {{3}, {}, {}}},
                      {"label", {{}, {}, {"G1"}}}};
    m.devices["Grip"] = gripper;
    zelvar_sim::RobotModel::Device bad;
    bad.params = {{"ok", {{1}, {}, {}}}, {"pair", {{1, 2}, {}, {}}}};
    m.devices["Bad"] = bad;
    m.devices["Empty"] = {};
  });
  // "missing" is announced but refused by the robot: left out with a warning.
  sim_->SetOpHandler(43, [](zelvar_sim::SimRobot& s, const jmk_msgs::msg::RPCRequest& req,
                            jmk_msgs::msg::RPCReply& rep) {
    const auto model = s.Model();
    const auto it = model.devices.find(req.string_args().at(0));
    if (it == model.devices.end()) {
      rep.success(false);
      return;
    }
    for (const auto& p : it->second.params) rep.string_container().push_back(p.first);
    if (it->first == "Grip") rep.string_container().push_back("missing");
  });

  LogCapture capture;
  // The stale entry must be gone afterwards: the result replaces the map's contents rather than
  // merging into them.
  std::map<std::string, DeviceParamValue> params = {{"stale", 1}};
  ASSERT_EQ(ops().RequestDeviceParams("Grip", params).value, QOR_OK);
  EXPECT_EQ(params.size(), 4u);
  EXPECT_EQ(std::get<double>(params.at("maxWidth")), static_cast<double>(0.08f));
  EXPECT_EQ(std::get<std::vector<double>>(params.at("limits")).size(), 3u);
  EXPECT_EQ(std::get<int>(params.at("mode")), 3);
  EXPECT_EQ(std::get<std::string>(params.at("label")), "G1");
  EXPECT_EQ(capture.Count("[zelvar::jmk::Device::params] Data type of parameter [missing] is not supported yet and will "
                          "be omitted",
                          spdlog::level::warn),
            1u);
  // Six requests go out: the name list, then one request per listed name. The second request
  // carries the device and the first listed name.
  const auto requests = sim_->log().OpRequests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].request.procedure_id(), 43);
  EXPECT_EQ(requests[1].request.string_args(), (std::vector<std::string>{"Grip", "maxWidth"}));

  const auto before = params;
  // Bad's two-int parameter fails the whole request, and the device unknown to the handler fails
  // too. In both cases the map keeps its earlier contents.
  EXPECT_EQ(ops().RequestDeviceParams("Bad", params).value, QOR_FAULT);
  EXPECT_EQ(params, before);  // nothing of the failed request reaches the caller
  EXPECT_EQ(ops().RequestDeviceParams("Nobody", params).value, QOR_FAULT);
  EXPECT_EQ(params, before);
  // A device with no parameters succeeds and empties the map.
  ASSERT_EQ(ops().RequestDeviceParams("Empty", params).value, QOR_OK);
  EXPECT_TRUE(params.empty());
}

TEST_F(Requests, SmallQueriesRefuseShortReplies)
{
  sim_->Modify([](zelvar_sim::RobotModel& m) {
    m.devices["Dev"].enabled = true;
    m.devices["Dev"].connected = false;
  });
  // The status starts as the opposite of the model's, so the decoded {true, false} is visibly new.
  // A one-int reply is then refused and leaves it unchanged.
  std::pair<bool, bool> status{false, true};
  ASSERT_EQ(ops().RequestDeviceStatus("Dev", status).value, QOR_OK);
  EXPECT_EQ(LastRequest().string_args(), (std::vector<std::string>{"Dev"}));
  EXPECT_EQ(status, std::make_pair(true, false));
  sim_->SetOpReply(45, OpReply({1}, {}));
  EXPECT_EQ(ops().RequestDeviceStatus("Dev", status).value, QOR_FAULT);
  EXPECT_EQ(status, std::make_pair(true, false));

  std::array<double, 7> pose{};
  // The pose is filled with 9 so that a refused reply (6 floats) is seen to write nothing. 7
  // floats are accepted.
  pose.fill(9.0);
  sim_->SetOpReply(53, OpReply({}, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ops().RequestWorkCoordPose("W", pose).value, QOR_FAULT);
  EXPECT_EQ(pose[0], 9.0);
  sim_->SetOpReply(53, OpReply({}, {1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(ops().RequestWorkCoordPose("W", pose).value, QOR_OK);
  EXPECT_EQ(pose[6], 7.0);

  sim_->SetOpReply(3, OpReply({}, {}, {}));
  std::string version = "kept";
  EXPECT_EQ(ops().RequestServerVersion(version).value, QOR_FAULT);
  EXPECT_EQ(version, "kept");

  std::pair<bool, std::vector<double>> reach;
  // The flag is sent as the int 1. The 11 floats are the 7-value pose plus the 4 joint values.
  ASSERT_EQ(ops().RequestReachability({0, 0, 0, 1, 0, 0, 0}, {0.5, 1.5, 2.5, 3.5}, true, reach).value, QOR_OK);
  EXPECT_EQ(LastRequest().int_args(), (std::vector<int32_t>{1}));
  EXPECT_EQ(LastRequest().float_args().size(), 11u);
  EXPECT_TRUE(reach.first);
  EXPECT_EQ(reach.second, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
  sim_->SetOpReply(10, OpReply({1}, {1, 2, 3}));
  LogCapture capture;
  // A reply with 3 floats where 4 are expected is refused and logged. reach.second still holds the
  // 4 values from the call before.
  EXPECT_EQ(ops().RequestReachability({}, {0.5, 1.5, 2.5, 3.5}, false, reach).value, QOR_FAULT);
  EXPECT_EQ(capture.Count("Size of float container is 3, expecting 4"), 1u);
  EXPECT_EQ(reach.second.size(), 4u);
}

TEST_F(Requests, FilesAreCheckedByNameAndChecksum)
{
  // The first reply carries the checksum the client accepts for these nine bytes. The same
  // checksum plus one is refused, and so is a reply naming another file; neither touches out.
  const std::vector<uint8_t> bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  auto file_reply = [&](const std::string& name, uint32_t crc) {
    auto reply = OpReply({static_cast<int32_t>(crc)}, {}, {name});
    reply.raw_bytes_container(bytes);
    return reply;
  };
  std::vector<unsigned char> out = {1};
  sim_->SetOpReply(90, file_reply("cfg.txt", 0xCBF43926u));
  ASSERT_EQ(ops().RequestFile(90, "cfg.txt", out).value, QOR_OK);
  EXPECT_EQ(std::string(LastRequest().long_string_arg().c_str()), "cfg.txt");
  EXPECT_EQ(out.size(), 9u);

  out = {1};
  sim_->SetOpReply(90, file_reply("cfg.txt", 0xCBF43927u));
  EXPECT_EQ(ops().RequestFile(90, "cfg.txt", out).value, QOR_FAULT);
  sim_->SetOpReply(90, file_reply("other.txt", 0xCBF43926u));
  EXPECT_EQ(ops().RequestFile(90, "cfg.txt", out).value, QOR_FAULT);
  EXPECT_EQ(out, (std::vector<unsigned char>{1}));

  sim_->SetOpReply(91, OpReply({}, {}));
  // The unsigned checksum is sent as a signed 32-bit int, so 0xFFFFFFFE arrives as -2.
  ASSERT_EQ(ops().SendFile(91, "up.bin", 0xFFFFFFFEu, {5, 6, 7}).value, QOR_OK);
  EXPECT_EQ(LastRequest().int_args(), (std::vector<int32_t>{-2}));
  EXPECT_EQ(LastRequest().raw_bytes_arg(), (std::vector<uint8_t>{5, 6, 7}));
}

TEST_F(Requests, DataKitRepliesDecodedOrRefusedWithOutputsUntouched)
{
  zelvar_wvk_msgs::msg::RPCReply plan;
  plan.success(true);
  // The eight strings decode to six texts, then a number ("0.5"), then a flag, with "2" giving
  // true.
  plan.string_container({"p1", "p2", "p3", "p4", "p5", "p6", "0.5", "2"});
  sim_->SetDataReply(3, plan);
  PlanInfo info;
  ASSERT_EQ(data().RequestPlanInfo(info).value, QOR_OK);
  EXPECT_EQ(info.text_1, "p1");
  EXPECT_EQ(info.text_6, "p6");
  EXPECT_EQ(info.number, 0.5);
  EXPECT_TRUE(info.flag);

  // Seven strings, and a non-numeric number slot, are both refused. info keeps "p1" from the good
  // reply.
  for (auto texts : std::vector<std::vector<std::string>>{{"a", "b", "c", "d", "e", "f", "1"},
                                                          {"a", "b", "c", "d", "e", "f", "x", "1"}}) {
    plan.string_container(texts);
    sim_->SetDataReply(3, plan);
    EXPECT_EQ(data().RequestPlanInfo(info).value, QOR_FAULT);
    EXPECT_EQ(info.text_1, "p1");
  }

  zelvar_wvk_msgs::msg::RPCReply states;
  states.success(true);
  states.string_container({"z=1", "a=2"});
  sim_->SetDataReply(2, states);
  std::vector<std::string> strings = {"stale"};
  ASSERT_EQ(data().RequestPtStates(strings).value, QOR_OK);
  EXPECT_EQ(strings, (std::vector<std::string>{"z=1", "a=2"}));

  // Without an override the robot answers with 0.5 first. Three floats are then refused, and first
  // keeps its -1 fill.
  std::array<double, 3> first{}, second{};
  ASSERT_EQ(data().RequestManipulability(first, second).value, QOR_OK);
  EXPECT_EQ(first[0], 0.5);
  zelvar_wvk_msgs::msg::RPCReply short_reply;
  short_reply.success(true);
  short_reply.float_container({0, 1, 2});
  sim_->SetDataReply(8, short_reply);
  first.fill(-1);
  EXPECT_EQ(data().RequestManipulability(first, second).value, QOR_FAULT);
  EXPECT_EQ(first[0], -1.0);
  // There are three plan-info calls (one good, two refused) and exactly one request each.
  EXPECT_EQ(sim_->log().CountData(3), 3u);
}

TEST_F(Requests, DataKitSendsOnceAndChecksSuccessAndId)
{
  LogCapture capture;
  std::vector<std::string> strings = {"kept"};

  // A reply marked as failed fails the call at once and is logged at debug level as a failed
  // procedure.
  sim_->SetDataFault(2, ReplyFault{ReplyMode::kFailure});
  EXPECT_EQ(data().RequestPtStates(strings).value, QOR_FAULT);
  EXPECT_EQ(capture.Count("Remote procedure failed", spdlog::level::debug), 1u);

  // A reply to another request is another caller's: ignored, the call waits for its own within its 2 s, and
  // fails as unanswered when only foreign replies come.
  ReplyFault foreign{ReplyMode::kForeignFirst, 1};
  foreign.wrong_id = 5;
  foreign.delay = 300ms;
  sim_->SetDataFault(2, foreign);
  std::vector<std::string> own = {"stale"};
  EXPECT_EQ(data().RequestPtStates(own).value, QOR_OK);
  EXPECT_TRUE(own.empty());
  // When every reply carries the wrong id, the call waits out its whole 2 s window. It is logged
  // as a timeout, not as a failed procedure.
  ReplyFault wrong{ReplyMode::kWrongId};
  wrong.wrong_id = 5;
  sim_->SetDataFault(2, wrong);
  capture.Clear();
  const auto wrong_start = Clock::now();
  EXPECT_EQ(data().RequestPtStates(strings).value, QOR_FAULT);
  EXPECT_GE(Seconds(Clock::now() - wrong_start), 1.95);
  EXPECT_EQ(capture.Count("Failed to send remote call or server reply timeout", spdlog::level::debug), 1u);
  EXPECT_EQ(capture.Count("Remote procedure failed"), 0u);

  // A reply payload that does not decode (a string count far beyond its bytes) is dropped: no reply.
  ReplyFault raw{ReplyMode::kRaw};
  raw.raw = {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x05, 0x00, 0x00, 0x00};
  sim_->SetDataFault(2, raw);
  const auto t0 = Clock::now();
  EXPECT_EQ(data().RequestPtStates(strings).value, QOR_FAULT);
  EXPECT_GE(Seconds(Clock::now() - t0), 1.95);
  EXPECT_EQ(capture.Count("Failed to send remote call or server reply timeout", spdlog::level::debug), 2u);
  // Four data-kit calls to procedure 2 were made in this test, so there are four requests in the
  // log.
  EXPECT_EQ(sim_->log().CountData(2), 4u);  // one request per call, never repeated
  EXPECT_EQ(strings, (std::vector<std::string>{"kept"}));

  sim_->ClearFaults();
  EXPECT_EQ(data().RequestPtStates(strings).value, QOR_OK);
}

// Delivered in-process, an empty reply payload reaches the type support, which refuses it; the reader takes it
// out all the same, so the next reply is not held behind it. (Over the network see test_sdk_empty_payload.)
TEST_F(Requests, EmptyReplyPayloadDoesNotHoldBackTheNextReply)
{
  // This output is captured by reference by the data-kit case below.
  std::vector<std::string> strings;
  const std::vector<std::pair<zelvar_sim::Endpoint, std::function<int()>>> cases = {
      {zelvar_sim::Endpoint::kOpReply, [] { return ops().GeneralCall(72, "", {}, {}, {}).value; }},
      {zelvar_sim::Endpoint::kDataReply, [&strings] { return data().RequestPtStates(strings).value; }},
  };
  for (const auto& [endpoint, call] : cases) {
    SCOPED_TRACE(sim_->TopicName(endpoint));
    // Two rounds check that a later empty payload, sent after the first was refused, is not held
    // back either.
    for (int round = 0; round < 2; ++round) {
      // The empty payload is sent on the reply endpoint before the call, so it sits ahead of that
      // call's own reply.
      ASSERT_TRUE(sim_->SendRaw(endpoint, {}));
      const auto t0 = Clock::now();
      EXPECT_EQ(call(), QOR_OK);
      // Not held back until a time-out (2.0 s) and a repeated attempt; the rest is room for a loaded machine.
      EXPECT_LT(Seconds(Clock::now() - t0), 1.5);
    }
  }
}

// These services are created without any client Init. Each call must return QOR_FAULT instead of
// crashing.
TEST(UnboundServices, FailInsteadOfCrashing)
{
  zelvar::jmk_impl::OperationsRPC ops;
  EXPECT_EQ(ops.GeneralCall(1, "", {}, {}, {}).value, QOR_FAULT);
  RobotInfo info;
  EXPECT_EQ(ops.RequestRobotInfo(info).value, QOR_FAULT);
  zelvar::jmk_impl::WVKDataRpc data;
  PlanInfo plan;
  EXPECT_EQ(data.RequestPlanInfo(plan).value, QOR_FAULT);
  zelvar::jmk_impl::MotionCommandsPub pub;
  EXPECT_EQ(pub.Publish().value, QOR_FAULT);
}

}  // namespace
