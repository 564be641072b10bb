// Request/reply client against a small replier written with raw Fast DDS: the time-out table, late and duplicate
// replies, a reply that arrives while the request is still being written, failed writes, the hand-over of replies
// while further replies arrive, and tear-down while replies keep coming.
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_rpc_client.hpp"
#include "middleware2/qos_profiles.hpp"
#include "zelvar_test/dds_test_types.hpp"
#include "zelvar_test/dds_wait.hpp"

namespace {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;
using eprosima::fastrtps::types::ReturnCode_t;
using jmk_msgs::msg::RPCReply;
using jmk_msgs::msg::RPCRequest;
using zelvar::middleware2::DefaultNode;
using zelvar::middleware2::FastDDSRpcClient;
using zelvar::middleware2::ReplyWaitMilliseconds;
using zelvar_test::WaitUntil;
using JmkClient = FastDDSRpcClient<jmk_msgs::msg::RPCRequestPubSubType, jmk_msgs::msg::RPCReplyPubSubType>;

const eprosima::fastrtps::Duration_t kAckTimeout(5, 0);

TEST(ReplyWait, MillisecondConversionHasNoWrapAround)
{
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    double seconds;
    std::optional<std::uint32_t> ms;
  };
  const std::vector<Case> cases = {
      {0.0005, 0U}, {0.000999, 0U}, {0.001, 1U}, {0.0019, 1U}, {2.0, 2000U}, {2.0009, 2000U},
      {std::nan(""), 0U}, {inf, std::nullopt},
      {4294967.295, kMax},
      {4294967.296, kMax},    // one past the 32-bit range: saturates instead of wrapping to 0
      {1e13, kMax},           // beyond the signed 64-bit millisecond range
      {1e300, kMax}, {std::numeric_limits<double>::max(), kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyWaitMilliseconds(c.seconds), c.ms) << c.seconds;
  }
}

// Answers requests on "rt/" + topic + "_request" with replies on "_reply". Each reply carries the request's
// procedure id and, in int_container, a running reply number.
class Replier : public dds::DataReaderListener
{
public:
  enum class Mode
  {
    kReply,
    kNoReply,
    kLate,
    kDuplicate,
    kHeld,  // the reply waits until ReleaseHeld
  };

