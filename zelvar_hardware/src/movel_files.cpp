/*
 * Carries MoveL requests through files in one directory held open by descriptor. open checks the
 * directory and gathers the uids that may own a request. read_request then reads the request file
 * whole, refusing links, non-regular files, other owners and oversize files, and reports it as
 * absent, changed or stable; once it has stayed the same for settle_time, only its file status is
 * compared. write_line places reply files by writing a unique temporary file and renaming it, and
 * close, also run by open and the destructor, drops the descriptor and the read state.
 */
#include "zelvar_hardware/movel_files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <random>

namespace zelvar_hardware
{

namespace
{

std::string errno_text(int error)
{
  return std::strerror(error);
}

// The uids that may own a request file: this process's user, root and the members of the group.
std::optional<std::string> collect_allowed_uids(const std::string & group, std::vector<uid_t> & uids, gid_t & gid)
{
  // The effective user and root always count, with or without a group.
  uids = {::geteuid(), 0};
  if (group.empty()) {
    return std::nullopt;
  }
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group * found = nullptr;
  int error = 0;
  // getgrnam_r reports ERANGE for a short buffer; it grows fourfold from 16 KiB and stops growing
  // once it reaches 4 MiB.
  while ((error = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
    buffer.size() < (1u << 22))
  {
    buffer.resize(buffer.size() * 4);
  }
  if (error != 0 || found == nullptr) {
    return "group '" + group + "' does not exist";
  }
  gid = entry.gr_gid;
  for (char ** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (const passwd * pw = ::getpwnam(*member)) {
      uids.push_back(pw->pw_uid);
    }
  }
  ::setpwent();
  // Users whose primary group is the group are not in gr_mem, so the password database is scanned
  // for them too; a uid may be listed twice, which the find in allowed_owner does not mind.
  while (const passwd * pw = ::getpwent()) {
    if (pw->pw_gid == gid) {
      uids.push_back(pw->pw_uid);
    }
  }
  ::endpwent();
  return std::nullopt;
}

int64_t steady_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MoveLFiles::MoveLFiles(std::chrono::nanoseconds settle_time)
: settle_time_(settle_time)
{
}

MoveLFiles::~MoveLFiles()
{
  close();
}

// Any change of device, inode, size, mode, owner, or modification or status-change time makes two
// Identities differ.
MoveLFiles::Identity MoveLFiles::Identity::of(const struct stat & st)
{
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_uid, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
    st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

void MoveLFiles::close()
{
  if (dir_fd_ >= 0) {
    ::close(dir_fd_);
    dir_fd_ = -1;
  }
  // allowed_uids_ and the file names stay; only the read state is reset.
  have_previous_ = false;
  settled_ = false;
  length_ = 0;
}

std::optional<std::string> open_movel_directory(
  const MoveLConfig & config, std::vector<uid_t> & allowed_uids, int & dir_fd)
{
  dir_fd = -1;
  gid_t group_gid = static_cast<gid_t>(-1);
  if (auto error = collect_allowed_uids(config.group, allowed_uids, group_gid)) {
    return error;
  }
  // O_NOFOLLOW refuses a symbolic link as the last path part.
  const int fd = ::open(config.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return "cannot open directory '" + config.directory + "': " + errno_text(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return "cannot inspect directory '" + config.directory + "': " + errno_text(error);
  }
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  std::string why;
  // The directory must belong to this user or root, and may be writable by others only with the
  // sticky bit or, for group write, when its group is the configured one; e.g. mode 0770 with the
  // configured group passes.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = "it belongs to another user";
  } else if ((st.st_mode & S_IWOTH) != 0 && !sticky) {
    why = "every user can write it";
  } else if ((st.st_mode & S_IWGRP) != 0 && !sticky && st.st_gid != group_gid) {
    why = "a group other than the configured one can write it";
  }
  if (!why.empty()) {
    ::close(fd);
    return "directory '" + config.directory + "' is not safe for the MoveL files: " + why;
  }
  dir_fd = fd;
  return std::nullopt;
}

std::optional<std::string> MoveLFiles::open(const MoveLConfig & config)
{
  // Closing first means a failed open leaves no directory open.
  close();
  int fd = -1;
  if (auto error = open_movel_directory(config, allowed_uids_, fd)) {
    return error;
  }
  dir_fd_ = fd;
  directory_ = config.directory;
  request_name_ = config.request_name;
  ack_name_ = config.ack_name;
  done_name_ = config.done_name;
  return std::nullopt;
}

bool MoveLFiles::allowed_owner(uid_t uid) const
{
  return std::find(allowed_uids_.begin(), allowed_uids_.end(), uid) != allowed_uids_.end();
}

MoveLFiles::ReadStatus MoveLFiles::refuse(const char * why)
{
  have_previous_ = false;
  settled_ = false;
  length_ = 0;
  // problem_ keeps the latest refusal text.
  if (problem_ != why) {
    problem_ = why;
  }
  return ReadStatus::kRefused;
}

MoveLFiles::ReadStatus MoveLFiles::read_request()
{
  if (dir_fd_ < 0) {
    length_ = 0;
    return ReadStatus::kNone;
  }
  if (settled_) {
    // buffer_ still holds the settled content: only a full read writes it, and every full read unsettles first.
    struct stat st {};
    if (::fstatat(dir_fd_, request_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      Identity::of(st) == previous_identity_)
    {
      length_ = previous_length_;
      return ReadStatus::kStable;
    }
    settled_ = false;
  }
  return read_whole();
}

MoveLFiles::ReadStatus MoveLFiles::read_whole()
{
  length_ = 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO placed under the name, which the regular-file
  // check then refuses.
  const int fd = ::openat(dir_fd_, request_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      have_previous_ = false;
      return ReadStatus::kNone;
    }
    return refuse(errno == ELOOP ? "the request file is a symbolic link" : "the request file cannot be opened");
  }
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(fd);
    return refuse("the request file is not a regular file");
  }
  if (!allowed_owner(before.st_uid)) {
    ::close(fd);
    return refuse("the request file belongs to a user that may not send requests");
  }
  // Sizes from kMaxRequestSize on are refused before reading.
  if (before.st_size >= static_cast<off_t>(kMaxRequestSize)) {
    ::close(fd);
    return refuse("the request file is too large");
  }
  std::size_t total = 0;
  // Reads retry on EINTR and stop at end of file, an error or a full buffer_.
  while (total < buffer_.size()) {
    const ssize_t n = ::read(fd, buffer_.data() + total, buffer_.size() - total);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  struct stat after {};
  const bool stat_ok = ::fstat(fd, &after) == 0;
  ::close(fd);
  const Identity identity = Identity::of(before);
  length_ = total;
  // Read whole: exactly the size the file had before and after reading, which did not change meanwhile.
  if (!stat_ok || !(identity == Identity::of(after)) || static_cast<off_t>(total) != before.st_size) {
    have_previous_ = false;
    return ReadStatus::kChanged;
  }
  // A read counts as the same only with a previous read of equal identity, length and bytes.
  const bool same = have_previous_ && identity == previous_identity_ && total == previous_length_ &&
    std::memcmp(buffer_.data(), previous_.data(), total) == 0;
  const int64_t now = steady_ns();
  if (!same) {
    std::memcpy(previous_.data(), buffer_.data(), total);
    previous_length_ = total;
    previous_identity_ = identity;
    have_previous_ = true;
    // Each new content restarts the stable time and raises generation_; e.g. with settle_time 2 s,
    // identical reads 0.5 s and 2.1 s later both give kStable and only the second sets settled_.
    stable_since_ns_ = now;
    ++generation_;
    return ReadStatus::kChanged;
  }
  // Content and status unchanged for longer than any file system's time-stamp step: a later change of the file
  // gets another change time.
  settled_ = now - stable_since_ns_ >= settle_time_.count();
  return ReadStatus::kStable;
}

std::optional<std::string> MoveLFiles::write_line(const std::string & name, const std::string & line)
{
  if (dir_fd_ < 0) {
    return std::string("the MoveL directory is not open");
  }
  // One generator per thread, seeded once from random_device, varies the temporary names.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  int fd = -1;
  // Up to 16 names are tried; only EEXIST moves on to another, and any other error ends the call.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++temp_counter_) + "." +
      std::to_string(random() % 1000000007ULL);
    fd = ::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      return "cannot create '" + directory_ + "/" + temp + "': " + errno_text(errno);
    }
  }
  if (fd < 0) {
    return "cannot create a unique temporary file in '" + directory_ + "'";
  }
  std::optional<std::string> error;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes is reported as EIO.
    if (n <= 0) {
      error = "cannot write '" + directory_ + "/" + temp + "': " + errno_text(n < 0 ? errno : EIO);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !error) {
    error = "cannot close '" + directory_ + "/" + temp + "': " + errno_text(errno);
  }
  // The rename replaces the name in one step, so a reader opens either the earlier file or the
  // whole new line.
  if (!error && ::renameat(dir_fd_, temp.c_str(), dir_fd_, name.c_str()) != 0) {
    error = "cannot rename '" + directory_ + "/" + temp + "' to '" + name + "': " + errno_text(errno);
  }
  // On any failure the temporary file is removed.
  if (error) {
    ::unlinkat(dir_fd_, temp.c_str(), 0);
  }
  return error;
}

}  // namespace zelvar_hardware
