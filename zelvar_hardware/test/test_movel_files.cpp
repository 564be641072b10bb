// The MoveL files: which directories are accepted, how the request file is read (whole, unchanged twice, no link
// followed, owned by an allowed user) and how lines are written (unique temporary file, rename, no link followed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/file.h>

#include "refused_flock.hpp"
#include "zelvar_hardware/movel_files.hpp"
#include "zelvar_hardware/movel_folder_lock.hpp"

namespace
{

using zelvar_hardware::MoveLConfig;
using zelvar_hardware::MoveLFiles;
using zelvar_hardware::MoveLFolderLock;
using Status = MoveLFiles::ReadStatus;

class TempDir
{
public:
  TempDir()
  {
    char pattern[] = "/tmp/zelvar_movel_test_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {std::system(("rm -rf '" + path + "'").c_str());}
  std::string file(const std::string & name) const {return path + "/" + name;}
  void write(const std::string & name, const std::string & content) const
  {
    std::ofstream(file(name), std::ios::trunc) << content;
  }
  std::string read(const std::string & name) const
  {
    std::ifstream in(file(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries() const
  {
    std::vector<std::string> names;
    DIR * d = ::opendir(path.c_str());
    while (dirent * e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
        names.push_back(e->d_name);
      }
    }
    ::closedir(d);
    return names;
  }
  std::string path;
};

MoveLConfig config_for(const TempDir & dir)
{
  MoveLConfig c;
  c.directory = dir.path;
  return c;
}

TEST(MoveLFiles, DirectoryChecks)
{
  struct Case { const char * name; mode_t mode; bool accepted; };
  const Case cases[] = {
    {"private", 0700, true},
    {"readable by all", 0755, true},
    {"sticky and writable by all (like /tmp)", 01777, true},
    {"writable by all", 0777, false},
    {"writable by its group", 0770, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path.c_str(), c.mode));
    MoveLFiles files;
    EXPECT_EQ(c.accepted, !files.open(config_for(dir)).has_value());
    EXPECT_EQ(c.accepted, files.is_open());
  }
  // A link in place of the directory, and a directory that belongs to someone else.
  TempDir dir;
  const std::string link = dir.path + "_link";
  ASSERT_EQ(0, ::symlink(dir.path.c_str(), link.c_str()));
  MoveLConfig linked;
  linked.directory = link;
  MoveLFiles files;
  EXPECT_TRUE(files.open(linked).has_value());
  ::unlink(link.c_str());
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(dir.path.c_str(), 65534, 65534));
    EXPECT_TRUE(files.open(config_for(dir)).has_value());
  }
  MoveLConfig unknown_group = config_for(dir);
  unknown_group.group = "no-such-group-zelvar";
  EXPECT_TRUE(files.open(unknown_group).has_value());
}

TEST(MoveLFolderLock, OneHolderPerFolder)
{
  using Result = MoveLFolderLock::Result;
  struct Case
  {
    const char * name;
    std::function<void(const TempDir &)> prepare;  // what is in the folder before the lock is asked for
    Result result;
    const char * why;
  };
  // The folder itself is locked: entries in it, whatever their name, are neither used nor followed.
  const Case cases[] = {
    {"free folder", [](const TempDir &) {}, Result::kHeld, ""},
    {"lock file left by an earlier holder", [](const TempDir & d) {d.write("zelvar_movel_lock", "");}, Result::kHeld,
      ""},
    {"link named like the lock file", [](const TempDir & d) {
        ASSERT_EQ(0, ::symlink((d.path + "/elsewhere").c_str(), d.file("zelvar_movel_lock").c_str()));
      }, Result::kHeld, ""},
    {"directory named like the lock file", [](const TempDir & d) {
        ASSERT_EQ(0, ::mkdir(d.file("zelvar_movel_lock").c_str(), 0700));
      }, Result::kHeld, ""},
    {"folder not safe", [](const TempDir & d) {ASSERT_EQ(0, ::chmod(d.path.c_str(), 0777));}, Result::kUnusable,
      "is not safe for the MoveL files"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    MoveLFolderLock lock;
    const auto outcome = lock.acquire(config_for(dir));
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_NE(std::string::npos, outcome.why.find(c.why)) << outcome.why;
    EXPECT_EQ(c.result == Result::kHeld, lock.held());
    EXPECT_NE(0, ::access(dir.file("elsewhere").c_str(), F_OK));
  }
  {
    // The folder as a link: not followed.
    TempDir dir;
    MoveLConfig linked = config_for(dir);
    linked.directory = dir.path + "_link";
    ASSERT_EQ(0, ::symlink(dir.path.c_str(), linked.directory.c_str()));
    MoveLFolderLock lock;
    EXPECT_EQ(Result::kUnusable, lock.acquire(linked).result);
    ::unlink(linked.directory.c_str());
  }
  if (::geteuid() == 0) {
    // A file named like the lock file, of a user that may not send requests, does not matter; a folder of such a
    // user is not used.
    TempDir dir;
    dir.write("zelvar_movel_lock", "");
    ASSERT_EQ(0, ::chown(dir.file("zelvar_movel_lock").c_str(), 65534, 65534));
    MoveLFolderLock lock;
    EXPECT_EQ(Result::kHeld, lock.acquire(config_for(dir)).result);
    lock.release();
    ASSERT_EQ(0, ::chown(dir.path.c_str(), 65534, 65534));
    const auto outcome = lock.acquire(config_for(dir));
    EXPECT_EQ(Result::kUnusable, outcome.result);
    EXPECT_NE(std::string::npos, outcome.why.find("it belongs to another user")) << outcome.why;
  }

  // Held by another holder (another process's descriptor is the same to flock): taken until it lets go, whatever a
  // cleaner of the folder removes or puts in place meanwhile.
  TempDir dir;
  MoveLFolderLock first;
  ASSERT_EQ(Result::kHeld, first.acquire(config_for(dir)).result);
  MoveLFolderLock second;
  const auto outcome = second.acquire(config_for(dir));
  EXPECT_EQ(Result::kTaken, outcome.result);
  EXPECT_EQ("another hardware component on this machine holds its lock", outcome.why);
  const std::pair<const char *, std::function<void()>> cleaners[] = {
    {"files removed", [&] {std::system(("rm -f '" + dir.path + "'/zelvar_movel_*").c_str());}},
    {"a lock file put in place anew", [&] {dir.write("zelvar_movel_lock", "");}},
    {"files removed again", [&] {std::system(("rm -f '" + dir.path + "'/zelvar_movel_*").c_str());}},
  };
  for (const auto & [name, clean] : cleaners) {
    SCOPED_TRACE(name);
    clean();
    EXPECT_EQ(Result::kTaken, second.acquire(config_for(dir)).result);
    EXPECT_FALSE(second.held());
  }
  EXPECT_EQ(Result::kHeld, first.acquire(config_for(dir)).result);  // the holder asks again: still its own
  first.release();
  EXPECT_EQ(Result::kHeld, second.acquire(config_for(dir)).result);
  const int other = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, ::flock(other, LOCK_EX | LOCK_NB));
  ::close(other);

  // The folder made anew under its name: the old one, which the holder still locks, no longer takes requests; the
  // new one is free, and the holder that asks again (at activation) takes it unless another component has.
  ASSERT_EQ(0, std::system(("rm -rf '" + dir.path + "' && mkdir -m 700 '" + dir.path + "'").c_str()));
  MoveLFolderLock third;
  EXPECT_EQ(Result::kHeld, third.acquire(config_for(dir)).result);
  EXPECT_EQ(Result::kTaken, second.acquire(config_for(dir)).result);
  EXPECT_FALSE(second.held());
  third.release();
  EXPECT_EQ(Result::kHeld, second.acquire(config_for(dir)).result);

  // A file system that refuses locks: the folder cannot be locked, which says nothing of another holder.
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    TempDir refusing;
    MoveLFolderLock lock;
    zelvar_hardware_test::refuse_flock(error);
    const auto refused = lock.acquire(config_for(refusing));
    zelvar_hardware_test::refuse_flock(0);
    EXPECT_EQ(Result::kUnlockable, refused.result);
    EXPECT_EQ(std::strerror(error), refused.why);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(Result::kHeld, lock.acquire(config_for(refusing)).result);
  }
}