  Replier(dds::DomainParticipant* participant, const std::string& topic) : participant_(participant)
  {
    request_type_.register_type(participant_);
    reply_type_.register_type(participant_);
    request_topic_ = participant_->create_topic("rt/" + topic + "_request", request_type_.get_type_name(),
                                                dds::TOPIC_QOS_DEFAULT);
    reply_topic_ =
        participant_->create_topic("rt/" + topic + "_reply", reply_type_.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    dds::DataWriterQos wqos = publisher_->get_default_datawriter_qos();
    zelvar::middleware2::ApplyDefaultProfile(wqos, 10);
    writer_ = publisher_->create_datawriter(reply_topic_, wqos);
    dds::DataReaderQos rqos = subscriber_->get_default_datareader_qos();
    zelvar::middleware2::ApplyDefaultProfile(rqos, 10);
    reader_ = subscriber_->create_datareader(request_topic_, rqos, this);
  }

  ~Replier() override
  {
    subscriber_->delete_datareader(reader_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    for (auto& t : late_) {
      t.join();
    }
    publisher_->delete_datawriter(writer_);
    participant_->delete_subscriber(subscriber_);
    participant_->delete_publisher(publisher_);
    participant_->delete_topic(request_topic_);
    participant_->delete_topic(reply_topic_);
  }

  void SetMode(Mode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    delay_ = delay;
  }

  int Requests() const { return requests_.load(); }
  bool WaitRequests(int n)
  {
    return WaitUntil([&] { return requests_.load() >= n; });
  }
  // Sends the replies held back so far.
  void ReleaseHeld()
  {
    std::vector<std::uint16_t> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (std::uint16_t id : held) {
      SendReply(id);
    }
  }
  int RepliesSent() const { return replies_sent_.load(); }

  // Both directions discovered, as far as the replier can see.
  bool WaitMatched()
  {
    return WaitUntil([&] {
      dds::PublicationMatchedStatus pub;
      dds::SubscriptionMatchedStatus sub;
      writer_->get_publication_matched_status(pub);
      reader_->get_subscription_matched_status(sub);
      return pub.current_count > 0 && sub.current_count > 0;
    });
  }

  // Every reply written so far has been received by the client's reader.
  bool WaitDelivered(int replies)
  {
    return WaitUntil([&] { return replies_sent_.load() >= replies; }) &&
           writer_->wait_for_acknowledgments(kAckTimeout) == ReturnCode_t::RETCODE_OK;
  }

  void on_data_available(dds::DataReader* reader) override
  {
    RPCRequest request;
    dds::SampleInfo info;
    while (reader->take_next_sample(&request, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) {
        continue;
      }
      ++requests_;
      Mode mode;
      std::chrono::milliseconds delay;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = mode_;
        delay = delay_;
      }
      const std::uint16_t id = request.procedure_id();
      switch (mode) {
        case Mode::kNoReply:
          break;
        case Mode::kReply:
          SendReply(id);
          break;
        case Mode::kDuplicate:
          SendReply(id);
          SendReply(id);
          break;
        case Mode::kHeld: {
          std::lock_guard<std::mutex> lock(mutex_);
          held_.push_back(id);
          break;
        }
        case Mode::kLate: {
          std::lock_guard<std::mutex> lock(mutex_);
          late_.emplace_back([this, id, delay] {
            std::this_thread::sleep_for(delay);
            SendReply(id);
          });
          break;
        }
      }
    }
  }

private:
  void SendReply(std::uint16_t id)
  {
    RPCReply reply;
    reply.procedure_id(id);
    reply.success(true);
    reply.int_container({next_reply_number_++});
    writer_->write(&reply);
    ++replies_sent_;
  }

  dds::DomainParticipant* participant_;
  dds::TypeSupport request_type_{new jmk_msgs::msg::RPCRequestPubSubType()};
  dds::TypeSupport reply_type_{new jmk_msgs::msg::RPCReplyPubSubType()};
  dds::Topic* request_topic_ = nullptr;
  dds::Topic* reply_topic_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::Subscriber* subscriber_ = nullptr;
  dds::DataWriter* writer_ = nullptr;
  dds::DataReader* reader_ = nullptr;
  std::mutex mutex_;
  Mode mode_ = Mode::kReply;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  std::vector<std::thread> late_;
  std::vector<std::uint16_t> held_;
  std::atomic<int> requests_{0};
  std::atomic<int> replies_sent_{0};
  std::atomic<std::int32_t> next_reply_number_{1};
};

RPCRequest Request(std::uint16_t id)
{
  RPCRequest request;
  request.procedure_id(id);
  return request;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class RpcClientTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    replier_ = std::make_unique<Replier>(server_node_.participant, "zelvar_jmk/RPC/Tavin4_000123");
    client_ = std::make_unique<JmkClient>(client_node_.participant, "zelvar_jmk/RPC/Tavin4_000123");
    ASSERT_TRUE(replier_->WaitMatched());
  }
  void TearDown() override
  {
    client_.reset();
    replier_.reset();
  }

  DefaultNode client_node_{"rpc_client_node", 0, 10, {}};
  DefaultNode server_node_{"rpc_server_node", 0, 10, {}};
  std::unique_ptr<Replier> replier_;
  std::unique_ptr<JmkClient> client_;
};

TEST_F(RpcClientTest, TimeoutBelowEpsilonThrowsAndSendsNothing)
{
  RPCReply reply;
  for (double timeout : {0.0, -0.0, -1.0, 1e-17, -std::numeric_limits<double>::infinity()}) {
    try {
      client_->SendRequestAndGetReply(Request(1), reply, timeout);
      ADD_FAILURE() << "no exception for " << timeout;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "timeout_sec must be greater than 0") << timeout;
    }
  }
  // The next call goes through, and it is the only request the replier ever saw.
  ASSERT_TRUE(client_->SendRequestAndGetReply(Request(2), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 2U);
  EXPECT_EQ(replier_->Requests(), 1);
}

