// The machine-wide lock of remote-call attempts: one holder at a time per topic and procedure, across instances,
// processes and users, whatever anybody planted in the record directory; a stopped holder keeps it until it ends.
// Records of the last accepted reply are kept only in a directory of this user's own with mode 0700, record files
// are never followed through links nor waited on (a FIFO in place of one), and the last accepted reply and the
// replies still owed are handed on to the next holder, the record never saying less than is owed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "call_lock.hpp"

namespace {

using zelvar::jmk_impl::CallLock;
using zelvar::jmk_impl::CallLocks;
using zelvar::jmk_impl::OpenLockDirectory;
using zelvar::middleware2::OwedSummary;
using zelvar::middleware2::ReplyOrigin;

constexpr std::chrono::milliseconds kNoWait{0};
const std::string kTopic = "zelvar_jmk/RPC/Tavin4_000123";

// The warnings logged while it is the default logger (from its construction to its end), by this process or by a
// child forked from it: they are counted in memory that both share.
class SharedWarnings : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
  SharedWarnings()
  {
    void* shared = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    seen_ = shared == MAP_FAILED ? nullptr : new (shared) Seen{};
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("call_lock_test", sink_ptr()));
  }
  ~SharedWarnings() override
  {
    spdlog::set_default_logger(previous_);
    if (seen_ != nullptr) {
      munmap(seen_, sizeof(Seen));
    }
  }
  SharedWarnings(const SharedWarnings&) = delete;
  SharedWarnings& operator=(const SharedWarnings&) = delete;
  int count() const { return seen_ != nullptr ? seen_->count.load() : -1; }
  std::string first() const { return seen_ != nullptr ? std::string(seen_->first) : std::string(); }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override
  {
    if (seen_ == nullptr || msg.level != spdlog::level::warn || seen_->count.fetch_add(1) != 0) {
      return;
    }
    const size_t size = std::min(msg.payload.size(), sizeof(seen_->first) - 1);
    std::copy_n(msg.payload.data(), size, seen_->first);
  }
  void flush_() override {}

private:
  struct Seen
  {
    std::atomic<int> count{0};
    char first[512] = {};
  };
  std::shared_ptr<spdlog::sinks::sink> sink_ptr() { return std::shared_ptr<spdlog::sinks::sink>(this, [](auto*) {}); }
  Seen* seen_ = nullptr;
  std::shared_ptr<spdlog::logger> previous_;
};

class CallLockTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char base[] = "/tmp/zelvar_call_lock_test_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    dir_ = base_ + "/locks";
  }
  void TearDown() override
  {
    for (const std::string& mounted : mounted_) {
      umount2(mounted.c_str(), MNT_DETACH);
    }
    (void)!std::system(("rm -rf '" + base_ + "'").c_str());
  }

  // A small file system of the test's own at `path` (tmpfs with `options`): only inside the private mount
  // namespace that the test runner gives, so that nobody else sees it.
  bool MountSmall(const std::string& path, const std::string& options)
  {
    const char* private_namespace = std::getenv("ZELVAR_IN_NETNS");
    if (private_namespace == nullptr || std::string(private_namespace) != "1" || mkdir(path.c_str(), 0700) != 0 ||
        mount("zelvar_call_lock_test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    mounted_.push_back(path);
    return true;
  }

  // `keeper` (the holder or the next holder) has used the record of procedure `id`, and `move` then moves its
  // record or its directory aside; a holder then takes the lock, leaves two replies owed and is dropped, as by a
  // program killed with it. The next holder must learn both, and the holder, once they are settled, must read the
  // record that the next holder wrote.
  void ExpectOwedHandedOn(uint32_t id, bool holder_kept, const std::function<int(const CallLocks&)>& move)
  {
    OwedSummary owed;
    owed.count = 2;
    owed.unanswered = true;
    owed.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    CallLocks holder(kTopic, dir_);
    CallLocks next(kTopic, dir_);
    // The instance that keeps the old file has used it before it is moved; the other one has not.
    CallLocks& keeper = holder_kept ? holder : next;
    keeper.Take(id, kNoWait).LetGo(ReplyOrigin{});
    ASSERT_EQ(move(keeper), 0);
    {
      CallLock held = holder.Take(id, kNoWait);
      ASSERT_EQ(held.state(), CallLock::State::kHeld);
      held.Owe(owed);  // then dropped, as by a program killed with it
    }
    CallLock taken = next.Take(id, kNoWait);
    ASSERT_EQ(taken.state(), CallLock::State::kHeld);
    EXPECT_EQ(taken.HandedOver().count, 2u) << "the next holder did not learn what was left owed";
    taken.LetGo(ReplyOrigin{});
    EXPECT_EQ(holder.Take(id, kNoWait).HandedOver().count, 0u) << "the holder does not read the path's record";
  }

  // A program of its own that takes the lock of procedure `id`, then owes what `owe` says, and then waits (paused,
  // or stopped by SIGSTOP) until EndHolder kills it: its pid, once it holds the lock (-1 when it could not).
  // `first`, when given, runs in it before it takes the lock.
  pid_t StartHolder(uint32_t id, const std::function<void(CallLock&)>& owe, bool stopped = false,
                    const std::function<void(CallLocks&)>& first = {})
  {
    int to_parent[2];
    if (pipe(to_parent) != 0) {
      return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
      CallLocks locks(kTopic, dir_);
      if (first) {
        first(locks);
      }
      CallLock held = locks.Take(id, kNoWait);
      owe(held);
      (void)!write(to_parent[1], held.state() == CallLock::State::kHeld ? "h" : "x", 1);
      if (stopped) {
        raise(SIGSTOP);
      } else {
        pause();
      }
      _exit(0);
    }
    char state = 0;
    const bool held = child > 0 && read(to_parent[0], &state, 1) == 1 && state == 'h';
    close(to_parent[0]);
    close(to_parent[1]);
    if (!held && child > 0) {
      EndHolder(child);
    }
    return held ? child : -1;
  }
  // Kills the holder and waits for its end.
  static void EndHolder(pid_t child)
  {
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
  }

  std::string base_;
  std::string dir_;
  std::vector<std::string> mounted_;
};

TEST_F(CallLockTest, OnlyAPrivateDirectoryOfThisUserIsUsed)
{
  struct Case
  {
    const char* what;
    void (*plant)(const std::string& path, const std::string& base);
    bool usable;
  };
  const Case cases[] = {
      {"missing: created", [](const std::string&, const std::string&) {}, true},
      {"own, 0700", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); }, true},
      {"own, 0755", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0755); chmod(p.c_str(), 0755); },
       false},
      {"own, 0770", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0770); },
       false},
      {"a link to a private directory",
       [](const std::string& p, const std::string& b) {
         mkdir((b + "/elsewhere").c_str(), 0700);
         (void)!symlink((b + "/elsewhere").c_str(), p.c_str());
       },
       false},
      {"a regular file",
       [](const std::string& p, const std::string&) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)!std::system(("rm -rf '" + dir_ + "' '" + base_ + "/elsewhere'").c_str());
    c.plant(dir_, base_);
    const auto fd = OpenLockDirectory(dir_);
    EXPECT_EQ(fd.has_value(), c.usable);
    if (fd) {
      close(*fd);
    }
    // An unusable place costs the record, never the lock.
    CallLocks locks(kTopic, dir_);
    CallLocks other(kTopic, dir_);
    ReplyOrigin origin;
    origin.writer.fill(0x5a);
    origin.sequence = 7;
    {
      CallLock held = locks.Take(7, kNoWait);
      EXPECT_EQ(held.state(), CallLock::State::kHeld);
      EXPECT_EQ(other.Take(7, kNoWait).state(), CallLock::State::kBusy);
      held.Record(origin);
    }
    EXPECT_EQ(other.Take(7, kNoWait).consumed().valid(), c.usable);
  }
  struct stat st{};
  (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
  ASSERT_TRUE(OpenLockDirectory(dir_).has_value());
  ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CallLockTest, APlantedLinkInPlaceOfALockFileIsNotFollowed)
{
  CallLocks locks(kTopic, dir_);
  ASSERT_EQ(locks.Take(7, kNoWait).state(), CallLock::State::kHeld);  // creates the directory
  const std::string file = dir_ + "/" + locks.FileName(35);
  const std::string target = base_ + "/target";
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  ReplyOrigin origin;
  origin.sequence = 3;
  {
    CallLock held = locks.Take(35, kNoWait);
    EXPECT_EQ(held.state(), CallLock::State::kHeld);
    held.Record(origin);
  }
  struct stat st{};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "nothing was created through the link";
}

