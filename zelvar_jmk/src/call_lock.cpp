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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace zelvar {
namespace jmk_impl {

namespace {

using zelvar::middleware2::OwedSummary;
using zelvar::middleware2::ReplyOrigin;

// A record: where the last reply came from (writer GUID, sequence number: the part that earlier versions read),
// then what its holder owes: a mark, the count, the silent robot's count, whether an attempt went unanswered, the
// write-off time on the steady clock (CLOCK_MONOTONIC, shared by the machine's processes), the boot it belongs to,
// and a checksum over all of it (a caller waiting for the lock reads the record while its holder writes it).
constexpr size_t kOriginSize = 16 + sizeof(int64_t);
constexpr uint32_t kOwedMark = 0x5a4a4432;  // "ZJD2"
constexpr size_t kRecordSize = kOriginSize + 4 * sizeof(uint32_t) + 3 * sizeof(uint64_t);

uint64_t Checksum(const uint8_t* bytes, size_t size)
{
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ULL;
  }
  return hash;
}

// This boot of the machine: a steady-clock time means nothing in another.
uint64_t BootId()
{
  static const uint64_t id = [] {
    std::array<uint8_t, 64> text{};
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return uint64_t{0};
    }
    const ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    return n > 0 ? Checksum(text.data(), static_cast<size_t>(n)) : uint64_t{0};
  }();
  return id;
}

std::array<uint8_t, kRecordSize> Encode(const ReplyOrigin& origin, const OwedSummary& owed)
{
  std::array<uint8_t, kRecordSize> bytes{};
  std::memcpy(bytes.data(), origin.writer.data(), 16);
  std::memcpy(bytes.data() + 16, &origin.sequence, sizeof(int64_t));
  const uint32_t words[4] = {kOwedMark, owed.count, owed.silent, owed.unanswered ? 1U : 0U};
  std::memcpy(bytes.data() + kOriginSize, words, sizeof(words));
  const int64_t until = std::chrono::duration_cast<std::chrono::nanoseconds>(owed.until.time_since_epoch()).count();
  const uint64_t boot = BootId();
  std::memcpy(bytes.data() + kOriginSize + sizeof(words), &until, sizeof(until));
  std::memcpy(bytes.data() + kOriginSize + sizeof(words) + 8, &boot, sizeof(boot));
  const uint64_t sum = Checksum(bytes.data(), kRecordSize - 8);
  std::memcpy(bytes.data() + kRecordSize - 8, &sum, sizeof(sum));
  return bytes;
}

// The record's last reply, and what its holder owes when the record says so (a record of an earlier version, a
// torn or foreign one, or one of another boot owes nothing).
bool ReadRecord(int fd, ReplyOrigin& origin, OwedSummary* owed)
{
  std::array<uint8_t, kRecordSize> bytes{};
  const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
  if (n < static_cast<ssize_t>(kOriginSize)) {
    return false;
  }
  std::memcpy(origin.writer.data(), bytes.data(), 16);
  std::memcpy(&origin.sequence, bytes.data() + 16, sizeof(int64_t));
  if (owed == nullptr || n != static_cast<ssize_t>(kRecordSize)) {
    return true;
  }
  uint32_t words[4];
  int64_t until = 0;
  uint64_t boot = 0;
  uint64_t sum = 0;
  std::memcpy(words, bytes.data() + kOriginSize, sizeof(words));
  std::memcpy(&until, bytes.data() + kOriginSize + sizeof(words), sizeof(until));
  std::memcpy(&boot, bytes.data() + kOriginSize + sizeof(words) + 8, sizeof(boot));
  std::memcpy(&sum, bytes.data() + kRecordSize - 8, sizeof(sum));
  if (words[0] != kOwedMark || sum != Checksum(bytes.data(), kRecordSize - 8) || boot != BootId()) {
    return true;
  }
  owed->count = words[1];
  owed->silent = std::min(words[2], words[1]);
  owed->unanswered = words[3] != 0;
  owed->until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until));
  owed->origin = origin;
  return true;
}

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

