// The SDK against a robot in a process of its own that stops answering: paused (SIGSTOP) and resumed, killed and
// restarted. The handle reports the loss after about one second, its calls fail with their texts and no query
// blocks; it finds the robot again when it is back; a robot restarted at once counts as restarted; the handle
// can be destroyed while the robot is paused or gone; and the reply that a paused robot owes is waited for until
// it is heard again, in this program and in others, also when the program that made the call was killed during it,
// and when the record of what it owed, or the directory of records, was moved aside while a program kept it open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault_e2e.hpp"
#include "reader_process.hpp"
#include "zelvar/jmk/work_coord.hpp"
#include "zelvar_sim/sim_process.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kPlanListFailed = "[zelvar::jmk::Robot::plan_list] No reply from the robot";
const std::string kEnableRefused = "[zelvar::jmk::Robot::Enable] Robot is not connected";

// A robot built with a sanitizer, on two loaded cores, takes longer than the defaults to start and to end (it writes
// its report of the requests it received before it ends): both are waited for until they happen, within these.
constexpr auto kRobotStart = 30s;
constexpr auto kRobotEnd = 30s;

zelvar_sim::SimProcessOptions RobotOptions()
{
  zelvar_sim::SimProcessOptions options;
  options.serial = kFaultSerial;
  options.ready_timeout = kRobotStart;
  return options;
}

// The name of the user's record directory in /tmp, where every handle of this user keeps its records of calls.
std::string RecordDirectoryName() { return "zelvar-jmk-" + std::to_string(geteuid()); }

// Returns once `robot` has received the robot's states: a lite handle, which never reports itself connected, knows
// the robot's mode (which adding a work coordinate checks) only then.
void AwaitStates(const Robot& robot)
{
  EXPECT_TRUE(WaitUntil([&] { return robot.states_received() > 0; }, 10s));
}

// Returns once the robot's states no longer reach `robot`: a robot just paused (SIGSTOP) on a loaded machine may
// stop its threads a little late.
void AwaitStatesStopped(const Robot& robot)
{
  uint64_t seen = robot.states_received();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(50ms);
        const uint64_t now = robot.states_received();
        return std::exchange(seen, now) == now;
      },
      5s));
}

// Ends the robot and reads the report it writes when it ends: how many requests of each operations procedure it
// received (none when it wrote no report).
std::map<unsigned, int> RequestsReceived(zelvar_sim::SimProcess& process, const std::string& report)
{
  EXPECT_EQ(process.Stop(kRobotEnd), 0);
  std::map<unsigned, int> requests;
  std::ifstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned procedure = 0;
    int count = 0;
    if (std::sscanf(line.c_str(), "op %u %d", &procedure, &count) == 2) {
      requests[procedure] = count;
    }
  }
  return requests;
}

// One robot process and one handle for the whole family: the start-up pauses are paid once.
class RobotProcessFaults : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    process_ = std::make_unique<zelvar_sim::SimProcess>(RobotOptions());
    robot_ = ConnectRobot();
  }
  static void TearDownTestSuite()
  {
    robot_.reset();
    process_.reset();
  }

  static std::unique_ptr<zelvar_sim::SimProcess> process_;
  static std::unique_ptr<Robot> robot_;
};

std::unique_ptr<zelvar_sim::SimProcess> RobotProcessFaults::process_;
std::unique_ptr<Robot> RobotProcessFaults::robot_;

TEST_F(RobotProcessFaults, PausedRobotIsLostAfterAboutOneSecondAndFoundAgainWhenResumed)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  process_->Suspend();
  const double lost = SecondsUntilConnected(*robot_, false, 5s);
  Note("lost", lost);
  EXPECT_GE(lost, kDisconnectMin);
  EXPECT_LE(lost, kDisconnectMax);
  ExpectQueriesAnswerAtOnce(*robot_);
  FailsWith<std::logic_error>([] { robot_->Enable(); }, kEnableRefused);
  const double call = FailsWith<std::runtime_error>([] { (void)robot_->plan_list(); }, kPlanListFailed);
  Note("call", call);
  EXPECT_GE(call, kCallTimeout - 0.5);
  EXPECT_LE(call, kCallTimeout + 3.0);

  process_->Resume();
  const double found = SecondsUntilConnected(*robot_, true, 10s);
  Note("found", found);
  EXPECT_GE(found, 0.0);
  EXPECT_LE(found, 2.0);
  EXPECT_NO_THROW((void)robot_->plan_list());
}