TEST_F(CallLockTest, OneHolderPerProcedureAcrossInstances)
{
  CallLocks first(kTopic, dir_);
  CallLocks second(kTopic, dir_);
  CallLocks other_robot("zelvar_jmk/RPC/Tavin4_000999", dir_);
  {
    CallLock held = first.Take(35, kNoWait);
    ASSERT_EQ(held.state(), CallLock::State::kHeld);
    EXPECT_EQ(second.Take(35, std::chrono::milliseconds(20)).state(), CallLock::State::kBusy);
    EXPECT_EQ(second.Take(36, kNoWait).state(), CallLock::State::kHeld) << "another procedure";
    EXPECT_EQ(other_robot.Take(35, kNoWait).state(), CallLock::State::kHeld) << "another robot";
  }
  EXPECT_EQ(second.Take(35, kNoWait).state(), CallLock::State::kHeld) << "released with its holder";
}

TEST_F(CallLockTest, TheLastAcceptedReplyIsHandedToTheNextHolder)
{
  CallLocks first(kTopic, dir_);
  CallLocks second(kTopic, dir_);
  ReplyOrigin origin;
  origin.writer.fill(0xab);
  origin.sequence = 41;
  {
    CallLock held = first.Take(35, kNoWait);
    EXPECT_FALSE(held.consumed().valid());
    held.Record(origin);
  }
  CallLock next = second.Take(35, kNoWait);
  ASSERT_EQ(next.state(), CallLock::State::kHeld);
  EXPECT_EQ(next.consumed().writer, origin.writer);
  EXPECT_EQ(next.consumed().sequence, 41);
  EXPECT_FALSE(second.Take(36, kNoWait).consumed().valid()) << "per procedure";
}

// A holder killed while it owes replies: a caller waiting for the lock learns that the holder's call got no reply,
// and the next holder takes over what the record says is owed; a holder that let go leaves nothing owed, and a
// record of an earlier version (the last reply alone) owes nothing.
TEST_F(CallLockTest, WhatAKilledHolderOwesIsHandedToTheNextHolder)
{
  OwedSummary owed;
  owed.count = 3;
  owed.silent = 1;
  owed.unanswered = true;
  owed.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  owed.origin.writer.fill(0xcd);
  owed.origin.sequence = 9;
  const pid_t child = StartHolder(35, [&owed](CallLock& held) { held.Owe(owed); });
  ASSERT_GT(child, 0);
  CallLocks locks(kTopic, dir_);
  EXPECT_TRUE(locks.HolderUnanswered(35));
  EXPECT_FALSE(locks.HolderUnanswered(36)) << "per procedure";
  EndHolder(child);
  {
    CallLock next = locks.Take(35, kNoWait);
    ASSERT_EQ(next.state(), CallLock::State::kHeld);
    const OwedSummary handed = next.HandedOver();
    EXPECT_EQ(handed.count, 3u);
    EXPECT_EQ(handed.silent, 1u);
    EXPECT_TRUE(handed.unanswered);
    EXPECT_EQ(handed.until, owed.until);
    EXPECT_EQ(next.consumed().sequence, 9);
    next.LetGo(ReplyOrigin{});
  }
  CallLock after = locks.Take(35, kNoWait);
  EXPECT_EQ(after.HandedOver().count, 0u) << "let go with nothing owed";
  EXPECT_EQ(after.consumed().sequence, 9);
  EXPECT_FALSE(locks.HolderUnanswered(35));

  // The record of an earlier version: the last reply's writer and sequence number alone.
  std::array<uint8_t, 24> earlier{};
  earlier[16] = 5;
  const int fd = open((dir_ + "/" + locks.FileName(37)).c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, earlier.data(), earlier.size()), 24);
  close(fd);
  CallLock old = locks.Take(37, kNoWait);
  EXPECT_EQ(old.consumed().sequence, 5);
  EXPECT_EQ(old.HandedOver().count, 0u);
}