// Opens the record file `name` in the directory `dir_fd` with `flags` (O_RDONLY, or O_RDWR | O_CREAT): its
// descriptor only when it is a regular file owned by this user, -1 otherwise with `reason` saying why; `st`
// receives what the file is. Links are not followed, and nothing else that may stand there holds the caller: a FIFO
// without a writer, say, would block a plain open for ever.
int OpenRecordFile(int dir_fd, const std::string& name, int flags, struct stat& st, std::string& reason)
{
  const int fd = openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    reason = "not a regular file of this user";
    close(fd);
    return -1;
  }
  return fd;
}

// Opens (makes, with mode 0700, when missing) the directory at `path`: its descriptor only when it is a directory
// (not a link) owned by this user with no group or other permission bits, -1 otherwise with `reason` saying why;
// `st` receives what the directory is.
int OpenDirectory(const std::string& path, struct stat& st, std::string& reason)
{
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = std::strerror(errno);
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
    reason = "not this user's own directory with mode 0700";
    close(fd);
    return -1;
  }
  return fd;
}

// Whether `path` (relative to the directory `dir_fd`, not followed should it be a link) leads to the open `file`:
// the same device and inode. The file being open keeps its inode, so no file made since can have its number.
bool Leads(int dir_fd, const std::string& path, const KeptFile& file)
{
  struct stat named{};
  return fstatat(dir_fd, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == file.device &&
         named.st_ino == file.inode;
}

}  // namespace

// Where the records of one topic live. The directory and the record files are kept open between calls, each used
// only while its path leads to it; what keeps a record from being made or written is warned of once per cause.
class RecordPlace
{
public:
  enum class Trouble { kDirectory, kMake, kWrite };

  RecordPlace(std::string topic, std::string directory)
    : topic_(std::move(topic)),
      directory_(std::move(directory)),
      name_prefix_("net" + NetworkNamespace() + "_" + FileSafe(topic_) + "_")
  {
  }

  std::string FileName(uint32_t id) const { return name_prefix_ + std::to_string(id) + ".lock"; }

  // The directory that the path leads to, opened (made) anew when the one kept is no longer it; null when it
  // cannot be used.
  std::shared_ptr<KeptFile> Directory()
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (directory_file_ && Leads(AT_FDCWD, directory_, *directory_file_)) {
      return directory_file_;
    }
    // Never opened, or renamed away, removed or replaced since: its records are no longer the ones that other
    // programs read.
    directory_file_.reset();
    records_.clear();
    struct stat st{};
    std::string reason;
    const int fd = OpenDirectory(directory_, st, reason);
    if (fd >= 0) {
      directory_file_ = std::make_shared<KeptFile>(fd, st.st_dev, st.st_ino);
      return directory_file_;
    }
    guard.unlock();
    Report(Trouble::kDirectory, reason, "");
    return nullptr;
  }

  // The record file of `id` that the directory names, made when missing; null when it cannot be made.
  std::shared_ptr<KeptFile> Record(uint32_t id)
  {
    // The file opened for an earlier lock of `id` is used again only while its path still leads to it: a file
    // removed, renamed away, or replaced by another (a rename over the name, while a second link keeps the old one),
    // or one in a directory renamed away or removed, is not the record that the other programs read, and the path
    // is opened anew. In place of opening the path, one look at it (links not followed); the directory is looked at
    // only when the path leads elsewhere, before a record is opened in it.
    const std::string name = FileName(id);
    std::shared_ptr<KeptFile> file;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto kept = records_.find(id);
      if (kept != records_.end()) {
        file = kept->second;
      }
    }
    if (file && Leads(AT_FDCWD, directory_ + "/" + name, *file)) {
      return file;
    }
    const std::shared_ptr<KeptFile> directory = Directory();
    if (!directory) {
      return nullptr;
    }
    struct stat st{};
    std::string reason;
    const int fd = OpenRecordFile(directory->fd, name, O_RDWR | O_CREAT, st, reason);
    file.reset();
    if (fd >= 0) {
      file = std::make_shared<KeptFile>(fd, st.st_dev, st.st_ino);
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (file) {
        records_[id] = file;
      } else {
        records_.erase(id);
      }
    }
    if (!file) {
      Report(Trouble::kMake, reason, name);
    }
    return file;
  }

  // Warns of what keeps the record `name` (or, with kDirectory, every record) from being made or written, once for
  // each kind and reason: a full disk meets every call and every procedure.
  void Report(Trouble trouble, const std::string& reason, const std::string& name)
  {
    {
      std::lock_guard<std::mutex> guard(reported_mutex_);
      if (!reported_.insert(std::to_string(static_cast<int>(trouble)) + reason).second) {
        return;
      }
    }
    if (trouble == Trouble::kDirectory) {
      spdlog::warn("[zelvar::jmk::Robot] Cannot use the directory {} ({}): remote calls on {} stay serialised with "
                   "other SDK instances, but do not learn which replies those have already taken, nor which ones "
                   "they left owed",
                   directory_, reason, topic_);
      return;
    }
    spdlog::warn("[zelvar::jmk::Robot] Cannot {} the record {} in {} ({}): until that succeeds, the next program that "
                 "calls this procedure on {} may learn neither which replies this one has taken nor which ones it "
                 "leaves owed",
                 trouble == Trouble::kMake ? "make" : "write", name, directory_, reason, topic_);
  }

