// Lock that serialises the remote calls of one procedure to one robot among every SDK instance on this machine's
// network namespace, whatever user runs them. A reply carries no caller identity: two instances that wait for
// replies of the same procedure on the same robot at once would each take whichever reply comes first, and so would
// an instance that sends a request while a reply to another instance's earlier request may still come. A call holds
// this lock from its first attempt to its end, and its instance keeps it after the call as long as a reply of the
// call is owed (until the reply came or was written off): only then may another caller send.
//
// The lock is an abstract Unix socket name ("zelvar-jmk/<topic>/<procedure>"), bound by its holder: the kernel
// keeps such names per network namespace, lets any user bind a free one and none take a bound one, and frees it
// when its holder closes it or ends, however it ends. Nobody can therefore switch the lock off for another user;
// when no lock can be had, the attempt sends nothing and fails (CallFailure::kNoLock). A holder that never lets go
// (a stopped process) makes the others' attempts fail after their wait, saying so (CallFailure::kWaitedForOther).
//
// Beside the lock, each user keeps a record of where the last reply accepted under it came from, so that the next
// holder ignores that reply (and earlier ones) should it reach its own reader late. The records live in one
// directory per user, "/tmp/zelvar-jmk-<uid>", created 0700; it is used only when it is a real directory (not a
// symbolic link) owned by this user with no access for group or others, and record files are opened without
// following links and used only when they are regular files owned by this user. Without a usable directory the
// lock still holds and only the record is missing (one warning).
//
// Not covered: callers on other machines or in containers with a network namespace of their own (a robot's
// procedure must not be called from two of them at the same time); a reply already accepted by a caller of another
// user reaching this caller's reader only after this caller has sent its request; a reply that comes after it was
// written off (except where the reply names what it answers, as tool parameters do); a robot that answers one
// request more than once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "call_failure.hpp"
#include "middleware2/fastdds_rpc_client.hpp"

namespace zelvar {
namespace jmk_impl {

// Opens `path` as the record directory, creating it with mode 0700 when missing. Returns its descriptor only when it
// is a directory (not a link) owned by the effective user with no group or other permission bits.
std::optional<int> OpenLockDirectory(const std::string& path);

// "/tmp/zelvar-jmk-<effective uid>".
std::string DefaultLockDirectory();

class CallLock : public zelvar::middleware2::KeptForCall
{
public:
  enum class State { kHeld, kUnavailable, kBusy };

  CallLock() = default;
  CallLock(CallLock&& other) noexcept;
  CallLock& operator=(CallLock&& other) noexcept;
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  ~CallLock() override;

  // kHeld: this attempt holds the lock. kUnavailable: no lock could be had. kBusy: another caller held it for the
  // whole wait.
  State state() const { return state_; }
  // The last reply that a holder of this lock accepted (invalid when none is known).
  const zelvar::middleware2::ReplyOrigin& consumed() const { return consumed_; }
  // Notes the reply this holder accepted, for the next holder.
  void Record(const zelvar::middleware2::ReplyOrigin& origin);
  // Notes the last reply this holder's client received (a reply that paid an owed one, say, after the accepted
  // one), for the next holder, and releases the lock.
  void LetGo(const zelvar::middleware2::ReplyOrigin& last_reply) override;

private:
  friend class CallLocks;
  void Release();
  int socket_fd_ = -1;
  int record_fd_ = -1;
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

  // The lock's abstract socket name for `id` (without the leading NUL).
  std::string LockName(uint32_t id) const;
  // The record file's name for `id` (inside the directory).
  std::string FileName(uint32_t id) const;

private:
  void OpenRecord(uint32_t id, CallLock& lock);

  std::string topic_;
  std::string directory_;
  std::string name_prefix_;
  std::mutex mutex_;
  bool opened_ = false;
  int dir_fd_ = -1;
};

// How one attempt under the lock ended.
enum class LockedAttemptResult { kReplied, kNoReply, kLockBusy, kNoLock };

// What a failed call's attempts met, for its failure text: the lock outranks a silent robot.
inline CallFailure FailureOf(LockedAttemptResult result, CallFailure so_far)
{
  if (result == LockedAttemptResult::kNoLock) {
    return CallFailure::kNoLock;
  }
  if (result == LockedAttemptResult::kLockBusy && so_far != CallFailure::kNoLock) {
    return CallFailure::kWaitedForOther;
  }
  return so_far;
}

// One attempt of a remote call of procedure (request) `id` under its lock: kReplied with the reply when one was
// accepted by `match` in time. Waits for the lock up to twice the reply time-out (room for a holder's attempt and a
// loaded machine); an attempt that does not get it sends nothing. `call` makes the attempt part of a call under the
// client's CallTurn. With `held`, the lock is the call's: taken by the first attempt that gets it, stored there and
// used by the call's further attempts (the owner hands it to the CallTurn, which keeps it while replies are owed);
// without, it is let go when the attempt ends. Without `locks` (null) the attempt goes on unlocked.
template <class Client, class Match>
LockedAttemptResult LockedAttempt(CallLocks* locks, Client& client, const zelvar::middleware2::CallContext* call,
                                  uint32_t id, const typename Client::RequestType& request,
                                  typename Client::ReplyType& reply, double timeout_sec, Match match,
                                  std::shared_ptr<CallLock>* held = nullptr)
{
  CallLock own;
  CallLock* lock = &own;
  if (held != nullptr && *held) {
    lock = held->get();
  } else if (locks != nullptr) {
    own = locks->Take(id, std::chrono::milliseconds(static_cast<int64_t>(2000.0 * timeout_sec)));
    if (own.state() == CallLock::State::kBusy) {
      return LockedAttemptResult::kLockBusy;
    }
    if (own.state() == CallLock::State::kUnavailable) {
      return LockedAttemptResult::kNoLock;
    }
    if (held != nullptr) {
      *held = std::make_shared<CallLock>(std::move(own));
      lock = held->get();
    }
  }
  zelvar::middleware2::ReplyOrigin origin;
  if (!client.SendRequestAndGetReply(request, reply, timeout_sec, match, &lock->consumed(), &origin, call)) {
    return LockedAttemptResult::kNoReply;
  }
  lock->Record(origin);
  return LockedAttemptResult::kReplied;
}

}  // namespace jmk_impl
}  // namespace zelvar