TEST_F(CallLockTest, AHolderInAnotherProcessExcludesThisOne)
{
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CallLocks locks(kTopic, dir_);
    CallLock held = locks.Take(35, kNoWait);
    const char state = held.state() == CallLock::State::kHeld ? 'h' : 'x';
    (void)!write(to_parent[1], &state, 1);
    char go = 0;
    (void)!read(to_child[0], &go, 1);  // holds until the parent has tried
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(to_parent[0], &state, 1), 1);
  ASSERT_EQ(state, 'h');
  CallLocks locks(kTopic, dir_);
  EXPECT_EQ(locks.Take(35, std::chrono::milliseconds(20)).state(), CallLock::State::kBusy);
  (void)!write(to_child[1], "g", 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(locks.Take(35, kNoWait).state(), CallLock::State::kHeld);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) {
    close(fd);
  }
}

// Another user's program: the lock keeps it apart from this one, both ways.
TEST_F(CallLockTest, AHolderOfAnotherUserExcludesThisOneAndTheOtherWayRound)
{
  for (const bool other_holds : {true, false}) {
    SCOPED_TRACE(other_holds ? "the other user holds" : "this user holds");
    CallLocks locks(kTopic, dir_);
    CallLock mine;
    if (!other_holds) {
      mine = locks.Take(35, kNoWait);
      ASSERT_EQ(mine.state(), CallLock::State::kHeld);
    }
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
        (void)!write(to_parent[1], "u", 1);
        _exit(1);
      }
      CallLocks theirs(kTopic, "/nonexistent/zelvar-jmk-other");  // no record place of its own
      CallLock held = theirs.Take(35, kNoWait);
      const CallLock::State st = held.state();
      const char state = st == CallLock::State::kHeld ? 'h' : st == CallLock::State::kBusy ? 'b' : 'x';
      (void)!write(to_parent[1], &state, 1);
      char go = 0;
      (void)!read(to_child[0], &go, 1);
      _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(to_parent[0], &state, 1), 1);
    if (state == 'u') {
      GTEST_SKIP() << "cannot change to another user here";
    }
    EXPECT_EQ(state, other_holds ? 'h' : 'b');
    if (other_holds) {
      EXPECT_EQ(locks.Take(35, std::chrono::milliseconds(20)).state(), CallLock::State::kBusy);
    }
    (void)!write(to_child[1], "g", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) {
      close(fd);
    }
  }
}

// The record never says less than is owed: a holder killed after what it owes shrank leaves the larger count
// (which the reply it took pays at the next holder); one that lets go, or is dropped with its client, leaves what
// it owed last.
TEST_F(CallLockTest, TheRecordNeverSaysLessThanIsOwed)
{
  OwedSummary two;
  two.count = 2;
  two.unanswered = true;
  two.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  OwedSummary one = two;
  one.count = 1;
  const pid_t child = StartHolder(35, [&](CallLock& held) {
    held.Owe(two);
    held.Owe(one);
  });
  ASSERT_GT(child, 0);
  EndHolder(child);
  CallLocks locks(kTopic, dir_);
  {
    CallLock next = locks.Take(35, kNoWait);
    ASSERT_EQ(next.state(), CallLock::State::kHeld);
    EXPECT_EQ(next.HandedOver().count, 2u) << "killed holder";
    next.Owe(two);
    next.Owe(one);
  }
  {
    CallLock next = locks.Take(35, kNoWait);
    EXPECT_EQ(next.HandedOver().count, 1u) << "dropped holder";
    next.LetGo(ReplyOrigin{});
  }
  EXPECT_EQ(locks.Take(35, kNoWait).HandedOver().count, 0u) << "let go";

  // A record file removed (or replaced) meanwhile: the next holder writes the one that the directory names.
  ASSERT_EQ(unlink((dir_ + "/" + locks.FileName(35)).c_str()), 0);
  {
    CallLock held = locks.Take(35, kNoWait);
    held.Owe(two);
  }
  CallLocks other(kTopic, dir_);
  EXPECT_EQ(other.Take(35, kNoWait).HandedOver().count, 2u) << "written into the removed file";
}

