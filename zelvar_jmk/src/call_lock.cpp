#include "call_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace zelvar {
namespace jmk_impl {

namespace {

using zelvar::middleware2::ReplyOrigin;

constexpr size_t kRecordSize = 16 + sizeof(int64_t);

// The network namespace's inode, from the link "/proc/self/ns/net" ("net:[4026531840]"); "0" when unknown.
std::string NetworkNamespace()
{
  std::array<char, 64> target{};
  const ssize_t n = readlink("/proc/self/ns/net", target.data(), target.size() - 1);
  if (n <= 0) {
    return "0";
  }
  std::string text(target.data(), static_cast<size_t>(n));
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? "0" : digits;
}

// Topic names hold '/'; file names take letters, digits, '_', '-' and '.' only.
std::string FileSafe(const std::string& text)
{
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-';
    out += plain ? c : '.';
  }
  return out;
}

bool ReadRecord(int fd, ReplyOrigin& origin)
{
  std::array<uint8_t, kRecordSize> bytes{};
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  std::memcpy(origin.writer.data(), bytes.data(), 16);
  std::memcpy(&origin.sequence, bytes.data() + 16, sizeof(int64_t));
  return true;
}

}  // namespace

std::optional<int> OpenLockDirectory(const std::string& path)
{
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
    close(fd);
    return std::nullopt;
  }
  return fd;
}

std::string DefaultLockDirectory() { return "/tmp/zelvar-jmk-" + std::to_string(geteuid()); }

CallLock::CallLock(CallLock&& other) noexcept
  : fd_(std::exchange(other.fd_, -1)), state_(other.state_), consumed_(other.consumed_)
{
}

CallLock& CallLock::operator=(CallLock&& other) noexcept
{
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
    consumed_ = other.consumed_;
  }
  return *this;
}

// Closing the file releases the lock.
CallLock::~CallLock()
{
  if (fd_ >= 0) {
    close(fd_);
  }
}

void CallLock::Record(const ReplyOrigin& origin)
{
  if (fd_ < 0 || !origin.valid()) {
    return;
  }
  std::array<uint8_t, kRecordSize> bytes{};
  std::memcpy(bytes.data(), origin.writer.data(), 16);
  std::memcpy(bytes.data() + 16, &origin.sequence, sizeof(int64_t));
  (void)!pwrite(fd_, bytes.data(), bytes.size(), 0);
}

CallLocks::CallLocks(std::string topic, std::string directory)
  : topic_(std::move(topic)), directory_(std::move(directory)),
    name_prefix_("net" + NetworkNamespace() + "_" + FileSafe(topic_) + "_")
{
}

CallLocks::~CallLocks()
{
  if (dir_fd_ >= 0) {
    close(dir_fd_);
  }
}

std::string CallLocks::FileName(uint32_t id) const { return name_prefix_ + std::to_string(id) + ".lock"; }

CallLock CallLocks::Take(uint32_t id, std::chrono::milliseconds wait)
{
  CallLock lock;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!opened_) {
      opened_ = true;
      const std::optional<int> fd = OpenLockDirectory(directory_);
      if (fd) {
        dir_fd_ = *fd;
      } else {
        spdlog::warn("[zelvar::jmk::Robot] Cannot use the lock directory {} (it must be this user's own, mode 0700); "
                     "remote calls on {} are not serialised with other SDK instances",
                     directory_, topic_);
      }
    }
  }
  if (dir_fd_ < 0) {
    return lock;
  }
  const int fd = openat(dir_fd_, FileName(id).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (fd >= 0) {
      close(fd);
    }
    spdlog::debug("[zelvar::jmk::Robot] Cannot open the lock file {}", FileName(id));
    return lock;
  }
  lock.fd_ = fd;
  // Polled rather than blocking, so that a holder that never lets go (a stopped process) costs one bounded wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return lock;  // unavailable: closes the file
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.state_ = CallLock::State::kBusy;
      return lock;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  lock.state_ = CallLock::State::kHeld;
  ReplyOrigin consumed;
  if (ReadRecord(fd, consumed)) {
    lock.consumed_ = consumed;
  }
  return lock;
}

}  // namespace jmk_impl
}  // namespace zelvar
