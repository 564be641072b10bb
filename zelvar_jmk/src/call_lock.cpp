#include "call_lock.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

namespace zelvar {
namespace jmk_impl {

namespace {

using zelvar::middleware2::ReplyOrigin;

constexpr size_t kRecordSize = 16 + sizeof(int64_t);

// The network namespace's inode, from the link "/proc/self/ns/net" ("net:[4026531840]"); "0" when unknown. Record
// files carry it: the locks are per namespace, the directory is not.
std::string NetworkNamespace()
{
  std::array<char, 64> target{};
  const ssize_t n = readlink("/proc/self/ns/net", target.data(), target.size() - 1);
  if (n <= 0) {
    return "0";
  }
  std::string digits;
  for (ssize_t i = 0; i < n; ++i) {
    if (target[static_cast<size_t>(i)] >= '0' && target[static_cast<size_t>(i)] <= '9') {
      digits += target[static_cast<size_t>(i)];
    }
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
  : socket_fd_(std::exchange(other.socket_fd_, -1)), record_fd_(std::exchange(other.record_fd_, -1)),
    state_(other.state_), consumed_(other.consumed_)
{
}

CallLock& CallLock::operator=(CallLock&& other) noexcept
{
  if (this != &other) {
    Release();
    socket_fd_ = std::exchange(other.socket_fd_, -1);
    record_fd_ = std::exchange(other.record_fd_, -1);
    state_ = other.state_;
    consumed_ = other.consumed_;
  }
  return *this;
}

// Closing the socket frees its name: the lock is released.
CallLock::~CallLock() { Release(); }

void CallLock::Release()
{
  if (record_fd_ >= 0) {
    close(record_fd_);
    record_fd_ = -1;
  }
  if (socket_fd_ >= 0) {
    close(socket_fd_);
    socket_fd_ = -1;
  }
}

void CallLock::Record(const ReplyOrigin& origin)
{
  if (record_fd_ < 0 || !origin.valid()) {
    return;
  }
  std::array<uint8_t, kRecordSize> bytes{};
  std::memcpy(bytes.data(), origin.writer.data(), 16);
  std::memcpy(bytes.data() + 16, &origin.sequence, sizeof(int64_t));
  (void)!pwrite(record_fd_, bytes.data(), bytes.size(), 0);
}

void CallLock::LetGo(const ReplyOrigin& last_reply)
{
  Record(last_reply);
  Release();
}

CallLocks::CallLocks(std::string topic, std::string directory)
  : topic_(std::move(topic)),
    directory_(std::move(directory)),
    name_prefix_("net" + NetworkNamespace() + "_" + FileSafe(topic_) + "_")
{
}

CallLocks::~CallLocks()
{
  if (dir_fd_ >= 0) {
    close(dir_fd_);
  }
}

std::string CallLocks::LockName(uint32_t id) const { return "zelvar-jmk/" + topic_ + "/" + std::to_string(id); }

std::string CallLocks::FileName(uint32_t id) const { return name_prefix_ + std::to_string(id) + ".lock"; }

CallLock CallLocks::Take(uint32_t id, std::chrono::milliseconds wait)
{
  CallLock lock;
  const std::string name = LockName(id);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(address.sun_path)) {
    spdlog::error("[zelvar::jmk::Robot] The lock name {} is too long", name);
    return lock;
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: the abstract namespace
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  lock.socket_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lock.socket_fd_ < 0) {
    spdlog::error("[zelvar::jmk::Robot] Cannot create the lock {}: {}", name, std::strerror(errno));
    return lock;
  }
  // Polled rather than blocking, so that a holder that never lets go (a stopped process) costs one bounded wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  while (bind(lock.socket_fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EADDRINUSE && errno != EINTR) {
      spdlog::error("[zelvar::jmk::Robot] Cannot take the lock {}: {}", name, std::strerror(errno));
      lock.Release();
      return lock;  // unavailable
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.Release();
      lock.state_ = CallLock::State::kBusy;
      return lock;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  lock.state_ = CallLock::State::kHeld;
  OpenRecord(id, lock);
  return lock;
}

void CallLocks::OpenRecord(uint32_t id, CallLock& lock)
{
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!opened_) {
      opened_ = true;
      const std::optional<int> fd = OpenLockDirectory(directory_);
      if (fd) {
        dir_fd_ = *fd;
      } else {
        spdlog::warn("[zelvar::jmk::Robot] Cannot use the directory {} (it must be this user's own, mode 0700): "
                     "remote calls on {} stay serialised with other SDK instances, but do not learn which replies "
                     "those have already taken",
                     directory_, topic_);
      }
    }
  }
  if (dir_fd_ < 0) {
    return;
  }
  const int fd = openat(dir_fd_, FileName(id).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (fd >= 0) {
      close(fd);
    }
    spdlog::debug("[zelvar::jmk::Robot] Cannot open the record file {}", FileName(id));
    return;
  }
  lock.record_fd_ = fd;
  ReplyOrigin consumed;
  if (ReadRecord(fd, consumed)) {
    lock.consumed_ = consumed;
  }
}

}  // namespace jmk_impl
}  // namespace zelvar
