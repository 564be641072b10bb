// What a remote call leaves behind when it ends, against the simulated robot: a request never reaches the robot after
// its call has ended (here after a loss of the network: the loopback interface of the test's private network taken
// down and up again), a reply that comes after its attempt timed out is never taken by a later call of the same
// procedure, whatever program makes it and whether or not the program that owes it has ended, a reply that names
// another tool is not taken for this one, a call that waits in vain for another program's call of the same procedure
// says so, and one that waits for a call that got no reply names the robot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call_lock.hpp"
#include "fault_e2e.hpp"
#include "jmk_client.hpp"
#include "jmk_topics.hpp"
#include "reader_process.hpp"
#include "zelvar/jmk/tool.hpp"
#include "zelvar/jmk/work_coord.hpp"
#include "zelvar_sim/sim_robot.hpp"

extern char** environ;

namespace {

using namespace zelvar_e2e;
using zelvar::jmk_impl::JMKClient;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

const std::string kSerial = "Tavin4-000123";
const std::string kSuffix = "Tavin4_000123";
constexpr uint16_t kProcDigitalOutputs = 8;
constexpr uint16_t kProcNamedTool = 35;
constexpr uint16_t kProcWorkCoordPose = 53;

class AfterTheCall : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.intra_process = false;
    sim_ = new zelvar_sim::SimRobot(config);
    sim_->Modify([](zelvar_sim::RobotModel& m) {
      m.work_coords["CoordA"] = {0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
      m.work_coords["CoordB"] = {0.2f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
      for (const auto& [name, mass] : {std::pair<std::string, float>{"ToolA", 1.5f}, {"ToolB", 2.5f}}) {
        jmk_msgs::msg::ToolParams tool;
        tool.name(name);
        tool.mass(mass);
        m.tools[name] = tool;
      }
    });
    client_ = new JMKClient({}, false);
    client_->Init(kSerial, true);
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
    sim_->log().Clear();
  }
  void TearDown() override
  {
    LoopbackUp();
    sim_->ClearFaults();
    sim_->ResetHandlers();
  }

  // One call of the robot's version query that gets its reply, tried until `limit`: once it has its reply, every
  // request written before it has reached the robot or never will (a reliable reader takes one writer's samples in
  // order, and a sample left out is given up only when the writer says it is gone).
  static bool AnswersAgain(std::chrono::seconds limit)
  {
    return WaitUntil(
        [] {
          std::string version;
          return client_->operations_rpc.RequestServerVersion(version).value == QOR_OK;
        },
        limit);
  }

  // Whether a work coordinate's pose is read right again, tried until `limit`.
  static bool WorkCoordsAnswerAgain(std::chrono::seconds limit)
  {
    return WaitUntil(
        [] {
          std::array<double, 7> pose{};
          return client_->operations_rpc.RequestWorkCoordPose("CoordA", pose).value == QOR_OK &&
                 std::abs(pose[0] - 0.1) < 1e-6;
        },
        limit);
  }

  static zelvar_sim::SimRobot* sim_;
  static JMKClient* client_;
};

zelvar_sim::SimRobot* AfterTheCall::sim_ = nullptr;
JMKClient* AfterTheCall::client_ = nullptr;

TEST_F(AfterTheCall, RequestOfAFailedCallNeverReachesTheRobotWhenTheNetworkComesBack)
{
  std::vector<int> outputs(18, -1);
  outputs[5] = 1;
  LoopbackDown();
  const auto t0 = Clock::now();
  EXPECT_EQ(client_->operations_rpc.GeneralCall(kProcDigitalOutputs, "", outputs, {}, {}).value, QOR_FAULT);
  Note("failed", Seconds(Clock::now() - t0));
  LoopbackUp();
  ASSERT_TRUE(AnswersAgain(40s));
  EXPECT_EQ(sim_->log().CountOp(kProcDigitalOutputs), 0u) << "the robot carried out a request whose call had failed";
  EXPECT_EQ(sim_->Model().digital_outputs[5], 0);
}

// Every reply of the procedure is held back 2.5 s (beyond the 2 s time-out) for three requests: the first call is
// answered by the late reply to its first attempt, and the late reply to its second attempt comes while the next
// call, for another name, waits. Work coordinates: the reply carries only the pose. Tool parameters: the reply
// carries the tool's name.
TEST_F(AfterTheCall, LateReplyToAnEarlierCallIsNotTakenByTheNext)
{
  struct Case
  {
    const char* what;
    uint16_t procedure;
    // Asks for the named thing; returns a number that tells the answers apart, or -1 on failure.
    double (*ask)(const std::string& name);
    std::string first;
    std::string second;
    double first_value;
    double second_value;
  };
  const Case cases[] = {
      {"work coordinate pose", kProcWorkCoordPose,
       [](const std::string& name) {
         std::array<double, 7> pose{};
         return client_->operations_rpc.RequestWorkCoordPose(name, pose).value == QOR_OK ? pose[0] : -1.0;
       },
       "CoordA", "CoordB", 0.1, 0.2},
      {"tool parameters", kProcNamedTool,
       [](const std::string& name) {
         std::string reply_name;
         zelvar::jmk::ToolParams params;
         return client_->operations_rpc.RequestToolParams(name, reply_name, params).value == QOR_OK ? params.mass
                                                                                                     : -1.0;
       },
       "ToolA", "ToolB", 1.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyFault late{ReplyMode::kLate, 3};
    late.delay = 2500ms;
    sim_->SetOpFault(c.procedure, late);
    EXPECT_NEAR(c.ask(c.first), c.first_value, 1e-6);
    EXPECT_NEAR(c.ask(c.second), c.second_value, 1e-6) << "took the earlier call's late reply";
    // Every late reply has come; the calls that follow get their own answers at once.
    ASSERT_TRUE(sim_->log().WaitForReplies(sim_->log().OpRequests().size(), 10s));
    sim_->ClearFaults();
    EXPECT_TRUE(WaitUntil([&] { return client_->operations_rpc.OwedReplies(c.procedure) == 0; }, 8s));
    const auto t0 = Clock::now();
    EXPECT_NEAR(c.ask(c.first), c.first_value, 1e-6);
    EXPECT_NEAR(c.ask(c.second), c.second_value, 1e-6);
    EXPECT_LT(Seconds(Clock::now() - t0), 1.5);
  }
}

// Replies held back 2 to 3 s now and then (the next request after each 400 ms), while callers ask without pause for
// things whose answers differ: a late reply may cost a caller a failed call, but it is never taken as another
// call's answer. Work coordinate poses from two threads of one instance (the reply carries the pose only) and tool
// parameters from two instances (the reply names the tool).
TEST_F(AfterTheCall, LateRepliesNowAndThenCostFailedCallsNeverWrongAnswers)
{
  JMKClient second({}, false);
  second.Init(kSerial, true);
  ASSERT_TRUE(sim_->WaitMatched(zelvar_sim::Endpoint::kOpRequest, 2, 10s));
  ASSERT_TRUE(sim_->WaitMatched(zelvar_sim::Endpoint::kOpReply, 2, 10s));
  struct Reader
  {
    JMKClient* client;
    std::string name;
    double expected;
  };
  struct Case
  {
    const char* what;
    uint16_t procedure;
    double (*ask)(JMKClient& client, const std::string& name);
    std::vector<Reader> readers;
  };
  const Case cases[] = {
      {"work coordinate poses, two threads of one instance", kProcWorkCoordPose,
       [](JMKClient& client, const std::string& name) {
         std::array<double, 7> pose{};
         return client.operations_rpc.RequestWorkCoordPose(name, pose).value == QOR_OK ? pose[0] : -1.0;
       },
       {{client_, "CoordA", 0.1}, {client_, "CoordB", 0.2}}},
      {"tool parameters, two instances", kProcNamedTool,
       [](JMKClient& client, const std::string& name) {
         std::string reply_name;
         zelvar::jmk::ToolParams params;
         return client.operations_rpc.RequestToolParams(name, reply_name, params).value == QOR_OK ? params.mass
                                                                                                    : -1.0;
       },
       {{client_, "ToolA", 1.5}, {&second, "ToolB", 2.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    std::atomic<int> wrong{0};
    std::thread delayer([&] {
      std::mt19937 random(7);
      while (!stop.load()) {
        ReplyFault late{ReplyMode::kLate, 1};
        late.delay = std::chrono::milliseconds(2000 + static_cast<int>(random() % 1000));
        sim_->SetOpFault(c.procedure, late);
        std::this_thread::sleep_for(400ms);
      }
    });
    std::vector<std::thread> threads;
    for (const Reader& r : c.readers) {
      threads.emplace_back([&, r] {
        const auto end = Clock::now() + 12s;
        while (Clock::now() < end) {
          const double value = c.ask(*r.client, r.name);
          ++calls;
          if (value < 0.0) {
            ++failed;
          } else if (std::abs(value - r.expected) > 1e-6) {
            ++wrong;
          }
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    stop = true;
    delayer.join();
    sim_->ClearFaults();
    std::printf("%s: %d calls, %d failed, %d wrong\n", c.what, calls.load(), failed.load(), wrong.load());
    ::testing::Test::RecordProperty(std::string(c.what) + ": calls/failed/wrong",
                                    std::to_string(calls.load()) + "/" + std::to_string(failed.load()) + "/" +
                                        std::to_string(wrong.load()));
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(calls.load() - failed.load(), 0);
    // Let the last late replies come before the next case.
    ASSERT_TRUE(sim_->log().WaitForReplies(sim_->log().OpRequests().size(), 10s));
  }
}

// Another program reads another work coordinate while a call of this one has a late reply owed: the call's first
// reply is held back 2.5 s and every later one 1.5 s, so that the late replies of this call come while the other
// program's call waits for its own (once this call has ended, or has left the machine's lock between attempts).
// Neither of the late replies, which carry a pose and name nothing, may answer the other program's call.
TEST_F(AfterTheCall, LateReplyIsNotTakenByAnotherProgramsCall)
{
  ReaderProcess other(kSerial, "CoordB", 0.2, 1, 0.0);
  ASSERT_EQ(other.Line("ready"), "ready");
  sim_->log().Clear();
  ReplyFault first{ReplyMode::kLate, 1};
  first.delay = 2500ms;
  sim_->SetOpFault(kProcWorkCoordPose, first);
  double mine = -1.0;
  std::thread caller([&] {
    std::array<double, 7> pose{};
    if (client_->operations_rpc.RequestWorkCoordPose("CoordA", pose).value == QOR_OK) {
      mine = pose[0];
    }
  });
  ASSERT_TRUE(WaitUntil([] { return sim_->log().CountOp(kProcWorkCoordPose) >= 1; }, 5s));
  ReplyFault later{ReplyMode::kLate};
  later.delay = 1500ms;
  sim_->SetOpFault(kProcWorkCoordPose, later);
  other.Go();
  const std::string result = other.Line("calls=");
  caller.join();
  std::printf("other program: %s\n", result.c_str());
  EXPECT_NEAR(mine, 0.1, 1e-6);
  EXPECT_EQ(result, "calls=1 wrong=0 failed=0") << "the other program took a reply to this one's call";
  EXPECT_EQ(other.Finish(), 0);
  ASSERT_TRUE(sim_->log().WaitForReplies(sim_->log().OpRequests().size(), 10s));
}

// Another program reads a work coordinate and ends while a reply of its call is still owed. Ended after its call: its
// first reply is held back 2.6 s and every later one 1.5 s, so that its call is answered by the late first reply
// while the reply to its second attempt is still to come. Killed during its attempt: its first reply is held back
// 1.5 s and every later one 2.5 s. Once that program has ended, this program reads another coordinate: the ended
// program's reply, a pose that names nothing, must not answer it.
TEST_F(AfterTheCall, ReplyOwedByAProgramThatEndedAnswersNoLaterCall)
{
  enum class End { kNormal, kKilledAfterTheCall, kKilledDuringAnAttempt };
  struct Case
  {
    const char* what;
    End end;
    std::chrono::milliseconds first_delay;
    std::chrono::milliseconds later_delay;
  };
  const Case cases[] = {
      {"ended normally", End::kNormal, 2600ms, 1500ms},
      {"killed after its call", End::kKilledAfterTheCall, 2600ms, 1500ms},
      {"killed during its attempt", End::kKilledDuringAnAttempt, 1500ms, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderProcess other(kSerial, "CoordA", 0.1, 1, 0.0);
    ASSERT_EQ(other.Line("ready"), "ready");
    sim_->log().Clear();
    ReplyFault first{ReplyMode::kLate, 1};
    first.delay = c.first_delay;
    sim_->SetOpFault(kProcWorkCoordPose, first);
    other.Go();
    ASSERT_TRUE(WaitUntil([] { return sim_->log().CountOp(kProcWorkCoordPose) >= 1; }, 10s));
    ReplyFault later{ReplyMode::kLate};
    later.delay = c.later_delay;
    sim_->SetOpFault(kProcWorkCoordPose, later);
    if (c.end == End::kKilledDuringAnAttempt) {
      other.Kill();
    } else {
      EXPECT_EQ(other.Line("calls="), "calls=1 wrong=0 failed=0");
      if (c.end == End::kNormal) {
        EXPECT_EQ(other.Finish(), 0);
      } else {
        other.Kill();
      }
    }
    std::array<double, 7> pose{};
    EXPECT_EQ(client_->operations_rpc.RequestWorkCoordPose("CoordB", pose).value, QOR_OK);
    EXPECT_NEAR(pose[0], 0.2, 1e-6) << "took the reply owed to the ended program's call";
    ASSERT_TRUE(sim_->log().WaitForReplies(sim_->log().OpRequests().size(), 10s));
    sim_->ClearFaults();
  }
}

// The robot never answers one procedure while another program calls it too: each program's call fails within the
// bound of a call (about 13 s), naming the robot, also the one that waited for the other program's call.
TEST_F(AfterTheCall, ProcedureTheRobotNeverAnswersFailsNamingTheRobot)
{
  ReaderProcess other(kSerial, "CoordB", 0.2, 1, 0.0);
  ASSERT_EQ(other.Line("ready"), "ready");
  sim_->log().Clear();
  sim_->SetOpFault(kProcWorkCoordPose, ReplyFault{ReplyMode::kNoReply});
  {
    zelvar::jmk::Robot robot(kSerial, {"127.0.0.1"}, false, true);
    const zelvar::jmk::WorkCoord coords(robot);
    std::thread caller([&] {
      const double took = FailsWith<std::runtime_error>([&] { (void)coords.pose("CoordA"); },
                                                        "[zelvar::jmk::WorkCoord::pose] No reply from the robot");
      Note("this program's call failed", took);
      EXPECT_LT(took, 13.5);
    });
    ASSERT_TRUE(WaitUntil([] { return sim_->log().CountOp(kProcWorkCoordPose) >= 1; }, 10s));
    other.Go();
    const std::string failure = other.Line("failure ");
    caller.join();
    std::printf("other program: %s\n", failure.c_str());
    const std::string text = "[zelvar::jmk::WorkCoord::pose] No reply from the robot";
    ASSERT_GT(failure.size(), text.size());
    EXPECT_EQ(failure.substr(failure.size() - text.size()), text);
    EXPECT_LT(std::stod(failure.substr(8)), 13.5);
    EXPECT_EQ(other.Line("calls="), "calls=1 wrong=0 failed=1");
  }
  sim_->ClearFaults();
  // The unanswered requests' debts are written off in their time; then the procedure answers again.
  EXPECT_TRUE(WorkCoordsAnswerAgain(30s));
}

// Another program's call of the same tool query, answered while this one waits: its reply names another tool.
TEST_F(AfterTheCall, ReplyNamingAnotherToolIsNotTakenForThisOne)
{
  int served = 0;
  sim_->SetOpHandler(kProcNamedTool, [&served](zelvar_sim::SimRobot& sim, const jmk_msgs::msg::RPCRequest& request,
                                               jmk_msgs::msg::RPCReply& reply) {
    const auto model = sim.Model();
    const std::string asked = request.tool_params().name();
    const std::string answered = served++ == 0 ? (asked == "ToolA" ? "ToolB" : "ToolA") : asked;
    reply.tool_params() = model.tools.at(answered);
  });
  std::string reply_name;
  zelvar::jmk::ToolParams params;
  EXPECT_EQ(client_->operations_rpc.RequestToolParams("ToolA", reply_name, params).value, QOR_OK);
  EXPECT_EQ(reply_name, "ToolA");
  EXPECT_NEAR(params.mass, 1.5, 1e-6);
  EXPECT_EQ(sim_->log().CountOp(kProcNamedTool), 2u);
  sim_->ResetHandlers();
}

// A program stopped (a debugger, SIGSTOP) while it holds the lock of a procedure: this program's calls of it wait
// for the lock on each attempt, send nothing and say why.
TEST_F(AfterTheCall, CallWaitingForAStoppedProgramSaysSo)
{
  zelvar::jmk::Robot robot(kSerial, {"127.0.0.1"}, false, true);
  const zelvar::jmk::Tool tool(robot);
  ASSERT_NO_THROW((void)tool.list());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    zelvar::jmk_impl::CallLocks locks(zelvar::jmk_impl::kRpcTopicPrefix + kSuffix);
    const zelvar::jmk_impl::CallLock lock = locks.Take(36, 0ms);
    const char state = lock.state() == zelvar::jmk_impl::CallLock::State::kHeld ? 'h' : 'x';
    (void)!write(ready[1], &state, 1);
    raise(SIGSTOP);
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'h');
  sim_->log().Clear();
  const double waited = FailsWith<std::runtime_error>(
      [&] { (void)tool.list(); },
      "[zelvar::jmk::Tool::list] Waited for another program's call on this robot, which did not end in time");
  Note("waited", waited);
  EXPECT_EQ(sim_->log().CountOp(36), 0u);
  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  close(ready[0]);
  close(ready[1]);
  // The lock went with its holder.
  EXPECT_NO_THROW((void)tool.list());
}

}  // namespace