TEST_F(RpcClientTest, NormalReplyIsCopiedOut)
{
  RPCReply reply;
  for (std::uint16_t id : {7, 8, 9}) {
    ASSERT_TRUE(client_->SendRequestAndGetReply(Request(id), reply, 2.0)) << id;
    EXPECT_EQ(reply.procedure_id(), id);
    EXPECT_TRUE(reply.success());
  }
  // Huge and infinite time-outs wait for the reply instead of wrapping around to "no wait".
  for (double timeout : {4294967.296, 1e300, std::numeric_limits<double>::infinity()}) {
    ASSERT_TRUE(client_->SendRequestAndGetReply(Request(10), reply, timeout)) << timeout;
    EXPECT_EQ(reply.procedure_id(), 10U);
  }
}

TEST_F(RpcClientTest, SubMillisecondAndNanTimeoutsWriteButDoNotWait)
{
  replier_->SetMode(Replier::Mode::kNoReply);
  RPCReply reply;
  int written = 0;
  for (double timeout : {0.0005, std::nan("")}) {
    const auto start = Clock::now();
    EXPECT_FALSE(client_->SendRequestAndGetReply(Request(3), reply, timeout)) << timeout;
    EXPECT_LT(Ms(Clock::now() - start), 1000.0) << timeout;
    ++written;
    // The request left the writer's history with its attempt: it reached the replier only if it was sent at once.
    EXPECT_LE(replier_->Requests(), written);
  }
}

TEST_F(RpcClientTest, NoReplyTimesOutAfterTheFullWait)
{
  replier_->SetMode(Replier::Mode::kNoReply);
  RPCReply reply;
  reply.procedure_id(4242);
  const auto start = Clock::now();
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(4), reply, 0.2));
  EXPECT_GE(Ms(Clock::now() - start), 200.0);
  EXPECT_EQ(reply.procedure_id(), 4242U) << "reply changed on time-out";
}

TEST_F(RpcClientTest, LateReplyWhileIdleIsIgnoredByTheNextCall)
{
  replier_->SetMode(Replier::Mode::kLate, std::chrono::milliseconds(500));
  RPCReply reply;
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(5), reply, 0.25));
  ASSERT_TRUE(replier_->WaitDelivered(1));  // the late reply reached the client while no call waited
  replier_->SetMode(Replier::Mode::kNoReply);
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(6), reply, 0.2));
}

TEST_F(RpcClientTest, LateReplyCompletesTheCallThatIsWaiting)
{
  // The reply to the first request is held back until the second call waits for certain (the client waits from
  // before it writes, so a request that reached the replier has a call waiting behind it).
  replier_->SetMode(Replier::Mode::kHeld);
  RPCReply reply;
  // Long enough for the request to be sent before its attempt ends and takes it out of the writer's history.
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(11), reply, 0.25));
  ASSERT_TRUE(replier_->WaitRequests(1));
  replier_->SetMode(Replier::Mode::kNoReply);
  RPCReply second_reply;
  bool second_replied = false;
  std::thread second([&] { second_replied = client_->SendRequestAndGetReply(Request(12), second_reply, 10.0); });
  const bool second_sent = replier_->WaitRequests(2);
  replier_->ReleaseHeld();
  second.join();
  ASSERT_TRUE(second_sent);
  ASSERT_TRUE(second_replied);
  EXPECT_EQ(second_reply.procedure_id(), 11U)
      << "replies carry no request identity: the earlier one completes the call";
}