TEST_F(RobotProcessFaults, KilledRobotIsLostAndARestartedOneIsFoundAgain)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  ASSERT_EQ(0, ::kill(process_->pid(), SIGKILL));
  const double lost = SecondsUntilConnected(*robot_, false, 5s);
  Note("lost", lost);
  EXPECT_GE(lost, kDisconnectMin);
  EXPECT_LE(lost, kDisconnectMax);
  ExpectQueriesAnswerAtOnce(*robot_);
  FailsWith<std::logic_error>([] { robot_->Enable(); }, kEnableRefused);
  const double call = FailsWith<std::runtime_error>([] { (void)robot_->plan_list(); }, kPlanListFailed);
  Note("call", call);
  EXPECT_GE(call, kCallTimeout - 0.5);
  EXPECT_LE(call, kCallTimeout + 3.0);

  // The same robot comes back as a new process: nothing of the handle is made anew.
  process_.reset();
  process_ = std::make_unique<zelvar_sim::SimProcess>(RobotOptions());
  const double found = SecondsUntilConnected(*robot_, true, 15s);
  Note("found", found);
  EXPECT_GE(found, 0.0);
  EXPECT_NO_THROW((void)robot_->plan_list());
}

// A robot killed and started again at once is back before its silence could tell the loss: the restart is counted,
// on the full handle and on a lite one (which never reports itself connected). A pause of the robot counts
// nothing, nor does the lite handle beside the full one.
TEST_F(RobotProcessFaults, RobotRestartedAtOnceIsCountedOnFullAndLiteHandles)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  auto lite = std::make_unique<Robot>(kFaultSerial, std::vector<std::string>{}, false, true);
  ASSERT_TRUE(WaitUntil([&] { return lite->states_received() > 0; }, 5s));
  const uint64_t full_before = robot_->restarts();
  const uint64_t lite_before = lite->restarts();

  process_->Suspend();
  std::this_thread::sleep_for(300ms);
  process_->Resume();
  const uint64_t received = lite->states_received();
  ASSERT_TRUE(WaitUntil([&] { return lite->states_received() > received + 10; }, 5s));
  EXPECT_EQ(robot_->restarts(), full_before);
  EXPECT_EQ(lite->restarts(), lite_before);

  const auto killed = Clock::now();
  ASSERT_EQ(0, ::kill(process_->pid(), SIGKILL));
  process_.reset();
  process_ = std::make_unique<zelvar_sim::SimProcess>(RobotOptions());
  Note("restarted", Seconds(Clock::now() - killed));
  ASSERT_TRUE(WaitUntil([&] { return robot_->restarts() > full_before && lite->restarts() > lite_before; }, 10s));
  Note("restart seen", Seconds(Clock::now() - killed));
  // One restart, counted once.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(robot_->restarts(), full_before + 1);
  EXPECT_EQ(lite->restarts(), lite_before + 1);
  EXPECT_FALSE(lite->connected());
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
}

TEST_F(RobotProcessFaults, HandleIsDestroyedWhileTheRobotIsPausedOrGone)
{
  // A second handle, destroyed while the robot is paused.
  auto second = ConnectRobot();
  ASSERT_GE(SecondsUntilConnected(*second, true, 5s), 0.0);
  process_->Suspend();
  ASSERT_GE(SecondsUntilConnected(*second, false, 5s), 0.0);
  EXPECT_LT(Note("destroyed", DestroyWithin(std::move(second), 30s)), 5.0);
  process_->Resume();

  // The suite's handle, destroyed after its robot was killed.
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  ASSERT_EQ(0, ::kill(process_->pid(), SIGKILL));
  ASSERT_GE(SecondsUntilConnected(*robot_, false, 5s), 0.0);
  EXPECT_LT(Note("destroyed", DestroyWithin(std::move(robot_), 30s)), 5.0);
}

