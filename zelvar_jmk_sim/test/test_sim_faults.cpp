// The simulated robot's fault knobs on replies and its events, as a raw Fast DDS client sees them.
#include <gtest/gtest.h>

#include <optional>

#include "raw_peer.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace std::chrono_literals;
using zelvar_sim::Endpoint;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;
using OpRequest = jmk_msgs::msg::RPCRequest;
using OpReply = jmk_msgs::msg::RPCReply;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Each test builds its own robot here, and gtest makes a new fixture per test, so faults, the
    // robot's log and the peer's stores never carry over from one test to the next.
    sim_ = std::make_unique<zelvar_sim::SimRobot>();
    op_writer_ = peer_.Write<jmk_msgs::msg::RPCRequestPubSubType>(sim_->TopicName(Endpoint::kOpRequest), false);
    replies_ = peer_.Read<jmk_msgs::msg::RPCReplyPubSubType>(sim_->TopicName(Endpoint::kOpReply), false);
    data_writer_ =
        peer_.Write<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(sim_->TopicName(Endpoint::kDataRequest), false);
    data_replies_ =
        peer_.Read<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(sim_->TopicName(Endpoint::kDataReply), false);
    // Both sides of each pair: a first request or reply sent before its reader knows the writer waits for a
    // heartbeat (seconds) before it arrives.
    ASSERT_TRUE(peer_.WaitRequestPairsMatched(*sim_, {op_writer_, data_writer_}, 10s));
  }

  // Only the procedure id is set; every other request field keeps its default. A failed
  // ASSERT_TRUE inside this void helper ends only Send, so the calling test goes on.
  void Send(uint16_t id)
  {
    OpRequest request;
    request.procedure_id(id);
    ASSERT_TRUE(op_writer_->write(&request));
  }

  // Replies that arrive within the wait, after sending one request.
  std::vector<OpReply> Exchange(uint16_t id, std::size_t expect, std::chrono::milliseconds wait = 2s)
  {
    // Replies are counted from what the store held before sending, so replies left over from
    // earlier exchanges are skipped: with 3 stored and expect 1, it waits for 4 and returns the
    // entries from index 3 onwards.
    const std::size_t before = replies_->Count();
    Send(id);
    // The result of the wait is ignored. If a reply is missing, the returned vector is just
    // shorter, and that is how callers check for no reply: they ask for 1 and get an empty vector.
    replies_->WaitCount(before + expect, wait);
    std::this_thread::sleep_for(100ms);  // anything beyond what was expected shows up as well
    std::vector<OpReply> out;
    const auto entries = replies_->Entries();
    for (std::size_t i = before; i < entries.size(); ++i) {
      out.push_back(entries[i].sample);
    }
    return out;
  }

  zelvar_sim_test::RawPeer peer_;
  std::unique_ptr<zelvar_sim::SimRobot> sim_;
  eprosima::fastdds::dds::DataWriter* op_writer_ = nullptr;
  eprosima::fastdds::dds::DataWriter* data_writer_ = nullptr;
  std::shared_ptr<zelvar_sim_test::SampleStore<OpReply>> replies_;
  std::shared_ptr<zelvar_sim_test::SampleStore<zelvar_wvk_msgs::msg::RPCReply>> data_replies_;
};

TEST_F(Faults, DefaultLateReplyFallsBeyondTheClientsTwoSecondTimeout)
{
  // A late fault left at its default delay must reach the client only after it has given up
  // waiting.
  EXPECT_GT(ReplyFault{}.delay, 2000ms);
  EXPECT_EQ(ReplyFault{}.mode, ReplyMode::kNormal);
}

