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
// Beside the lock, each user keeps a record of where the last reply received under it came from, so that the next
// holder ignores that reply (and earlier ones) should it reach its own reader late, and of the replies its holder
// still owes (its attempt under way included), never less than it owes while the lock is held: how many, how many of
// them a silent robot owes, and when the others are written off. A program that ends or is killed while it owes
// replies frees the lock, and the next holder on the machine, whatever program, takes its debts over before it sends:
// it waits for those replies (or their write-off) as for its own, and a caller waiting for the lock learns from the
// record whether the holder's call got no reply from the robot. The records live in one directory per user,
// "/tmp/zelvar-jmk-<uid>", created 0700; it is used only when it is a real directory (not a symbolic link) owned by
// this user with no access for group or others, and record files are opened without following links or waiting (a
// FIFO planted there blocks nobody) and used only when they are regular files owned by this user. The directory and
// each record file are kept open between calls, but each is used only while its path (for a record, its name in the
// directory) still leads to it, the same device and inode, links not followed: once the path is gone or leads to
// another directory or file (the old one renamed away or removed, or replaced), the path is opened (made) anew, so
// that every program reads and writes the records that the path holds. A record that cannot be made or written (no
// usable directory, a full disk, a write cut short) is reported by a warning, once per cause by each CallLocks (not
// once per call), and is never taken for written: the lock still holds, and the holder makes and writes the
// record again at its next write, so that what it owes reaches the next holder once the cause has gone.
//
// Not covered: callers on other machines or in containers with a network namespace of their own (a robot's
// procedure must not be called from two of them at the same time); a reply already accepted by a caller of another
// user reaching this caller's reader only after this caller has sent its request, and the replies that a program of
// another user left owed (each user's records are its own); a reply that comes after it was written off (except
// where the reply names what it answers, as tool parameters do); a robot that answers one request more than once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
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

// The record directory, or a record file open for reading and writing (shared by the locks of one procedure that
// use it in turn): its device and inode tell whether its path still leads to it.
struct KeptFile
{
  KeptFile(int file, dev_t file_device, ino_t file_inode) : fd(file), device(file_device), inode(file_inode) {}
  ~KeptFile();
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  int fd;
  dev_t device;
  ino_t inode;
};

// Where the records of one topic live (the directory and the record files kept open); shared by CallLocks and the
// locks it hands out, which may outlive it.
class RecordPlace;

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
  // The last reply that a holder of this lock received (invalid when none is known).
  const zelvar::middleware2::ReplyOrigin& consumed() const { return consumed_; }
  // Notes the reply this holder accepted, for the next holder.
  void Record(const zelvar::middleware2::ReplyOrigin& origin);
  // Notes the last reply this holder's client received (a reply that paid an owed one, say, after the accepted
  // one), for the next holder, and releases the lock: nothing is owed any more.
  void LetGo(const zelvar::middleware2::ReplyOrigin& last_reply) override;
  // Notes what this holder owes, for the next holder should it end before it has settled.
  void Owe(const zelvar::middleware2::OwedSummary& owed) override;
  // What the holder before this one left owed.
  zelvar::middleware2::OwedSummary HandedOver() const override { return handed_over_; }

private:
  friend class CallLocks;
  void Release();
  // Notes `owed` for the record, written `now` or when the lock is let go or dropped.
  void Write(const zelvar::middleware2::OwedSummary& owed, bool now);
  int socket_fd_ = -1;
  std::shared_ptr<RecordPlace> place_;  // while held
  uint32_t id_ = 0;
  std::shared_ptr<KeptFile> record_;  // null while it cannot be made
  State state_ = State::kUnavailable;
  zelvar::middleware2::ReplyOrigin consumed_;
  zelvar::middleware2::ReplyOrigin written_;  // the last reply noted in the record
  zelvar::middleware2::OwedSummary handed_over_;
  zelvar::middleware2::OwedSummary recorded_;  // what the record file says is owed
  zelvar::middleware2::OwedSummary latest_;    // what is owed, as last noted
  bool behind_ = false;                        // latest_ is not (yet) in the record file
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
  // Whether the record of `id` (read without the lock) says that its holder's call got no reply from the robot in
  // time and still waits for it.
  bool HolderUnanswered(uint32_t id);

private:
  std::string topic_;
  std::shared_ptr<RecordPlace> place_;
};

// A remote call of procedure (request) `id` under its turn in the client and the machine's lock of the procedure:
// before it sends, it waits until no other call of the procedure runs here, takes the lock (which another holder
// keeps while its replies are owed) and waits for the replies that an ended holder left owed, all within `wait`. A
// call that is not ready by then sends nothing and fails with the reason it waited for. Once ready, the lock is
// the call's for all its attempts and is kept after it while replies of it are owed, its record kept up to date.
// Without `locks` (null) the call goes on without the lock.
template <class Client>
class LockedCall
{
public:
  LockedCall(CallLocks* locks, Client& client, uint32_t id, std::chrono::milliseconds owed_for,
             std::chrono::milliseconds wait)
    : client_(client), deadline_(std::chrono::steady_clock::now() + wait), turn_(client, id, owed_for, deadline_)
  {
    // A turn, or a lock, that does not come in time was held up by replies owed to calls of this robot that got
    // none, or by a call that got none: the robot is named, unless the lock's holder waits for nothing of it.
    if (!turn_.ready()) {
      return;
    }
    if (locks != nullptr) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
      lock_ = std::make_shared<CallLock>(locks->Take(id, left));
      if (lock_->state() == CallLock::State::kBusy) {
        failure_ = locks->HolderUnanswered(id) ? CallFailure::kNone : CallFailure::kWaitedForOther;
        return;
      }
      if (lock_->state() == CallLock::State::kUnavailable) {
        failure_ = CallFailure::kNoLock;
        return;
      }
      turn_.Keep(lock_);
      if (!turn_.AwaitSettled(deadline_)) {
        return;
      }
    }
    ready_ = true;
  }
  LockedCall(const LockedCall&) = delete;
  LockedCall& operator=(const LockedCall&) = delete;

  // Whether the call may send; when not, why it failed.
  bool ready() const { return ready_; }
  CallFailure failure() const { return failure_; }

  // One attempt of the ready call: true with the reply when one was accepted by `match` in time. `last`: no
  // further attempt follows.
  bool Attempt(const typename Client::RequestType& request, typename Client::ReplyType& reply, double timeout_sec,
               typename Client::ReplyMatch match, bool last)
  {
    zelvar::middleware2::CallContext context = turn_.context();
    context.last = last;
    return client_.SendRequestAndGetReply(request, reply, timeout_sec, match, lock_ ? &lock_->consumed() : nullptr,
                                          nullptr, &context);
  }

private:
  Client& client_;
  std::chrono::steady_clock::time_point deadline_;
  typename Client::CallTurn turn_;
  std::shared_ptr<CallLock> lock_;
  bool ready_ = false;
  CallFailure failure_ = CallFailure::kNone;
};

}  // namespace jmk_impl
}  // namespace zelvar
