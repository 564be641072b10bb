// Two SDK instances on one robot, a full and a lite one side by side as the hardware plug-in and the gripper
// component run them: each reads every reply on the robot's topics, the other's included, and ignores those to
// other procedures and requests. Calls made concurrently from both never fail and always get their own answers.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peripherals_e2e.hpp"
#include "zelvar/jmk/tool.hpp"

extern char** environ;

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kSerial = "Tavin4-000135";

struct Caller
{
  std::string name;
  std::function<bool()> call;  // true when the answer is the one expected
};

TEST(TwoInstances, ConcurrentCallsOfAFullAndALiteInstanceAllSucceed)
{
  SimRobotWithPeripherals world(ArmConfig(kSerial));
  const auto full_handle = ConnectedRobot(kSerial, {"127.0.0.1"}, false);
  Robot& full = *full_handle;
  Robot lite(kSerial, {"127.0.0.1"}, false, true);
  zelvar::jmk::Tool full_tool(full);
  zelvar::jmk::Tool lite_tool(lite);
  const std::vector<std::string> plans = zelvar_sim::PeripheralsConfig().plans;
  world.sim().Modify([](zelvar_sim::RobotModel& m) { m.primitive_states = {"reachedTarget = 1"}; });

  // Each instance calls procedures (and data-kit requests) of its own, so that any reply it takes for the other's
  // shows as a failure or a wrong answer.
  const std::vector<Caller> callers = {
      {"full: plans", [&] { return full.plan_list() == plans; }},
      {"full: tools", [&] { return full_tool.list() == std::vector<std::string>{"Flange"}; }},
      {"lite: variables", [&] { return lite.global_variables().size() == 3u; }},
      {"lite: tool name", [&] { return lite_tool.name() == "Flange"; }},
      {"lite: primitive states", [&] { return std::get<int>(lite.primitive_states().at("reachedTarget")) == 1; }},
  };
  constexpr int kRounds = 15;
  std::atomic<int> failed{0};
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  const auto run = [&](const std::vector<const Caller*>& mine) {
    for (int round = 0; round < kRounds; ++round) {
      for (const Caller* c : mine) {
        try {
          if (!c->call()) {
            ++wrong;
            ADD_FAILURE() << c->name << ": wrong answer in round " << round;
          }
        } catch (const std::exception& e) {
          ++failed;
          ADD_FAILURE() << c->name << " failed in round " << round << ": " << e.what();
        }
        ++done;
      }
    }
  };
  world.sim().log().Clear();
  const auto start = Clock::now();
  std::thread full_thread(run, std::vector<const Caller*>{&callers[0], &callers[1]});
  std::thread lite_thread(run, std::vector<const Caller*>{&callers[2], &callers[3], &callers[4]});
  full_thread.join();
  lite_thread.join();
  EXPECT_EQ(done.load(), kRounds * 5);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // Nothing waited for a time-out: each call got its own reply to its first request.
  EXPECT_LT(Seconds(Clock::now() - start), 20.0);
  EXPECT_EQ(world.sim().log().OpRequests().size() + world.sim().log().DataRequests().size(),
            static_cast<size_t>(kRounds * 5));
}

// The same procedure called at once from several SDK instances, each for another tool: a reply carries only the
// procedure id, so without serialisation among the instances each would take whichever reply came first, and
// report another tool's parameters as its own.
struct ToolReader
{
  std::string tool;
  float mass;
};
const ToolReader kToolA{"ToolA", 1.5f};
const ToolReader kToolB{"ToolB", 2.5f};
const ToolReader kToolC{"ToolC", 3.5f};

void AddTools(zelvar_sim::SimRobot& sim)
{
  sim.Modify([](zelvar_sim::RobotModel& m) {
    for (const ToolReader* t : {&kToolA, &kToolB, &kToolC}) {
      jmk_msgs::msg::ToolParams params;
      params.name(t->tool);
      params.mass(t->mass);
      m.tools[t->tool] = params;
    }
  });
}

struct Tally
{
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};

  void Read(const zelvar::jmk::Tool& tool, const ToolReader& reader)
  {
    try {
      if (std::abs(tool.params(reader.tool).mass - reader.mass) > 1e-6) {
        ++wrong;
      }
    } catch (const std::exception& e) {
      ++failed;
      ADD_FAILURE() << reader.tool << ": " << e.what();
    }
    ++calls;
  }
};