// A robot paused (SIGSTOP) while calls wait for it acknowledges nothing, and serves their requests from its socket
// buffer once it resumes. A failed call's request is then carried out at most once, however many attempts the call
// made: once when it reached the robot's socket buffer, never when it was lost on its way (dropped by a paused
// robot's full socket buffer, say: a lost request is sent again only while its call lasts). And its reply (a pose,
// which names nothing) does not answer the next call of the procedure, made while the robot was still paused. The
// count comes from the report that the robot writes when it ends, which must be whole.
TEST(PausedRobotCalls, FailedCallIsCarriedOutOnceAndItsReplyAnswersNoOtherCall)
{
  char folder[] = "/tmp/zelvar_paused_calls_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string report = std::string(folder) + "/report";
  zelvar_sim::SimProcessOptions options = RobotOptions();
  options.program = RequiredEnv("ZELVAR_FAULT_ROBOT");
  options.extra_args = {"--report", report};
  zelvar_sim::SimProcess process(options);
  const std::unique_ptr<Robot> robot = ConnectRobot();
  const Robot lite(kFaultSerial, {}, false, true);
  AwaitStates(lite);
  zelvar::jmk::WorkCoord coords(lite);
  coords.Add("CoordA", {0.1, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
  coords.Add("CoordB", {0.2, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
  const auto x_of = [&coords](const std::string& name) {
    try {
      return coords.pose(name)[0];
    } catch (const std::runtime_error&) {
      return -1.0;
    }
  };

  process.Suspend();
  AwaitStatesStopped(*robot);
  std::thread outputs([&] {
    FailsWith<std::runtime_error>([&] { robot->SetDigitalOutputs({{5, true}}); },
                                  "[zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver the request");
  });
  EXPECT_EQ(x_of("CoordA"), -1.0);
  outputs.join();
  double next = -1.0;
  std::thread next_call([&] { next = x_of("CoordB"); });
  std::this_thread::sleep_for(300ms);  // the next call is under way while the robot is paused
  process.Resume();
  next_call.join();
  EXPECT_NEAR(next, 0.2, 1e-6) << "the failed call's reply answered the next call";

  // Once the robot answers a new request, it has served every one before it.
  EXPECT_TRUE(WaitUntil([&] { return std::abs(x_of("CoordB") - 0.2) < 1e-6; }, 20s));
  std::map<unsigned, int> requests = RequestsReceived(process, report);
  // The report is whole: it counts the requests of the calls that the robot answered.
  EXPECT_GE(requests[53], 2) << "the robot's report is missing or cut short";
  std::printf("the failed SetDigitalOutputs reached the robot %d times\n", requests[8]);
  EXPECT_LE(requests[8], 1) << "the robot carried out the failed SetDigitalOutputs that many times";
  std::remove(report.c_str());
  rmdir(folder);
}

// A robot process with two work coordinates and a lite handle on it, for the calls of a paused robot.
class PausedRobotDebts : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char folder[] = "/tmp/zelvar_paused_debts_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    report_ = folder_ + "/report";
    options_ = RobotOptions();
    options_.program = RequiredEnv("ZELVAR_FAULT_ROBOT");
    options_.extra_args = {"--report", report_};
    process_ = std::make_unique<zelvar_sim::SimProcess>(options_);
    robot_ = std::make_unique<Robot>(kFaultSerial, std::vector<std::string>{}, false, true);
    coords_ = std::make_unique<zelvar::jmk::WorkCoord>(*robot_);
    AddCoords();
  }
  void AddCoords()
  {
    AwaitStates(*robot_);
    coords_->Add("CoordA", {0.1, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
    coords_->Add("CoordB", {0.2, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
  }
  void TearDown() override
  {
    coords_.reset();
    robot_.reset();
    process_.reset();
    std::remove(report_.c_str());
    rmdir(folder_.c_str());
  }

  // The first value of a coordinate's pose, -1 when the call fails.
  double XOf(const std::string& name)
  {
    try {
      return coords_->pose(name)[0];
    } catch (const std::runtime_error&) {
      return -1.0;
    }
  }

  // Pauses the robot and makes a call of work coordinates that fails; returns when the clock alone would have
  // written its owed reply off (the write-off time after its first attempt timed out).
  void FailedCallWhilePaused()
  {
    Pause();
    const auto start = Clock::now();
    EXPECT_EQ(XOf("CoordA"), -1.0);
    std::this_thread::sleep_until(start + 2s + std::chrono::milliseconds(6000) + 500ms);
  }

  // Pauses the robot; returns once its states have stopped.
  void Pause()
  {
    process_->Suspend();
    AwaitStatesStopped(*robot_);
  }

  // Stops the robot; how many work-coordinate queries it received.
  int Queries() { return RequestsReceived(*process_, report_)[53]; }

  // This program's handle made anew: it keeps no record file open.
  void NewHandle()
  {
    coords_.reset();
    robot_ = std::make_unique<Robot>(kFaultSerial, std::vector<std::string>{}, false, true);
    coords_ = std::make_unique<zelvar::jmk::WorkCoord>(*robot_);
  }

  // Moves aside the record file of this robot's procedure `id` (in the user's record directory, named after this
  // network namespace): renamed away within the directory, or given a second link and replaced by a rename. The
  // name then leads to no file, or to another one. Returns the paths to remove afterwards.
  static std::vector<std::string> MoveRecord(uint32_t id, bool link_and_replace)
  {
    const std::string directory = "/tmp/" + RecordDirectoryName();
    char ns[64] = {};
    const ssize_t n = readlink("/proc/self/ns/net", ns, sizeof(ns) - 1);
    std::string digits;
    for (ssize_t i = 0; i < n; ++i) {
      if (ns[i] >= '0' && ns[i] <= '9') {
        digits += ns[i];
      }
    }
    const std::string prefix = "net" + (digits.empty() ? std::string("0") : digits) + "_zelvar_jmk.RPC.";
    const std::string suffix = "_" + std::to_string(id) + ".lock";
    std::string path;
    if (DIR* dir = opendir(directory.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          path = directory + "/" + name;
        }
      }
      closedir(dir);
    }
    EXPECT_FALSE(path.empty()) << "no record file of procedure " << id << " in " << directory;
    if (path.empty()) {
      return {};
    }
    if (!link_and_replace) {
      EXPECT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
      return {path + ".moved"};
    }
    const std::string fresh = path + ".new";
    const int fd = open(fresh.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(link(path.c_str(), (path + ".backup").c_str()), 0);
    EXPECT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    return {path + ".backup"};
  }

  // A program of its own calls the procedure of work coordinates once if `killed_kept` (this program otherwise), so
  // that it keeps the records open; `move` then moves them aside (returning the paths to remove afterwards). With
  // `other_starts_after`, the program that did not call starts only after the move (this one made anew), so that it
  // keeps nothing of before: a handle opens the record directory as it starts. The robot pauses, the other program
  // calls and is killed while the robot owes it the reply, and this program calls while the robot resumes: it must
  // get its own answer, not the killed program's.
  void ExpectKilledProgramsDebtTakenOver(bool killed_kept, bool other_starts_after,
                                         const std::function<std::vector<std::string>()>& move)
  {
    const bool this_first = !other_starts_after || !killed_kept;
    const bool killed_first = !other_starts_after || killed_kept;
    if (this_first) {
      NewHandle();
    }
    std::unique_ptr<ReaderProcess> other;
    if (killed_first) {
      other = std::make_unique<ReaderProcess>(kFaultSerial, "CoordA", 0.1, 1, 0.0);
      ASSERT_EQ(other->Line("ready"), "ready");
    }
    // The program that keeps the old file has called the procedure before; the other one has not.
    if (killed_kept) {
      other->Go();
      ASSERT_EQ(other->Line("calls="), "calls=1 wrong=0 failed=0");
    } else {
      ASSERT_NEAR(XOf("CoordB"), 0.2, 1e-6);
    }
    const std::vector<std::string> moved = move();
    if (!this_first) {
      NewHandle();
      AwaitStates(*robot_);  // as settled as a handle that has called before, when the robot pauses
    }
    if (!killed_first) {
      other = std::make_unique<ReaderProcess>(kFaultSerial, "CoordA", 0.1, 1, 0.0);
      ASSERT_EQ(other->Line("ready"), "ready");
    }
    Pause();
    other->Go();
    std::this_thread::sleep_for(500ms);  // its request lies in the paused robot's socket buffer
    other->Kill();
    double got = -1.0;
    std::thread call([&] { got = XOf("CoordB"); });
    std::this_thread::sleep_for(300ms);  // this program's call is under way while the robot is paused
    process_->Resume();
    call.join();
    EXPECT_NEAR(got, 0.2, 1e-6) << "took the killed program's reply for this call's";
    for (const std::string& path : moved) {
      std::remove(path.c_str());
    }
  }

  std::string folder_;
  std::string report_;
  zelvar_sim::SimProcessOptions options_;
  std::unique_ptr<zelvar_sim::SimProcess> process_;
  std::unique_ptr<Robot> robot_;
  std::unique_ptr<zelvar::jmk::WorkCoord> coords_;
};

// The user's record directory made private to the test: a file system of its own over /tmp, in the private mount
// namespace that the test runner gives, so that moving the directory touches no other program on the machine. Every
// other entry of /tmp is bound back in place: the checkout, with the programs the test starts, may lie there.
class PausedRobotDebtsPrivateDirectory : public PausedRobotDebts
{
protected:
  void SetUp() override
  {
    const char* private_namespace = std::getenv("ZELVAR_IN_NETNS");
    ASSERT_TRUE(private_namespace != nullptr && std::string(private_namespace) == "1")
        << "needs the test runner's private mount namespace";
    const int machines_tmp = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(machines_tmp, 0) << std::strerror(errno);
    if (mount("zelvar_private_tmp", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      close(machines_tmp);
      FAIL() << "cannot mount a private /tmp: " << std::strerror(errno);
    }
    mounted_ = true;
    const std::string failed = BindBack(machines_tmp, {RecordDirectoryName(), RecordDirectoryName() + ".moved"});
    close(machines_tmp);
    ASSERT_EQ(failed, "") << "cannot bind the machine's /tmp entries back";
    PausedRobotDebts::SetUp();
  }
  void TearDown() override
  {
    PausedRobotDebts::TearDown();
    if (mounted_) {
      umount2("/tmp", MNT_DETACH);
    }
  }

private:
  // Binds each entry of `machines_tmp` (the machine's /tmp, now hidden) back under /tmp, but those named in
  // `kept_private`; a symbolic link is made anew. Returns what failed, empty when nothing did.
  static std::string BindBack(int machines_tmp, const std::set<std::string>& kept_private)
  {
    DIR* dir = fdopendir(dup(machines_tmp));
    if (dir == nullptr) {
      return std::string("reading /tmp: ") + std::strerror(errno);
    }
    std::string failed;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat st = {};
      if (name == "." || name == ".." || kept_private.count(name) > 0 ||
          fstatat(machines_tmp, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // an entry removed meanwhile is no loss
      }
      const std::string place = "/tmp/" + name;
      if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        const ssize_t n = readlinkat(machines_tmp, name.c_str(), target.data(), target.size());
        if (n < 0 || symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), place.c_str()) != 0) {
          failed += place + ": " + std::strerror(errno) + "; ";
        }
        continue;
      }
      // A bind mount needs a mount point of its kind: a directory for a directory, a file for anything else.
      bool made = false;
      if (S_ISDIR(st.st_mode)) {
        made = mkdir(place.c_str(), 0700) == 0;
      } else if (const int fd = open(place.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); fd >= 0) {
        made = close(fd) == 0;
      }
      const std::string source = "/proc/self/fd/" + std::to_string(machines_tmp) + "/" + name;
      if (!made || (mount(source.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 && errno != ENOENT)) {
        failed += place + ": " + std::strerror(errno) + "; ";
      }
    }
    closedir(dir);
    return failed;
  }

  bool mounted_ = false;
};

// In one program: the failed call's reply, which a paused robot answers once it resumes, answers no later call,
// however long the robot was paused; a call made while the robot is still silent fails within its own time-out
// without sending anything; a robot started anew in place of the paused one is heard, and what the paused one owed
// is written off then (a write-off time later).
TEST_F(PausedRobotDebts, ReplyOfAPausedRobotAnswersNoLaterCall)
{
  FailedCallWhilePaused();
  double next = -1.0;
  std::thread next_call([&] { next = XOf("CoordB"); });
  std::this_thread::sleep_for(300ms);  // the next call is under way while the robot is paused
  process_->Resume();
  next_call.join();
  EXPECT_NEAR(next, 0.2, 1e-6) << "the failed call's reply answered the next call";

  FailedCallWhilePaused();
  const double waited = FailsWith<std::runtime_error>([&] { (void)coords_->pose("CoordB"); },
                                                      "[zelvar::jmk::WorkCoord::pose] No reply from the robot");
  Note("call of a silent robot's procedure failed", waited);
  EXPECT_LT(waited, kCallTimeout + 1.5);
  process_->Resume();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(XOf("CoordB") - 0.2) < 1e-6; }, 20s));
  // Each failed call's request once, the next call's, the last one's: the call made while the robot was silent
  // sent nothing.
  EXPECT_EQ(Queries(), 4);

  process_ = std::make_unique<zelvar_sim::SimProcess>(options_);
  AddCoords();
  const uint64_t restarts = robot_->restarts();
  FailedCallWhilePaused();
  ASSERT_EQ(0, ::kill(process_->pid(), SIGKILL));  // never resumed
  process_.reset();
  process_ = std::make_unique<zelvar_sim::SimProcess>(options_);
  ASSERT_TRUE(WaitUntil([&] { return robot_->restarts() > restarts; }, 10s));
  const auto heard = Clock::now();
  AddCoords();
  // About the write-off time after the restart was heard (a first call on a loaded machine may end at its bound
  // just before).
  EXPECT_TRUE(WaitUntil([&] { return std::abs(XOf("CoordA") - 0.1) < 1e-6; }, 20s));
  EXPECT_LT(Note("answered after the restart", Seconds(Clock::now() - heard)), 14.0);
}

// Across programs: another program's call made while this one owes a paused robot's reply waits for it (or fails
// within its bound, naming the robot, while the robot stays silent) and never takes it.
TEST_F(PausedRobotDebts, ReplyOfAPausedRobotAnswersNoOtherProgramsCall)
{
  ReaderProcess other(kFaultSerial, "CoordB", 0.2, 1, 0.0);
  ASSERT_EQ(other.Line("ready"), "ready");
  FailedCallWhilePaused();
  other.Go();
  std::this_thread::sleep_for(300ms);  // the other program's call is under way while the robot is paused
  process_->Resume();
  EXPECT_EQ(other.Line("calls="), "calls=1 wrong=0 failed=0") << "the other program took this one's reply";

  FailedCallWhilePaused();
  other.Go();
  const std::string failure = other.Line("failure ");
  std::printf("other program: %s\n", failure.c_str());
  const std::string text = "[zelvar::jmk::WorkCoord::pose] No reply from the robot";
  ASSERT_GT(failure.size(), text.size());
  EXPECT_EQ(failure.substr(failure.size() - text.size()), text);
  EXPECT_LT(std::stod(failure.substr(8)), kCallTimeout + 1.5);
  EXPECT_EQ(other.Line("calls="), "calls=1 wrong=0 failed=1");
  process_->Resume();
  EXPECT_TRUE(WaitUntil([&] { return std::abs(XOf("CoordA") - 0.1) < 1e-6; }, 20s));
  EXPECT_EQ(other.Finish(), 0);
}

// Another program is killed during its call of a procedure while the robot is paused: its request lies in the
// robot's socket buffer (or the robot holds its reply back), and the robot answers it first when it resumes. This
// program's calls of that procedure, made meanwhile, fail within their bound naming the robot and send nothing while
// the robot is silent, however long it stays so (longer here than the killed call's time-out and write-off
// together); the first answer this program gets is its own.
TEST_F(PausedRobotDebts, ReplyOwedByAProgramKilledDuringItsCallAnswersNoLaterCall)
{
  struct Case
  {
    const char* what;
    bool acknowledged;  // the robot received the request and holds its reply back when it is paused
  };
  const Case cases[] = {
      {"request not yet received, robot paused before", false},
      {"request received, reply held back", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.acknowledged) {
      options_.extra_args.insert(options_.extra_args.end(), {"--late-op", "53", "1500"});
      process_.reset();
      process_ = std::make_unique<zelvar_sim::SimProcess>(options_);
      AddCoords();
    }
    ReaderProcess other(kFaultSerial, "CoordA", 0.1, 1, 0.0);
    ASSERT_EQ(other.Line("ready"), "ready");
    if (c.acknowledged) {
      other.Go();
      std::this_thread::sleep_for(500ms);
      Pause();
    } else {
      Pause();
      other.Go();
      std::this_thread::sleep_for(500ms);
    }
    const auto paused = Clock::now();
    other.Kill();
    const double waited = FailsWith<std::runtime_error>([&] { (void)coords_->pose("CoordB"); },
                                                        "[zelvar::jmk::WorkCoord::pose] No reply from the robot");
    EXPECT_LT(Note("call after the killed program failed", waited), kCallTimeout + 1.5);
    std::thread resume([&] {
      std::this_thread::sleep_until(paused + 12s);
      process_->Resume();
    });
    double got = -1.0;
    while (got == -1.0 && Clock::now() < paused + 60s) {
      got = XOf("CoordB");
    }
    resume.join();
    EXPECT_NEAR(got, 0.2, 1e-6) << "took the killed program's reply for this call's";
    EXPECT_GE(Note("first answer after the pause", Seconds(Clock::now() - paused)), 12.0);
  }
}

// A record file that a program keeps open between calls is moved aside, and its name then leads to no file or to
// another one: renamed away, or given a second link and replaced by a rename. Whichever program kept the old file
// (the one killed during its call while the robot is paused, or this one), this program's call made meanwhile takes
// over what the killed one left owed: the killed program's late reply does not answer it.
TEST_F(PausedRobotDebts, ReplyOwedByAKilledProgramAnswersNoLaterCallWhenItsRecordWasMovedAside)
{
  struct Case
  {
    const char* what;
    bool killed_kept;       // the killed program kept the old file; otherwise this program did
    bool link_and_replace;  // otherwise renamed away
  };
  const Case cases[] = {
      {"renamed away, kept by the killed program", true, false},
      {"linked and replaced, kept by the killed program", true, true},
      {"renamed away, kept by this program", false, false},
      {"linked and replaced, kept by this program", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectKilledProgramsDebtTakenOver(c.killed_kept, false, [&] { return MoveRecord(53, c.link_and_replace); });
  }
}

// The record directory that a program keeps open is moved aside, and its path then leads to no directory or to
// another one: renamed away, removed, or removed and made anew. Whichever program kept the old one (the one killed
// during its call while the robot is paused, or this one; the other starts after the move), this program's call
// made meanwhile takes over what the killed one left owed: the killed program's late reply does not answer it.
TEST_F(PausedRobotDebtsPrivateDirectory, ReplyOwedByAKilledProgramAnswersNoLaterCallWhenTheRecordDirectoryWasMovedAside)
{
  struct Case
  {
    const char* what;
    bool killed_kept;  // the killed program kept the old directory; otherwise this program did
    const char* move;  // shell command on the directory "$1"
  };
  const Case cases[] = {
      {"renamed away, kept by the killed program", true, "mv \"$1\" \"$1.moved\""},
      {"removed, kept by the killed program", true, "rm -rf \"$1\""},
      {"removed and made anew, kept by the killed program", true, "rm -rf \"$1\" && mkdir -m 0700 \"$1\""},
      {"renamed away, kept by this program", false, "mv \"$1\" \"$1.moved\""},
      {"removed, kept by this program", false, "rm -rf \"$1\""},
      {"removed and made anew, kept by this program", false, "rm -rf \"$1\" && mkdir -m 0700 \"$1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectKilledProgramsDebtTakenOver(c.killed_kept, true, [&] {
      const std::string directory = "/tmp/" + RecordDirectoryName();
      const std::string command = "rm -rf \"$1.moved\" && " + std::string(c.move);
      EXPECT_EQ(std::system(("sh -c '" + command + "' move '" + directory + "'").c_str()), 0);
      return std::vector<std::string>{};
    });
  }
}

}  // namespace