// A record file that one instance keeps open is moved aside while it is not in use, and the name then leads to another
// file or to none (the old one renamed away, within the directory or out of it, or given a second link and replaced
// by a rename): whichever instance kept the old file, what a holder leaves owed reaches the next holder.
TEST_F(CallLockTest, AKeptRecordIsUsedOnlyWhileItsNameLeadsToIt)
{
  struct Case
  {
    const char* what;
    // Moves the record at `path` aside; `base` lies outside the directory, on the same file system.
    int (*move)(const std::string& path, const std::string& base);
  };
  const Case cases[] = {
      {"renamed within the directory",
       [](const std::string& p, const std::string&) { return rename(p.c_str(), (p + ".moved").c_str()); }},
      {"renamed out of the directory",
       [](const std::string& p, const std::string& b) { return rename(p.c_str(), (b + "/moved").c_str()); }},
      {"linked and replaced by a rename",
       [](const std::string& p, const std::string&) {
         const std::string fresh = p + ".new";
         const int fd = open(fresh.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
         if (fd < 0) {
           return -1;
         }
         close(fd);
         return link(p.c_str(), (p + ".backup").c_str()) == 0 ? rename(fresh.c_str(), p.c_str()) : -1;
       }},
  };
  uint32_t id = 50;
  for (const Case& c : cases) {
    for (const bool holder_kept : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (holder_kept ? ", kept by the holder" : ", kept by the next holder"));
      ++id;
      std::string path;
      ExpectOwedHandedOn(id, holder_kept, [&](const CallLocks& keeper) {
        path = dir_ + "/" + keeper.FileName(id);
        return c.move(path, base_);
      });
      (void)!std::system(("rm -f '" + base_ + "/moved' '" + path + ".moved' '" + path + ".backup'").c_str());
    }
  }
}

// The record directory that an instance keeps open is moved while it is not in use (renamed away, removed, or
// removed and made anew): whichever instance kept the old one, both use the directory that the path leads to, and
// what a holder leaves owed reaches the next holder.
TEST_F(CallLockTest, AKeptDirectoryIsUsedOnlyWhileItsPathLeadsToIt)
{
  struct Case
  {
    const char* what;
    // Moves the directory `dir` aside; `base` holds it.
    int (*move)(const std::string& dir, const std::string& base);
  };
  const Case cases[] = {
      {"renamed away", [](const std::string& d, const std::string& b) { return rename(d.c_str(), (b + "/moved").c_str()); }},
      {"removed", [](const std::string& d, const std::string&) { return std::system(("rm -rf '" + d + "'").c_str()); }},
      {"removed and made anew",
       [](const std::string& d, const std::string&) {
         return std::system(("rm -rf '" + d + "'").c_str()) == 0 ? mkdir(d.c_str(), 0700) : -1;
       }},
  };
  uint32_t id = 60;
  for (const Case& c : cases) {
    for (const bool holder_kept : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (holder_kept ? ", kept by the holder" : ", kept by the next holder"));
      ++id;
      ExpectOwedHandedOn(id, holder_kept, [&](const CallLocks&) { return c.move(dir_, base_); });
      (void)!std::system(("rm -rf '" + base_ + "/moved'").c_str());
    }
  }
}