private:
  const std::string topic_;
  const std::string directory_;
  const std::string name_prefix_;
  std::mutex mutex_;
  std::shared_ptr<KeptFile> directory_file_;  // under the mutex
  // By procedure, under the mutex: the record files kept open, each used while its name still leads to it.
  std::map<uint32_t, std::shared_ptr<KeptFile>> records_;
  std::mutex reported_mutex_;
  std::set<std::string> reported_;  // under reported_mutex_
};

std::optional<int> OpenLockDirectory(const std::string& path)
{
  struct stat st{};
  std::string reason;
  const int fd = OpenDirectory(path, st, reason);
  return fd >= 0 ? std::optional<int>(fd) : std::nullopt;
}

std::string DefaultLockDirectory() { return "/tmp/zelvar-jmk-" + std::to_string(geteuid()); }

CallLock::CallLock(CallLock&& other) noexcept
  : socket_fd_(std::exchange(other.socket_fd_, -1)), place_(std::move(other.place_)), id_(other.id_),
    record_(std::move(other.record_)), state_(other.state_), consumed_(other.consumed_), written_(other.written_),
    handed_over_(other.handed_over_), recorded_(other.recorded_), latest_(other.latest_),
    behind_(std::exchange(other.behind_, false))
{
}

CallLock& CallLock::operator=(CallLock&& other) noexcept
{
  if (this != &other) {
    Release();
    socket_fd_ = std::exchange(other.socket_fd_, -1);
    place_ = std::move(other.place_);
    id_ = other.id_;
    record_ = std::move(other.record_);
    state_ = other.state_;
    consumed_ = other.consumed_;
    written_ = other.written_;
    handed_over_ = other.handed_over_;
    recorded_ = other.recorded_;
    latest_ = other.latest_;
    behind_ = std::exchange(other.behind_, false);
  }
  return *this;
}

// Closing the socket frees its name: the lock is released.
CallLock::~CallLock() { Release(); }

void CallLock::Release()
{
  if (place_ && behind_) {
    Write(latest_, true);  // dropped with its client: what is still owed stays in the record as it is
  }
  place_.reset();
  record_.reset();
  if (socket_fd_ >= 0) {
    close(socket_fd_);
    socket_fd_ = -1;
  }
}