// A caller that knows which reply another caller consumed last (the machine-wide call lock hands it on) ignores
// that reply and every earlier one of the same writer, should they reach its reader only now.
TEST_F(RpcClientTest, RepliesUpToAConsumedOneAreIgnored)
{
  RPCReply reply;
  zelvar::middleware2::ReplyOrigin first;
  ASSERT_TRUE(client_->SendRequestAndGetReply(Request(31), reply, 10.0, nullptr, nullptr, &first));
  ASSERT_TRUE(first.valid());
  replier_->SetMode(Replier::Mode::kHeld);
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(32), reply, 0.25));
  ASSERT_TRUE(replier_->WaitRequests(2));
  // The held reply to 32 is the writer's next sample: name it as consumed by someone else.
  zelvar::middleware2::ReplyOrigin consumed = first;
  consumed.sequence = first.sequence + 1;
  RPCReply third_reply;
  zelvar::middleware2::ReplyOrigin third;
  bool third_replied = false;
  std::thread caller([&] {
    third_replied = client_->SendRequestAndGetReply(Request(33), third_reply, 10.0, nullptr, &consumed, &third);
  });
  const bool third_sent = replier_->WaitRequests(3);
  replier_->ReleaseHeld();  // 32's reply, then 33's
  caller.join();
  ASSERT_TRUE(third_sent);
  ASSERT_TRUE(third_replied);
  EXPECT_EQ(third_reply.procedure_id(), 33U);
  EXPECT_EQ(third.writer, first.writer);
  EXPECT_EQ(third.sequence, first.sequence + 2);
}

// With a match, a reply meant for another caller (another client on the same topics) is ignored: the call goes on
// waiting for its own reply, within its own time-out.
TEST_F(RpcClientTest, MatchIgnoresAnotherCallersReplyAndWaitsForItsOwn)
{
  const JmkClient::ReplyMatch same_procedure = [](const RPCRequest& request, const RPCReply& reply) {
    return reply.procedure_id() == request.procedure_id();
  };
  replier_->SetMode(Replier::Mode::kLate, std::chrono::milliseconds(600));
  RPCReply reply;
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(21), reply, 0.25));  // answered 600 ms after it reached
  replier_->SetMode(Replier::Mode::kLate, std::chrono::milliseconds(1200));
  auto start = Clock::now();
  ASSERT_TRUE(client_->SendRequestAndGetReply(Request(22), reply, 10.0, same_procedure));
  EXPECT_EQ(reply.procedure_id(), 22U) << "completed by the reply to request 21";
  EXPECT_GE(Ms(Clock::now() - start), 1100.0);
  ASSERT_TRUE(replier_->WaitDelivered(2));

  // Only a foreign reply arrives: the call times out after its full wait and leaves the output alone.
  replier_->SetMode(Replier::Mode::kLate, std::chrono::milliseconds(500));
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(23), reply, 0.25));
  replier_->SetMode(Replier::Mode::kNoReply);
  start = Clock::now();
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(24), reply, 0.6, same_procedure));
  EXPECT_GE(Ms(Clock::now() - start), 600.0);
  EXPECT_EQ(replier_->RepliesSent(), 3);
  EXPECT_EQ(reply.procedure_id(), 22U);
}