TEST_F(Faults, ReplyModesShapeWhatLeaves)
{
  struct Case {
    const char* name;
    ReplyFault fault;
    std::size_t replies;
    bool success;
    uint32_t id;
  };
  // The table below shows that the default wrong id turns a request for 3 into a reply for 4. The
  // second fault sets an id of 70000, which does not fit in 16 bits, and the reply's procedure id
  // must still carry it in full.
  ReplyFault wrong_default{ReplyMode::kWrongId};
  ReplyFault wrong_wide{ReplyMode::kWrongId};
  wrong_wide.wrong_id = 70000;
  ReplyFault duplicate{ReplyMode::kDuplicate};
  duplicate.copies = 3;
  // Each row gives the fault set on procedure 3, the number of replies that must leave, and the
  // success flag and procedure id that each of those replies must carry. A refusal is still one
  // reply, with success false, and three duplicates are three identical replies.
  const Case cases[] = {
      {"no reply", ReplyFault{ReplyMode::kNoReply}, 0, false, 0},
      {"failure", ReplyFault{ReplyMode::kFailure}, 1, false, 3},
      {"wrong id", wrong_default, 1, true, 4},
      {"wrong wide id", wrong_wide, 1, true, 70000},
      {"duplicate", duplicate, 3, true, 3},
      {"normal", ReplyFault{}, 1, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is replaced and the robot's log is cleared for each row, so CountOp and Replies
    // count that row alone. The peer's store is not cleared; Exchange skips what it already held.
    sim_->SetOpFault(3, c.fault);
    sim_->log().Clear();
    // A no-reply row still waits for one reply, but only for 500 ms, and the size check then
    // requires zero replies.
    const auto got = Exchange(3, std::max<std::size_t>(c.replies, 1), c.replies == 0 ? 500ms : 2s);
    ASSERT_EQ(got.size(), c.replies);
    for (const auto& reply : got) {
      EXPECT_EQ(reply.success(), c.success);
      EXPECT_EQ(reply.procedure_id(), c.id);
    }
    // The request is logged whatever happens to its reply; the log of replies matches the wire.
    EXPECT_EQ(sim_->log().CountOp(3), 1u);
    EXPECT_EQ(sim_->log().Replies().size(), c.replies);
  }
}

TEST_F(Faults, FailureAndNoReplyDoNotRunTheHandler)
{
  // Procedure 7 with int argument 5 sets ctrl_mode to 5 only once it is finally served. Under the
  // refusal and the no-reply fault ctrl_mode stays at 1, which shows that the handler was skipped.
  sim_->SetOpFault(7, ReplyFault{ReplyMode::kFailure});
  OpRequest request;
  request.procedure_id(7);
  request.int_args() = {5};
  ASSERT_TRUE(op_writer_->write(&request));
  ASSERT_TRUE(replies_->WaitCount(1, 2s));
  EXPECT_EQ(sim_->Model().rt.system_status().ctrl_mode(), 1);
  sim_->SetOpFault(7, ReplyFault{ReplyMode::kNoReply});
  ASSERT_TRUE(op_writer_->write(&request));
  // With no reply to wait for, the log's second request marks the arrival, and the 200 ms sleep
  // gives a handler time to run before the check.
  ASSERT_TRUE(sim_->log().WaitForOpRequests(2, 2s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_->Model().rt.system_status().ctrl_mode(), 1);
  sim_->ClearFaults();
  ASSERT_TRUE(op_writer_->write(&request));
  // The count is 2, not 3, because the no-reply request added nothing.
  ASSERT_TRUE(replies_->WaitCount(2, 2s));
  EXPECT_EQ(sim_->Model().rt.system_status().ctrl_mode(), 5);
}

TEST_F(Faults, LateReplyLeavesAfterItsDelayWithoutHoldingUpOthers)
{
  ReplyFault late{ReplyMode::kLate};
  // A count of 1 makes only this one request to 3 late.
  late.delay = 1500ms;
  late.count = 1;
  sim_->SetOpFault(3, late);
  const auto sent = std::chrono::steady_clock::now();
  Send(3);
  // Procedure 6 is sent after 3 and must be answered first, so the late reply cannot be blocking
  // the robot's serving of other requests.
  Send(6);
  ASSERT_TRUE(replies_->WaitCount(2, 4s));
  const auto entries = replies_->Entries();
  EXPECT_EQ(entries[0].sample.procedure_id(), 6u);  // answered first though asked second
  EXPECT_EQ(entries[1].sample.procedure_id(), 3u);
  EXPECT_TRUE(entries[1].sample.success());
  EXPECT_GE(entries[1].time - sent, 1450ms);
  // Not held until the late one leaves; a loaded machine has half of the delay for the other's way there and back.
  EXPECT_LT(entries[0].time - sent, 750ms);
}

TEST_F(Faults, CountedFaultsApplyToThatManyRequests)
{
  ReplyFault silent{ReplyMode::kNoReply};
  // With a count of 2, the first two requests to 3 get no reply and the third is answered
  // normally, while the log records all three.
  silent.count = 2;
  sim_->SetOpFault(3, silent);
  EXPECT_TRUE(Exchange(3, 1, 400ms).empty());
  EXPECT_TRUE(Exchange(3, 1, 400ms).empty());
  EXPECT_EQ(Exchange(3, 1).size(), 1u);
  EXPECT_EQ(sim_->log().CountOp(3), 3u);
}

TEST_F(Faults, FaultForOneProcedureTakesPrecedenceOverAny)
{
  // The kAny fault covers procedures that have no entry of their own: 6 has none and is refused,
  // while the normal entry for 3 wins over it.
  sim_->SetOpFault(zelvar_sim::kAny, ReplyFault{ReplyMode::kFailure});
  sim_->SetOpFault(3, ReplyFault{});  // normal for this one
  auto got = Exchange(6, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].success());
  got = Exchange(3, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].success());
}