TEST(MoveLFiles, RequestCountsOnceReadWholeAndUnchangedTwice)
{
  TempDir dir;
  MoveLFiles files;
  ASSERT_FALSE(files.open(config_for(dir)));
  EXPECT_EQ(Status::kNone, files.read_request());
  dir.write("zelvar_movel_req", "42 0.4");
  EXPECT_EQ(Status::kChanged, files.read_request());
  EXPECT_EQ("42 0.4", files.content());
  // The writer finishes the request: it changed, so it is not taken yet.
  dir.write("zelvar_movel_req", "42 0.4 0.1 0.3 0 0.05\n");
  EXPECT_EQ(Status::kChanged, files.read_request());
  EXPECT_EQ(Status::kStable, files.read_request());
  EXPECT_EQ("42 0.4 0.1 0.3 0 0.05\n", files.content());
  EXPECT_EQ(Status::kStable, files.read_request());
  // Removed and written again: read twice before it counts.
  ::unlink(dir.file("zelvar_movel_req").c_str());
  EXPECT_EQ(Status::kNone, files.read_request());
  dir.write("zelvar_movel_req", "42 0.4 0.1 0.3 0 0.05\n");
  EXPECT_EQ(Status::kChanged, files.read_request());
  EXPECT_EQ(Status::kStable, files.read_request());
}