// A lock used without its client's turn (a stop's): what the holder before it left owed stays in the record.
void CallLock::Record(const ReplyOrigin& origin)
{
  if (origin.valid()) {
    OwedSummary owed = handed_over_;
    owed.origin = origin;
    Write(owed, true);
  }
}

void CallLock::LetGo(const ReplyOrigin& last_reply)
{
  OwedSummary settled;
  settled.origin = last_reply;
  Write(settled, true);
  Release();
}

// A record that says more is owed than is holds the next holder back a little longer, should this one be killed
// meanwhile; one that says less would let it send while a reply may still come. So what is owed is written at once
// when it grows, and otherwise when the lock is let go (or dropped): a call that owes nothing at its end writes its
// record twice, its request under way and then the reply it took. The reply that a holder killed meanwhile took
// pays the debt that its record still shows, when it reaches the next holder.
void CallLock::Owe(const OwedSummary& owed)
{
  const bool grows = owed.count > recorded_.count || owed.silent > recorded_.silent ||
                     (owed.unanswered && !recorded_.unanswered) || (owed.count > 0 && owed.until > recorded_.until);
  Write(owed, grows);
}

// A record that could not be made when the lock was taken is made at the next write (the directory made anew, an
// inode freed); one that could not be written, or only in part (a full disk), may then say nothing at all, so it is
// taken to say nothing: what is owed is written again at the next write, and when the lock is let go or dropped.
void CallLock::Write(const OwedSummary& owed, bool now)
{
  if (owed.origin.valid()) {
    written_ = owed.origin;
  }
  latest_ = owed;
  behind_ = true;
  if (!now || !place_) {
    return;
  }
  if (!record_) {
    record_ = place_->Record(id_);
    if (!record_) {
      return;
    }
  }
  const auto bytes = Encode(written_, owed);
  const ssize_t written = pwrite(record_->fd, bytes.data(), bytes.size(), 0);
  if (written == static_cast<ssize_t>(bytes.size())) {
    recorded_ = owed;
    behind_ = false;
    return;
  }
  recorded_ = OwedSummary{};
  place_->Report(RecordPlace::Trouble::kWrite, written < 0 ? std::strerror(errno) : "written only in part",
                 place_->FileName(id_));
}

KeptFile::~KeptFile() { close(fd); }

CallLocks::CallLocks(std::string topic, std::string directory)
  : topic_(std::move(topic)), place_(std::make_shared<RecordPlace>(topic_, std::move(directory)))
{
}

CallLocks::~CallLocks() = default;

std::string CallLocks::LockName(uint32_t id) const { return "zelvar-jmk/" + topic_ + "/" + std::to_string(id); }

std::string CallLocks::FileName(uint32_t id) const { return place_->FileName(id); }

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
  lock.place_ = place_;
  lock.id_ = id;
  lock.record_ = place_->Record(id);
  ReplyOrigin consumed;
  OwedSummary owed;
  if (lock.record_ && ReadRecord(lock.record_->fd, consumed, &owed)) {
    lock.consumed_ = consumed;
    lock.written_ = consumed;
    lock.handed_over_ = owed;
    lock.recorded_ = owed;
  }
  return lock;
}

bool CallLocks::HolderUnanswered(uint32_t id)
{
  const std::shared_ptr<KeptFile> directory = place_->Directory();
  if (!directory) {
    return false;
  }
  struct stat st{};
  std::string reason;
  const int fd = OpenRecordFile(directory->fd, FileName(id), O_RDONLY, st, reason);
  bool unanswered = false;
  if (fd >= 0) {
    // The holder may be writing it: a torn read fails its checksum and is read again.
    for (int i = 0; i < 3; ++i) {
      ReplyOrigin origin;
      OwedSummary owed;
      owed.count = UINT32_MAX;
      if (ReadRecord(fd, origin, &owed) && owed.count != UINT32_MAX) {
        unanswered = owed.unanswered;
        break;
      }
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return unanswered;
}

}  // namespace jmk_impl
}  // namespace zelvar