TEST_F(Faults, RawReplyPayloadsLeaveByteForByte)
{
  // procedure 3, success true, strings {"v1.9.1"}, other containers empty, default tool.
  std::vector<uint8_t> raw{0x00, 0x01, 0x00, 0x00, 0x03, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0x01, 0, 0, 0, 0x07, 0, 0, 0, 'v', '1', '.', '9', '.', '1', 0, 0, 0, 0, 0, 0,
                           0x01, 0, 0, 0, 0x00, 0, 0, 0};
  raw.resize(raw.size() + 68, 0);  // the tool's 17 floats
  ReplyFault fault{ReplyMode::kRaw};
  fault.raw = raw;
  sim_->SetOpFault(3, fault);
  auto got = Exchange(3, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].success());
  EXPECT_EQ(got[0].string_container(), std::vector<std::string>{"v1.9.1"});

  // Cut inside the string list: the client's type support refuses it.
  fault.raw.resize(30);
  sim_->SetOpFault(3, fault);
  sim_->log().Clear();
  EXPECT_TRUE(Exchange(3, 1, 500ms).empty());
  const auto sent = sim_->log().Replies();
  ASSERT_EQ(sent.size(), 1u);
  // The robot logs the short payload as raw and as written, so the missing reply at the peer comes
  // from the receiving side.
  EXPECT_TRUE(sent[0].raw);
  EXPECT_TRUE(sent[0].written);
}

TEST_F(Faults, DataKitRepliesTakeFaultsToo)
{
  // Data-kit faults are kept apart from operations faults. Here the wrong-id fault makes the reply
  // to request 3 come back as 4.
  sim_->SetDataFault(3, ReplyFault{ReplyMode::kWrongId});
  zelvar_wvk_msgs::msg::RPCRequest request;
  request.request_id(3);
  ASSERT_TRUE(data_writer_->write(&request));
  ASSERT_TRUE(data_replies_->WaitCount(1, 2s));
  EXPECT_EQ(data_replies_->Entries()[0].sample.request_id(), 4);
  EXPECT_TRUE(data_replies_->Entries()[0].sample.success());

  // A kAny fault does not override the entry for 3, so request 3 still gets its wrong-id reply.
  // Request 8 has no entry of its own: it is logged as the third data request, but no third reply
  // comes within 400 ms.
  sim_->SetDataFault(zelvar_sim::kAny, ReplyFault{ReplyMode::kNoReply});
  ASSERT_TRUE(data_writer_->write(&request));  // the fault for 3 still holds
  ASSERT_TRUE(data_replies_->WaitCount(2, 2s));
  request.request_id(8);
  ASSERT_TRUE(data_writer_->write(&request));
  ASSERT_TRUE(sim_->log().WaitForDataRequests(3, 2s));
  EXPECT_FALSE(data_replies_->WaitCount(3, 400ms));
}

TEST_F(Faults, EventsOfEveryLevelArriveInOrderAndWhole)
{
  auto events = peer_.Read<zelvar_wvk_msgs::msg::EventLogPubSubType>(sim_->TopicName(Endpoint::kEventLog), false);
  ASSERT_TRUE(sim_->WaitMatched(Endpoint::kEventLog, 1, 10s));
  ASSERT_TRUE(peer_.WaitReadersMatched(10s));  // the first event is not left for the writer's heartbeat
  // Levels 0 to 5 go out with ids 100 to 105. The check below reads them by position, so the store
  // must keep them in the order they were published.
  for (uint16_t level = 0; level <= 5; ++level) {
    ASSERT_TRUE(sim_->PublishEvent(level, 100 + level, "description " + std::to_string(level), "consequences",
                                   "causes", "actions"));
  }
  ASSERT_TRUE(events->WaitCount(6, 3s));
  const auto got = events->Entries();
  ASSERT_EQ(got.size(), 6u);
  for (uint16_t level = 0; level <= 5; ++level) {
    const auto& e = got[level].sample;
    EXPECT_EQ(e.level(), level);
    EXPECT_EQ(e.id(), 100 + level);
    EXPECT_EQ(e.description(), "description " + std::to_string(level));
    EXPECT_EQ(e.consequences(), "consequences");
    EXPECT_EQ(e.probable_causes(), "causes");
    EXPECT_EQ(e.recommended_actions(), "actions");
  }
}

}  // namespace