// A request that stays in place is looked at by its status alone once settled; every way of changing the file is
// still seen, the same-size rewrite whose modification time is put back included.
TEST(MoveLFiles, SettledRequestStillSeesEveryChange)
{
  const std::string request = "42 0.4 0.1 0.3 0 0.05\n";
  const std::string other = "43 0.4 0.1 0.3 0 0.05\n";  // same size
  TempDir dir;
  TempDir elsewhere;
  const std::string req = dir.file("zelvar_movel_req");
  struct Case
  {
    const char * name;
    std::function<void()> change;
    std::vector<Status> then;  // the reads after the change
    std::string content;       // after the last of them
    bool new_content;          // read anew (another generation)
  };
  auto rewrite_keeping_times = [&](const std::string & path) {
      struct stat st {};
      ASSERT_EQ(0, ::stat(path.c_str(), &st));
      std::ofstream(path, std::ios::in | std::ios::out) << other;  // in place, same size
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    };
  const Case cases[] = {
    {"unchanged", [] {}, {Status::kStable, Status::kStable}, request, false},
    {"rewritten in place, same size, modification time put back", [&] {rewrite_keeping_times(req);},
      {Status::kChanged, Status::kStable}, other, true},
    {"rewritten through a hard link elsewhere", [&] {
        const std::string link = elsewhere.file("hard");
        ::unlink(link.c_str());
        ASSERT_EQ(0, ::link(req.c_str(), link.c_str()));
        rewrite_keeping_times(link);
      }, {Status::kChanged, Status::kStable}, other, true},
    {"replaced by rename, same content", [&] {
        dir.write("next", request);
        ASSERT_EQ(0, ::rename(dir.file("next").c_str(), req.c_str()));
      }, {Status::kChanged, Status::kStable}, request, true},
    {"replaced by a link", [&] {
        dir.write("target", request);
        ASSERT_EQ(0, ::symlink(dir.file("target").c_str(), dir.file("link").c_str()));
        ASSERT_EQ(0, ::rename(dir.file("link").c_str(), req.c_str()));
      }, {Status::kRefused}, "", false},
    {"removed", [&] {::unlink(req.c_str());}, {Status::kNone}, "", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(req.c_str());
    dir.write("zelvar_movel_req", request);
    MoveLFiles files(std::chrono::milliseconds(30));
    ASSERT_FALSE(files.open(config_for(dir)));
    EXPECT_EQ(Status::kChanged, files.read_request());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!files.settled() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(Status::kStable, files.read_request());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(files.settled());
    const auto generation = files.generation();
    c.change();
    for (const auto expected : c.then) {
      EXPECT_EQ(expected, files.read_request());
    }
    EXPECT_EQ(c.content, files.content());
    EXPECT_EQ(c.new_content, generation != files.generation());
  }
}

TEST(MoveLFiles, RequestFilesThatAreNotRead)
{
  TempDir dir;
  MoveLFiles files;
  ASSERT_FALSE(files.open(config_for(dir)));
  const std::string req = dir.file("zelvar_movel_req");

  // A planted link, even to a good request.
  dir.write("elsewhere", "42 0.4 0.1 0.3 0 0.05\n");
  ASSERT_EQ(0, ::symlink(dir.file("elsewhere").c_str(), req.c_str()));
  EXPECT_EQ(Status::kRefused, files.read_request());
  EXPECT_EQ(Status::kRefused, files.read_request());
  EXPECT_NE(std::string::npos, files.problem().find("symbolic link"));
  ::unlink(req.c_str());

  // Not a regular file.
  ASSERT_EQ(0, ::mkfifo(req.c_str(), 0600));
  EXPECT_EQ(Status::kRefused, files.read_request());
  ::unlink(req.c_str());

  // Too large.
  dir.write("zelvar_movel_req", std::string(MoveLFiles::kMaxRequestSize, '1'));
  EXPECT_EQ(Status::kRefused, files.read_request());
  ::unlink(req.c_str());

  // Owned by a user who may not send requests.
  if (::geteuid() == 0) {
    dir.write("zelvar_movel_req", "42 0.4 0.1 0.3 0 0.05\n");
    ASSERT_EQ(0, ::chown(req.c_str(), 65534, 65534));
    EXPECT_EQ(Status::kRefused, files.read_request());
    EXPECT_NE(std::string::npos, files.problem().find("user"));
    // The members of a named group may.
    MoveLConfig with_group = config_for(dir);
    with_group.group = "nogroup";  // the primary group of nobody (65534)
    MoveLFiles group_files;
    ASSERT_FALSE(group_files.open(with_group));
    EXPECT_EQ(Status::kChanged, group_files.read_request());
  }
}

TEST(MoveLFiles, LinesReplaceTheirFileInOneStep)
{
  TempDir dir;
  MoveLFiles files;
  ASSERT_FALSE(files.open(config_for(dir)));
  EXPECT_FALSE(files.write_ack("42\n"));
  EXPECT_FALSE(files.write_result("42 ok\n"));
  EXPECT_EQ("42\n", dir.read("zelvar_movel_ack"));
  EXPECT_EQ("42 ok\n", dir.read("zelvar_movel_done"));
  EXPECT_FALSE(files.write_result("43 fail timeout\n"));
  EXPECT_EQ("43 fail timeout\n", dir.read("zelvar_movel_done"));
  // No temporary file stays behind.
  EXPECT_EQ(2u, dir.entries().size());

  // A link planted at the result's place is replaced, not followed.
  dir.write("victim", "precious\n");
  ::unlink(dir.file("zelvar_movel_done").c_str());
  ASSERT_EQ(0, ::symlink(dir.file("victim").c_str(), dir.file("zelvar_movel_done").c_str()));
  EXPECT_FALSE(files.write_result("44 ok\n"));
  EXPECT_EQ("precious\n", dir.read("victim"));
  struct stat st {};
  ASSERT_EQ(0, ::lstat(dir.file("zelvar_movel_done").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("44 ok\n", dir.read("zelvar_movel_done"));
}

TEST(MoveLFiles, WriteErrorsAreReported)
{
  TempDir dir;
  MoveLFiles files;
  EXPECT_TRUE(files.write_result("1 ok\n").has_value());  // not open
  ASSERT_FALSE(files.open(config_for(dir)));
  // A directory in the result's place cannot be replaced by a file.
  ASSERT_EQ(0, ::mkdir(dir.file("zelvar_movel_done").c_str(), 0700));
  const auto error = files.write_result("1 ok\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(std::string::npos, error->find("rename")) << *error;
  EXPECT_EQ(1u, dir.entries().size());  // the temporary file is gone
}

}  // namespace