// A record that cannot be made or written (a full disk, no inode left, a write cut short) is reported by one
// warning, however many calls meet it, and is never taken for written: once the cause has gone, what is owed is
// written at the next chance, and a holder killed then hands all of it to the next holder.
TEST_F(CallLockTest, ARecordThatCannotBeMadeOrWrittenIsReportedOnceAndWrittenLater)
{
  struct Case
  {
    const char* what;
    const char* tmpfs;  // options of a small file system of the test's own to hold the directory; null: none
    // Brought about and taken away in the holder's program, `base` being where the directory lies.
    void (*cause)(const std::string& base);
    void (*clear)(const std::string& base);
    const char* warning;
  };
  const Case cases[] = {
      {"a full disk", "size=64k,mode=0700",
       [](const std::string& b) {
         const int fd = open((b + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
         const std::array<char, 4096> block{};
         while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
         }
         close(fd);
       },
       [](const std::string& b) { unlink((b + "/filler").c_str()); }, "Cannot write the record"},
      {"no inode left", "size=64k,nr_inodes=32,mode=0700",
       [](const std::string& b) {
         for (int i = 0; i < 64; ++i) {
           const int fd = open((b + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
           if (fd < 0) {
             break;
           }
           close(fd);
         }
       },
       [](const std::string& b) {
         for (int i = 0; i < 64; ++i) {
           unlink((b + "/filler" + std::to_string(i)).c_str());
         }
       },
       "Cannot make the record"},
      {"a write cut short by a file size limit", nullptr,
       [](const std::string&) {
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit{};
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 40;
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       [](const std::string&) {
         rlimit limit{};
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = limit.rlim_max;
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "Cannot write the record"},
  };
  OwedSummary two;
  two.count = 2;
  two.unanswered = true;
  two.until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = base_ + "/row" + std::to_string(++row);
    if (c.tmpfs != nullptr ? !MountSmall(base, c.tmpfs) : mkdir(base.c_str(), 0700) != 0) {
      ADD_FAILURE() << "no small file system of the test's own here (it needs the test runner's mount namespace)";
      continue;
    }
    dir_ = base + "/locks";
    SharedWarnings warnings;
    // The holder's program: a call of another procedure makes the directory, then the cause comes; a first call
    // meets it and lets go, a second meets it and stays owing two replies while the cause goes.
    const pid_t child = StartHolder(
        92,
        [&](CallLock& held) {
          held.Owe(two);
          c.clear(base);
          held.Owe(two);
        },
        false,
        [&](CallLocks& locks) {
          locks.Take(90, kNoWait).LetGo(ReplyOrigin{});
          c.cause(base);
          CallLock first = locks.Take(91, kNoWait);
          first.Owe(two);
          first.LetGo(ReplyOrigin{});
        });
    ASSERT_GT(child, 0);
    EndHolder(child);
    CallLocks locks(kTopic, dir_);
    CallLock next = locks.Take(92, kNoWait);
    ASSERT_EQ(next.state(), CallLock::State::kHeld);
    EXPECT_EQ(next.HandedOver().count, 2u) << "the next holder did not learn what was left owed";
    EXPECT_EQ(warnings.count(), 1) << "first: " << warnings.first();
    EXPECT_NE(warnings.first().find(c.warning), std::string::npos) << warnings.first();
  }
}

// Something other than a regular file where a record belongs (a FIFO, which a plain open waits on for a writer; a
// directory) is passed over at once, by a caller that learns what the lock's holder waits for as by the next
// holder, and the lock holds all the same.
TEST_F(CallLockTest, ARecordThatIsNotARegularFileHoldsNoCall)
{
  struct Case
  {
    const char* what;
    int (*plant)(const std::string& path);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
  };
  CallLocks holder(kTopic, dir_);
  CallLocks other(kTopic, dir_);
  ASSERT_EQ(holder.Take(7, kNoWait).state(), CallLock::State::kHeld);  // creates the directory
  uint32_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    const std::string path = dir_ + "/" + holder.FileName(id);
    ASSERT_EQ(c.plant(path), 0);
    // A FIFO that blocked an open is given a writer, so that the test ends.
    const auto settle = [&path](std::future<bool>& done) {
      const bool in_time = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
      if (!in_time) {
        close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
      }
      return in_time;
    };
    {
      CallLock held = holder.Take(id, kNoWait);
      ASSERT_EQ(held.state(), CallLock::State::kHeld);
      auto unanswered = std::async(std::launch::async, [&] { return other.HolderUnanswered(id); });
      EXPECT_TRUE(settle(unanswered)) << "reading the holder's record blocked";
      EXPECT_FALSE(unanswered.get());
      EXPECT_EQ(other.Take(id, kNoWait).state(), CallLock::State::kBusy);
    }
    auto taken = std::async(std::launch::async, [&] {
      CallLock next = other.Take(id, kNoWait);
      const bool held = next.state() == CallLock::State::kHeld && next.HandedOver().count == 0;
      next.LetGo(ReplyOrigin{});
      return held;
    });
    EXPECT_TRUE(settle(taken)) << "opening the record to take the lock blocked";
    EXPECT_TRUE(taken.get());
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
  }
}

// A holder stopped in the middle (a debugger, SIGSTOP) keeps the lock, however long the others wait; it goes when
// the holder ends, however it ends.
TEST_F(CallLockTest, AStoppedHolderKeepsTheLockUntilItEnds)
{
  const pid_t child = StartHolder(35, [](CallLock&) {}, true);
  ASSERT_GT(child, 0);
  CallLocks locks(kTopic, dir_);
  EXPECT_EQ(locks.Take(35, std::chrono::milliseconds(200)).state(), CallLock::State::kBusy);
  EndHolder(child);
  EXPECT_EQ(locks.Take(35, kNoWait).state(), CallLock::State::kHeld);
}

}  // namespace
