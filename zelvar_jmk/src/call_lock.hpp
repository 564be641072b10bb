// Advisory lock that serialises the attempts of remote calls of one procedure to one robot among every SDK
// instance of this user on this machine. A reply carries no caller identity: two instances that wait for replies
// of the same procedure on the same robot at once would each take whichever reply comes first. Holding this lock
// for one attempt lets only one of them wait at a time; the lock file also keeps where the last accepted reply
// came from, so the next holder ignores that reply (and earlier ones) should it reach its own reader late.
//
// Place: one directory per user, "/tmp/zelvar-jmk-<uid>", created 0700; it is used only when it is a real
// directory (not a symbolic link) owned by this user with no access for group or others, and lock files are opened
// without following links and used only when they are regular files owned by this user. Another user can therefore
// neither plant a lock file nor hold one of ours; one that planted the directory itself only turns the locking off
// for us (calls go on unlocked, with a warning), never blocks our calls. Lock names carry the network namespace,
// since instances in different namespaces cannot share a robot's replies over one loopback.
//
// Not covered: callers on other machines (or in containers with another /tmp, or under another user) that call
// the same procedure of the same robot; a reply that arrives after its attempt timed out; a robot that answers one
// request more than once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "middleware2/fastdds_rpc_client.hpp"

namespace zelvar {
namespace jmk_impl {

// Opens `path` as the lock directory, creating it with mode 0700 when missing. Returns its descriptor only when it
// is a directory (not a link) owned by the effective user with no group or other permission bits.
std::optional<int> OpenLockDirectory(const std::string& path);

// "/tmp/zelvar-jmk-<effective uid>".
std::string DefaultLockDirectory();

class CallLock
{
public:
  enum class State { kHeld, kUnavailable, kBusy };

  CallLock() = default;
  CallLock(CallLock&& other) noexcept;
  CallLock& operator=(CallLock&& other) noexcept;
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  ~CallLock();

  // kHeld: this attempt holds the lock. kUnavailable: no trustworthy lock place; the attempt goes on unlocked.
  // kBusy: another caller held it for the whole wait.
  State state() const { return state_; }
  // The last reply that a holder of this lock accepted (invalid when none is known).
  const zelvar::middleware2::ReplyOrigin& consumed() const { return consumed_; }
  // Notes the reply this holder accepted, for the next holder.
  void Record(const zelvar::middleware2::ReplyOrigin& origin);

private:
  friend class CallLocks;
  int fd_ = -1;
  State state_ = State::kUnavailable;
  zelvar::middleware2::ReplyOrigin consumed_;
};

// The locks of one request/reply topic of one robot (e.g. "zelvar_jmk/RPC/<suffix>").
class CallLocks
{
public:
  explicit CallLocks(std::string topic, std::string directory = DefaultLockDirectory());
  ~CallLocks();
  CallLocks(const CallLocks&) = delete;
  CallLocks& operator=(const CallLocks&) = delete;

  // The lock of procedure (request) `id`, waiting up to `wait` while another caller holds it.
  CallLock Take(uint32_t id, std::chrono::milliseconds wait);

  // The lock file's name for `id` (inside the directory).
  std::string FileName(uint32_t id) const;

private:
  std::string topic_;
  std::string directory_;
  std::string name_prefix_;
  std::mutex mutex_;
  bool opened_ = false;
  int dir_fd_ = -1;
};

// One attempt of a remote call of procedure (request) `id` under its lock: true with the reply when one was
// accepted by `match` in time. Waits for the lock up to twice the reply time-out (a holder keeps it for one attempt
// at most; the rest is room for a loaded machine); an attempt that does not get it sends nothing and fails.
// Without a usable lock place (`locks` null or unavailable) the attempt goes on unlocked.
template <class Client, class Match>
bool LockedAttempt(CallLocks* locks, Client& client, uint32_t id, const typename Client::RequestType& request,
                   typename Client::ReplyType& reply, double timeout_sec, Match match)
{
  CallLock lock;
  if (locks != nullptr) {
    lock = locks->Take(id, std::chrono::milliseconds(static_cast<int64_t>(2000.0 * timeout_sec)));
  }
  if (lock.state() == CallLock::State::kBusy) {
    return false;
  }
  zelvar::middleware2::ReplyOrigin origin;
  if (!client.SendRequestAndGetReply(request, reply, timeout_sec, match, &lock.consumed(), &origin)) {
    return false;
  }
  lock.Record(origin);
  return true;
}

}  // namespace jmk_impl
}  // namespace zelvar