TEST(TwoInstances, SameProcedureFromAFullAndALiteInstanceGivesEachItsOwnAnswer)
{
  SimRobotWithPeripherals world(ArmConfig(kSerial));
  AddTools(world.sim());
  const auto full_handle = ConnectedRobot(kSerial, {"127.0.0.1"}, false);
  Robot& full = *full_handle;
  Robot lite(kSerial, {"127.0.0.1"}, false, true);
  const zelvar::jmk::Tool full_tool(full);
  const zelvar::jmk::Tool lite_tool(lite);
  constexpr int kCalls = 30;
  Tally full_tally;
  Tally lite_tally;
  std::atomic<int> ready{0};
  const auto run = [&](const zelvar::jmk::Tool& tool, const ToolReader& reader, Tally& tally) {
    ++ready;
    while (ready.load() < 2) {
      std::this_thread::yield();  // both start together, so that their calls overlap
    }
    for (int i = 0; i < kCalls; ++i) {
      tally.Read(tool, reader);
    }
  };
  std::thread full_thread(run, std::cref(full_tool), std::cref(kToolA), std::ref(full_tally));
  std::thread lite_thread(run, std::cref(lite_tool), std::cref(kToolB), std::ref(lite_tally));
  full_thread.join();
  lite_thread.join();
  EXPECT_EQ(full_tally.calls.load() + lite_tally.calls.load(), 2 * kCalls);
  EXPECT_EQ(full_tally.wrong.load(), 0);
  EXPECT_EQ(lite_tally.wrong.load(), 0);
  EXPECT_EQ(full_tally.failed.load() + lite_tally.failed.load(), 0);
}

// Runs the caller program with its own SDK instance; Wait returns its exit status.
class CallerProcess
{
public:
  // `uid` other than 0 runs the program as that user (this process must be allowed to change to it).
  CallerProcess(bool lite, const ToolReader& reader, int count, uid_t uid = 0)
  {
    std::vector<std::string> args = {RequiredEnv("ZELVAR_TOOL_PARAMS_CALLER"), kSerial, lite ? "1" : "0",
                                     reader.tool, std::to_string(reader.mass), std::to_string(count)};
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (uid == 0) {
      if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
      }
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        _exit(3);
      }
      execve(argv[0], argv.data(), environ);
      _exit(4);
    }
  }
  ~CallerProcess() { Wait(); }
  CallerProcess(const CallerProcess&) = delete;
  CallerProcess& operator=(const CallerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int Wait()
  {
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return status_;
  }

private:
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(TwoInstances, SameProcedureFromSeparateProcessesGivesEachItsOwnAnswer)
{
  SimRobotWithPeripherals world(ArmConfig(kSerial));
  AddTools(world.sim());
  Robot lite(kSerial, {"127.0.0.1"}, false, true);
  const zelvar::jmk::Tool tool(lite);
  constexpr int kCalls = 30;
  CallerProcess full_process(false, kToolB, kCalls);
  CallerProcess lite_process(true, kToolC, kCalls);
  ASSERT_TRUE(full_process.started());
  ASSERT_TRUE(lite_process.started());
  // This instance keeps calling until both programs have made all their calls, so that every one of theirs meets
  // calls of this process (and of each other) on the same procedure.
  std::atomic<int> finished{0};
  int full_status = -1;
  int lite_status = -1;
  std::thread full_waiter([&] {
    full_status = full_process.Wait();
    ++finished;
  });
  std::thread lite_waiter([&] {
    lite_status = lite_process.Wait();
    ++finished;
  });
  Tally tally;
  while (finished.load() < 2 || tally.calls.load() < kCalls) {
    tally.Read(tool, kToolA);
  }
  full_waiter.join();
  lite_waiter.join();
  EXPECT_EQ(full_status, 0) << "the full instance's program got a wrong answer or a failure (see its output)";
  EXPECT_EQ(lite_status, 0) << "the lite instance's program got a wrong answer or a failure (see its output)";
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_EQ(tally.failed.load(), 0);
}

// A program of another user calls the same procedure: the lock keeps its calls apart from this program's, and the
// replies name their tool.
TEST(TwoInstances, SameProcedureFromAnotherUsersProgramGivesEachItsOwnAnswer)
{
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs to start a program as another user";
  }
  SimRobotWithPeripherals world(ArmConfig(kSerial));
  AddTools(world.sim());
  Robot lite(kSerial, {"127.0.0.1"}, false, true);
  const zelvar::jmk::Tool tool(lite);
  constexpr int kCalls = 30;
  constexpr uid_t kNobody = 65534;
  CallerProcess other_user(true, kToolB, kCalls, kNobody);
  ASSERT_TRUE(other_user.started());
  std::atomic<bool> finished{false};
  int status = -1;
  std::thread waiter([&] {
    status = other_user.Wait();
    finished = true;
  });
  Tally tally;
  while (!finished.load() || tally.calls.load() < kCalls) {
    tally.Read(tool, kToolA);
  }
  waiter.join();
  EXPECT_EQ(status, 0) << "the other user's program got a wrong answer or a failure (see its output)";
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_EQ(tally.failed.load(), 0);
}

}  // namespace