TEST_F(RpcClientTest, DuplicateReplyCompletesOnceAndDoesNotLeak)
{
  replier_->SetMode(Replier::Mode::kDuplicate);
  RPCReply reply;
  ASSERT_TRUE(client_->SendRequestAndGetReply(Request(13), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 13U);
  EXPECT_EQ(reply.int_container(), std::vector<std::int32_t>({1})) << "the first reply completes the call";
  ASSERT_TRUE(replier_->WaitDelivered(2));
  replier_->SetMode(Replier::Mode::kNoReply);
  EXPECT_FALSE(client_->SendRequestAndGetReply(Request(14), reply, 0.2));
}

// Replies handed over while further replies are being decoded: each returned reply must be whole.
TEST_F(RpcClientTest, RepliesAreHandedOverWhole)
{
  replier_->SetMode(Replier::Mode::kDuplicate);
  RPCReply reply;
  for (std::uint16_t id = 100; id < 160; ++id) {
    ASSERT_TRUE(client_->SendRequestAndGetReply(Request(id), reply, 2.0)) << id;
    // A reply of an earlier request may complete this call (duplicates), but never a mix of two replies.
    ASSERT_EQ(reply.int_container().size(), 1U);
    ASSERT_LE(reply.procedure_id(), id);
  }
}

// Counter requests let a test act inside DataWriter::write and make a write fail.
class CounterRpcTest : public ::testing::Test
{
protected:
  using CounterClient = FastDDSRpcClient<zelvar_test::CounterPubSubType, zelvar_test::CounterPubSubType>;

  void SetUp() override
  {
    reply_type_.register_type(server_node_.participant);
    topic_ = server_node_.participant->create_topic("rt/counter_rpc_reply", reply_type_.get_type_name(),
                                                     dds::TOPIC_QOS_DEFAULT);
    publisher_ = server_node_.participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    zelvar::middleware2::ApplyDefaultProfile(qos, 10);
    reply_writer_ = publisher_->create_datawriter(topic_, qos);
    client_ = std::make_unique<CounterClient>(client_node_.participant, "counter_rpc");
    ASSERT_TRUE(WaitUntil([&] {
      dds::PublicationMatchedStatus status;
      reply_writer_->get_publication_matched_status(status);
      return status.current_count > 0;
    }));
  }
  void TearDown() override
  {
    zelvar_test::CounterSerializeHook() = nullptr;
    client_.reset();
    publisher_->delete_datawriter(reply_writer_);
    server_node_.participant->delete_publisher(publisher_);
    server_node_.participant->delete_topic(topic_);
  }

  // Writes a reply and returns once the client's reader has acknowledged it.
  bool DeliverReply(std::uint32_t value)
  {
    zelvar_test::Counter reply;
    reply.value = value;
    return reply_writer_->write(&reply) &&
           reply_writer_->wait_for_acknowledgments(kAckTimeout) == ReturnCode_t::RETCODE_OK;
  }

  DefaultNode client_node_{"counter_client_node", 0, 10, {}};
  DefaultNode server_node_{"counter_server_node", 0, 10, {}};
  dds::TypeSupport reply_type_{new zelvar_test::CounterPubSubType()};
  dds::Topic* topic_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::DataWriter* reply_writer_ = nullptr;
  std::unique_ptr<CounterClient> client_;
};

// The reply arrives before write() has returned: the call is already armed and must take it.
TEST_F(CounterRpcTest, ReplyArrivingDuringTheWriteIsNotLost)
{
  bool delivered = false;
  zelvar_test::CounterSerializeHook() = [&] {
    if (!delivered) {
      delivered = true;
      EXPECT_TRUE(DeliverReply(99));
    }
  };
  zelvar_test::Counter request;
  zelvar_test::Counter reply;
  EXPECT_TRUE(client_->SendRequestAndGetReply(request, reply, 1.0));
  EXPECT_TRUE(delivered);
  EXPECT_EQ(reply.value, 99U);
}

TEST_F(CounterRpcTest, FailedWriteReturnsFalseAtOnceAndArmsNothing)
{
  zelvar_test::Counter request;
  request.fail_serialize = true;
  zelvar_test::Counter reply;
  const auto start = Clock::now();
  EXPECT_FALSE(client_->SendRequestAndGetReply(request, reply, 30.0));
  EXPECT_LT(Ms(Clock::now() - start), 10000.0) << "waited after a failed write";
  // A reply arriving now finds no waiting call and completes nothing later.
  ASSERT_TRUE(DeliverReply(5));
  request.fail_serialize = false;
  EXPECT_FALSE(client_->SendRequestAndGetReply(request, reply, 0.2));
}

// What an ended holder of a procedure's lock left owed (its request under way when it ended, a reply owed to an
// attempt that timed out, or one a silent robot owes) is written off as the replies a call of this client left owed
// are: a reply of a robot that has not been heard since it was handed over only once the robot is heard again and
// the write-off time has passed since; of a robot heard meanwhile, at its write-off time (or a moment after it was
// handed over, should that time have passed already).
class HandedOverDebt : public zelvar::middleware2::KeptForCall
{
public:
  explicit HandedOverDebt(zelvar::middleware2::OwedSummary owed) : owed_(owed) {}
  void LetGo(const zelvar::middleware2::ReplyOrigin&) override {}
  zelvar::middleware2::OwedSummary HandedOver() const override { return owed_; }

private:
  zelvar::middleware2::OwedSummary owed_;
};

TEST_F(RpcClientTest, DebtHandedOverByAnEndedHolderWaitsForASilentRobot)
{
  using namespace std::chrono_literals;
  constexpr std::chrono::milliseconds kOwedFor{400};
  struct Case
  {
    const char* what;
    std::chrono::milliseconds due;  // the write-off time left in the record, from the hand-over
    bool silent;                    // counted as a silent robot's by the holder
    bool heard;                     // the robot is heard right after the hand-over
  };
  const Case cases[] = {
      {"request under way at the end, robot silent", 300ms, false, false},
      {"request under way at the end, robot heard", 300ms, false, true},
      {"write-off time passed, robot silent", -1000ms, false, false},
      {"write-off time passed, robot heard", -1000ms, false, true},
      {"silent robot's debt, robot silent", 300ms, true, false},
      {"silent robot's debt, robot heard", 300ms, true, true},
  };
  // Shared with the client, whose thread that writes debts off may look at it until the client goes.
  const auto activity = std::make_shared<std::atomic<std::uint64_t>>(1);
  client_->SetReplyKey([](const RPCReply& reply) { return static_cast<std::uint32_t>(reply.procedure_id()); });
  client_->SetRobotActivity([activity] { return activity->load(); });
  std::uint32_t key = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++key;
    zelvar::middleware2::OwedSummary owed;
    owed.count = 1;
    owed.silent = c.silent ? 1 : 0;
    const auto handed = Clock::now();
    owed.until = handed + c.due;
    {
      JmkClient::CallTurn turn(*client_, key, kOwedFor, handed + 1s);
      ASSERT_TRUE(turn.ready());
      turn.Keep(std::make_shared<HandedOverDebt>(owed));
    }
    if (c.heard) {
      ++*activity;
      // Not before its write-off time; a silent robot's debt the write-off time after the robot was heard.
      EXPECT_TRUE(WaitUntil([&] { return client_->Owed(key) == 0; }));
      EXPECT_GE(Ms(Clock::now() - handed), c.silent ? 400.0 : std::max(0.0, 1.0 * c.due.count()));
      continue;
    }
    std::this_thread::sleep_until(handed + 1200ms);
    EXPECT_EQ(client_->Owed(key), 1U) << "written off while the robot was silent";
    const auto heard = Clock::now();
    ++*activity;
    EXPECT_EQ(client_->Owed(key), 1U) << "written off as soon as the robot was heard";
    EXPECT_TRUE(WaitUntil([&] { return client_->Owed(key) == 0; }));
    EXPECT_GE(Ms(Clock::now() - heard), 400.0);
  }
}

// Destroying the client while replies keep arriving must not let the reception thread write into freed memory.
TEST(RpcClientTeardown, DestroyWhileRepliesArrive)
{
  DefaultNode client_node("teardown_client", 0, 10, {});
  DefaultNode server_node("teardown_server", 0, 10, {});
  dds::TypeSupport reply_type(new jmk_msgs::msg::RPCReplyPubSubType());
  reply_type.register_type(server_node.participant);
  auto* topic = server_node.participant->create_topic("rt/teardown_reply", reply_type.get_type_name(),
                                                      dds::TOPIC_QOS_DEFAULT);
  auto* publisher = server_node.participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
  zelvar::middleware2::ApplyDefaultProfile(qos, 10);
  auto* writer = publisher->create_datawriter(topic, qos);

  std::atomic<bool> stop{false};
  std::thread flood([&] {
    RPCReply reply;
    reply.raw_bytes_container(std::vector<std::uint8_t>(4096, 0x5A));
    reply.string_container({"reply", std::string(200, 'r')});
    while (!stop.load()) {
      writer->write(&reply);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 0; round < 5; ++round) {
    auto client = std::make_unique<JmkClient>(client_node.participant, "teardown");
    ASSERT_TRUE(WaitUntil([&] {
      dds::PublicationMatchedStatus status;
      writer->get_publication_matched_status(status);
      return status.current_count > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.reset();
  }
  stop = true;
  flood.join();
  publisher->delete_datawriter(writer);
  server_node.participant->delete_publisher(publisher);
  server_node.participant->delete_topic(topic);
}

}  // namespace
