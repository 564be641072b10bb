// Request/reply client: writes a request on "rt/" + topic + "_request" and blocks, up to a time-out, until the next
// record arrives on "rt/" + topic + "_reply". Replies carry no caller identity: whatever reply arrives while a
// call waits completes it, unless the caller hands a match that tells its own replies from others (those of
// another client on the same robot); a reply the match refuses is ignored and the call goes on waiting. A caller may
// also name the last reply already consumed by someone else: that one and every earlier reply of the same writer
// were sent before this request could have been read, so they are ignored as well.
//
// A request never outlives its call: when the attempt that sent it ends, answered or not, the request leaves the
// writer's history, so that the reliable protocol does not deliver it later (after a network loss, say), when its
// caller has long been told that it failed. Only a request that the robot has not acknowledged while nothing was
// heard from the robot stays there while further attempts of its call follow: the middleware is still delivering
// it, and those attempts wait for its reply instead of sending it again (a robot that was paused, say, would carry
// out every copy from its socket buffer). A robot that is heard from and does not acknowledge (a robot process
// started anew while its predecessor's reader is still matched, say) is sent the request again.
//
// Owners that make calls of several attempts (CallTurn) also keep count of the replies still owed: a timed-out
// request that the robot acknowledged will be answered late, and so may one it has not acknowledged but that was
// sent to it (it may lie in the socket buffer of a paused robot, or be on its way); that reply, whenever it comes, is
// dropped rather than taken by a later call of the same procedure. A later call of that procedure sends nothing
// until every reply owed to earlier calls has come or been written off (owed_for after its attempt's time-out); the
// attempts of one call carry the same request, so a late reply to one of them is a right answer for the others.
// Whatever the owner hands to a call's turn (the lock that keeps other programs' calls of the procedure away) is
// kept after the call for as long as replies of the procedure are owed, and let go when the last one came or was
// written off; it learns then where the last reply this client received came from, so that the next holder can
// ignore that reply and every earlier one should they reach its reader late.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/pause.hpp"

namespace zelvar::middleware2 {

// Whole milliseconds that a call waits for its reply; std::nullopt waits without limit (positive infinity).
// Sub-millisecond time-outs and NaN give 0 (no wait); time-outs beyond the 32-bit millisecond range saturate at it
// instead of wrapping around.
inline std::optional<std::uint32_t> ReplyWaitMilliseconds(double timeout_sec)
{
  if (timeout_sec > std::numeric_limits<double>::max()) {
    return std::nullopt;
  }
  if (std::isnan(timeout_sec) || timeout_sec <= 0.0) {
    return 0U;
  }
  const double ms = std::trunc(timeout_sec * 1000.0);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  if (ms >= kMax) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

// Where a reply came from: the GUID of the writer that sent it and that writer's sequence number, which grows with
// every sample the writer sends.
struct ReplyOrigin
{
  std::array<std::uint8_t, 16> writer{};
  std::int64_t sequence = 0;  // 0: no reply

  bool valid() const { return sequence > 0; }
  // True when `later` comes from the same writer as this one and not after it.
  bool Covers(const ReplyOrigin& later) const { return valid() && later.writer == writer && later.sequence <= sequence; }
};

// The replies of one procedure still owed: what a holder of the procedure's lock leaves to the next (see
// KeptForCall).
struct OwedSummary
{
  std::uint32_t count = 0;   // replies owed, the attempt under way included
  std::uint32_t silent = 0;  // of them, owed by a robot silent since: written off only once it is heard again
  bool unanswered = false;   // some attempt timed out without its reply
  // When the last of the others is written off (an attempt under way: its time-out and the write-off after it).
  std::chrono::steady_clock::time_point until{};
  // Where the last reply that the holder's client received came from.
  ReplyOrigin origin;
};

// What an owner hands to a call's turn (see CallTurn::Keep): the machine's lock of the procedure, say.
class KeptForCall
{
public:
  virtual ~KeptForCall() = default;
  // Called once, when it is let go with nothing owed: `last_reply` is where the last reply this client received
  // came from (invalid when none came).
  virtual void LetGo(const ReplyOrigin& last_reply) = 0;
  // Called whenever what is owed changes while it is kept, under the client's hand-over lock.
  virtual void Owe(const OwedSummary& /*owed*/) {}
  // What the one before it left owed, taken over by the call when handed to it.
  virtual OwedSummary HandedOver() const { return {}; }
};

// How an attempt ended.
enum class AttemptEnd
{
  kReplied,            // a reply was accepted
  kNotWritten,         // the request could not be written
  kUnanswered,         // no reply in time; the robot had not acknowledged the request
  kUnansweredReceived,  // no reply in time, though the robot had acknowledged the request: one reply is owed
  kRepliedUnreceived    // (urgent calls) a reply came, but the robot had not acknowledged the request: the reply
                        // answered an earlier request, and this one may never reach the robot
};

// One call of several attempts, under CallTurn.
struct CallContext
{
  std::uint32_t key = 0;  // procedure (request) number
  std::uint64_t call = 0;
  // How long after its attempt timed out a reply owed to it is waited for; later it is written off.
  std::chrono::milliseconds owed_for{0};
  // False for an attempt that further attempts of the call may follow: should its request go unacknowledged, the
  // request stays with the middleware and the next attempt waits for its reply without sending anything new.
  bool last = true;
  // An urgent call (UrgentCall) waits for no earlier call and no owed reply, and takes the first reply of its key
  // that comes while it waits: that reply pays no debt (the replies still owed pay them when they come).
  bool urgent = false;
};

template <typename Req, typename Rep>
class FastDDSRpcClient
{
public:
  using RequestType = typename Req::type;
  using ReplyType = typename Rep::type;
  // Whether `reply` may answer `request`. Runs on the reception thread under the hand-over lock.
  using ReplyMatch = bool (*)(const RequestType& request, const ReplyType& reply);
  // The procedure (request) number a reply carries, by which owed replies are counted.
  using ReplyKey = std::uint32_t (*)(const ReplyType& reply);

  // How long a timed-out attempt waits for the robot's acknowledgement of its request. The request writer asks for
  // acknowledgements every kHeartbeatPeriod while some are missing, so a request that reached the robot more than
  // that before the time-out has been acknowledged by then; the rest covers one that came just before.
  static constexpr std::chrono::milliseconds kHeartbeatPeriod{100};
  static constexpr std::chrono::milliseconds kAcknowledgementWait{300};
  // How long a call of a procedure waits before it starts when what was kept for the procedure while replies of it
  // were owed has just been let go.
  static constexpr std::chrono::milliseconds kYieldAfterKeeping{20};
  // How often a reply owed by a silent robot is looked at while it is waited for: it is written off only once the
  // robot is heard again, and owed_for after that.
  static constexpr std::chrono::milliseconds kHearingPoll{100};
  // How long a debt handed over by an ended holder waits at least for the robot to be heard, before it counts as a
  // silent robot's: the robot's states come many times in that time.
  static constexpr std::chrono::milliseconds kHandOverHearing{500};
  // Replies of a key that answered nothing here, kept to pay what an ended holder of the key left owed.
  static constexpr std::size_t kUnclaimedKept = 16;

  // One call's turn on its procedure within this client: waits, until `deadline` at the latest, until no other call
  // of the procedure runs and no reply owed to an earlier one is still to come (each is waited for until it came or
  // was written off), and ends the turn when destroyed. A turn that did not come by the deadline is not ready: the
  // call sends nothing.
  class CallTurn
  {
  public:
    CallTurn(FastDDSRpcClient& client, std::uint32_t key, std::chrono::milliseconds owed_for,
             std::chrono::steady_clock::time_point deadline)
      : client_(client)
    {
      context_.key = key;
      context_.owed_for = owed_for;
      context_.call = client_.BeginCall(key, deadline);
    }
    ~CallTurn()
    {
      if (ready()) {
        client_.EndCall(context_);
      }
    }
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;
    bool ready() const { return context_.call != 0; }
    const CallContext& context() const { return context_; }
    // Kept from now until the call ends and, when replies of the procedure are owed then, until the last has come or
    // been written off; the replies it says the one before left owed are owed here from now on. Ready turns only.
    void Keep(std::shared_ptr<KeptForCall> hold) { client_.Attach(context_, std::move(hold)); }
    // Waits until no reply of the procedure is owed, until `deadline` at the latest: false when one still is.
    bool AwaitSettled(std::chrono::steady_clock::time_point deadline)
    {
      return client_.AwaitSettled(context_.key, deadline);
    }

  private:
    FastDDSRpcClient& client_;
    CallContext context_;
  };

  // Creates the request writer and the reply reader (default profile, depth 10), pausing 100 ms after each.
  // Throws the std::runtime_error of the endpoint that could not be created.
  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic)
  {
    request_publisher_ = std::make_shared<FastDDSPublisher<Req>>(participant, topic + "_request");
    request_publisher_->InitializeDefaultProfile(
        10, eprosima::fastrtps::Duration_t(0, static_cast<std::uint32_t>(
                                                  std::chrono::nanoseconds(kHeartbeatPeriod).count())));
    PauseAfterEndpoint();
    reply_subscriber_ = std::make_shared<FastDDSSubscriber<Rep>>(
        participant, topic + "_reply", [this] { OnServerReply(); }, &reply_buffer_, 1);
    try {
      reply_subscriber_->InitializeDefaultProfile(10);
    } catch (...) {
      reply_subscriber_.reset();
      throw;
    }
    PauseAfterEndpoint();
  }

  // The reply reader goes first: until it is deleted the reception thread writes into the reply buffer and
  // touches the completion.
  virtual ~FastDDSRpcClient()
  {
    {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      stopping_ = true;
      settled_.notify_all();
    }
    if (reaper_.joinable()) {
      reaper_.join();
    }
    reply_subscriber_.reset();
    request_publisher_.reset();
  }

  FastDDSRpcClient(const FastDDSRpcClient&) = delete;
  FastDDSRpcClient& operator=(const FastDDSRpcClient&) = delete;

  // A call that must not wait behind others (a stop): it starts at once, whatever call of `key` runs or whatever
  // reply is owed, and its attempts take the first reply of `key` that comes. Such a reply may answer an earlier
  // request, so an attempt of it that gets a reply reports whether the robot had acknowledged its own request
  // (AttemptEnd::kReplied) or not (kRepliedUnreceived). Its timed-out attempts leave replies owed as any call's do.
  CallContext UrgentCall(std::uint32_t key, std::chrono::milliseconds owed_for)
  {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    CallContext context;
    context.key = key;
    context.call = ++call_serial_;
    context.owed_for = owed_for;
    context.urgent = true;
    return context;
  }

  // Counts owed replies by this key. Set once, before the first call.
  void SetReplyKey(ReplyKey key) { key_.store(key); }

  // A count that grows while the robot is heard from (its real-time states), to tell a robot that does not
  // acknowledge a request because it has fallen silent from one that is heard. Set once, before the first call;
  // without it the robot counts as silent, and owed replies are written off by the clock alone. Set again to
  // nothing, while no call runs, before the count goes: a silent robot's debts then stay as they are.
  void SetRobotActivity(std::function<std::uint64_t()> activity)
  {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    activity_ = std::move(activity);
  }

  // Replies owed to timed-out attempts of `key` and not yet come or written off.
  std::size_t Owed(std::uint32_t key)
  {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    PurgeExpired(key, std::chrono::steady_clock::now());
    const auto it = owed_.find(key);
    return it == owed_.end() ? 0 : it->second.size();
  }

  // Before the client goes (its program ends): waits while a reply owed to a robot that is heard from is still to
  // come for what is kept, until it came or was written off, until `deadline` at the latest. Replies owed by a
  // silent robot are not waited for. What is still owed then stays with what is kept (a lock's record) when it is
  // dropped with the client.
  void Settle(std::chrono::steady_clock::time_point deadline)
  {
    std::unique_lock<std::mutex> lock(handover_mutex_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::uint32_t> keys;
      for (const auto& kept : holds_) {
        keys.push_back(kept.first);
      }
      bool awaited = false;
      for (const std::uint32_t key : keys) {
        PurgeExpired(key, now);
        const auto it = owed_.find(key);
        if (it != owed_.end()) {
          for (const Debt& d : it->second) {
            awaited = awaited || !d.silent;
          }
        }
      }
      if (!awaited || now >= deadline) {
        return;
      }
      settled_.wait_until(lock, std::min(deadline, now + kHearingPoll));
    }
  }

  // Returns true with the reply copied into `reply` when one arrived in time; false when the request could not be
  // written or no reply came. One call at a time; others block. Throws std::invalid_argument
  // "timeout_sec must be greater than 0" for a time-out below the double epsilon, before anything is sent.
  // With a match, only a reply it accepts completes the call; any other is ignored within the same time-out. With
  // `stale`, replies it covers are ignored too. `origin`, when given, receives where the accepted reply came from.
  // `call`, given under a CallTurn, makes the attempt part of that call: a timed-out request that was sent to the
  // robot leaves one reply owed, and one the robot has not acknowledged is not sent again by the call's next
  // attempt, which waits for its reply (see CallContext::last). `end`, when given, receives how the attempt ended.
  bool SendRequestAndGetReply(const RequestType& request, ReplyType& reply, double timeout_sec,
                              ReplyMatch match = nullptr, const ReplyOrigin* stale = nullptr,
                              ReplyOrigin* origin = nullptr, const CallContext* call = nullptr,
                              AttemptEnd* end = nullptr)
  {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    if (timeout_sec < std::numeric_limits<double>::epsilon()) {
      throw std::invalid_argument("timeout_sec must be greater than 0");
    }
    AttemptEnd ignored = AttemptEnd::kNotWritten;
    AttemptEnd& outcome = end != nullptr ? *end : ignored;
    // The call's request may still be on its way from an earlier attempt: then nothing new is sent.
    const bool continued = call != nullptr && undelivered_.has_value() && undelivered_->call == call->call;
    // Without a reader matched, a request goes nowhere (volatile durability: a reader matched later never gets it).
    const bool to_reader = continued || MatchedReaders() > 0;
    const std::optional<std::uint32_t> wait_ms = ReplyWaitMilliseconds(timeout_sec);
    // A request sent under a call is owed its reply from the write on, until its attempt ends (and after, should it
    // time out): what is kept for the call learns so before the request leaves, should the program end meanwhile.
    const bool counted = call != nullptr && !continued && key_.load() != nullptr;
    // Armed before the write: a reply may arrive before write() has even returned.
    std::future<bool> done;
    {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      completion_ = std::promise<bool>();
      done = completion_.get_future();
      completed_ = false;
      match_ = match;
      stale_ = stale != nullptr ? *stale : ReplyOrigin{};
      pending_request_ = &request;
      waiting_call_ = call != nullptr ? std::optional<CallContext>(*call) : std::nullopt;
      waiting_.store(true);
      if (counted) {
        const auto now = std::chrono::steady_clock::now();
        in_flight_ = InFlight{call->key, wait_ms.has_value() ? now + std::chrono::milliseconds(*wait_ms) +
                                                                   kAcknowledgementWait + call->owed_for
                                                             : std::chrono::steady_clock::time_point::max()};
        Changed(call->key);
      }
    }
    if (!continued && !request_publisher_->writer()->write(const_cast<RequestType*>(&request))) {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      Disarm();
      ForgetRequests();
      if (counted) {
        in_flight_.reset();
        Changed(call->key);
      }
      outcome = AttemptEnd::kNotWritten;
      return false;
    }
    if (!wait_ms.has_value()) {
      done.wait();
    } else if (*wait_ms > 0) {
      (void)done.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(*wait_ms));
    }
    bool completed = false;
    std::uint64_t debt = 0;
    {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      Disarm();
      if (counted) {
        in_flight_.reset();
      }
      completed = completed_;
      if (completed) {
        reply = handed_over_;
        if (origin != nullptr) {
          *origin = handed_over_origin_;
        }
        if (continued) {
          // The reply owed to the request still on its way has come (or one owed to an earlier request of the call,
          // whose own reply then pays for it): one debt of the call fewer.
          PayOneDebtOf(*call);
        }
      } else if (call != nullptr && key_.load() != nullptr && !continued) {
        // Owed from now on, so that a reply that comes while the acknowledgement is looked at is dropped too. A
        // request still on its way from an earlier attempt owes one reply, counted when that attempt timed out.
        debt = ++debt_serial_;
        owed_[call->key].push_back(Debt{debt, call->call, std::chrono::steady_clock::now() + call->owed_for,
                                        call->owed_for});
      }
      if (counted) {
        Changed(call->key);
      }
    }
    if (completed) {
      // Under an urgent call the reply may be an earlier request's: whether this request reached the robot is
      // asked before it leaves the writer's history.
      const bool received = call == nullptr || !call->urgent || RequestAcknowledged();
      if (continued) {
        undelivered_.reset();
      }
      ForgetRequests();
      outcome = received ? AttemptEnd::kReplied : AttemptEnd::kRepliedUnreceived;
      return true;
    }
    // A continued request that another attempt's end took out of the history may have reached the robot or not:
    // it counts as unacknowledged for the rest of its call.
    const std::uint64_t heard_before = activity_ ? activity_() : 0;
    const bool received = continued && !undelivered_->in_history ? false : RequestAcknowledged();
    // Heard from while the acknowledgement was waited for (in vain: the whole wait).
    const bool heard = !received && activity_ && activity_() != heard_before;
    if (call != nullptr && !call->last && !received && !heard && to_reader) {
      // Still being delivered: it stays with the middleware and the call's next attempt waits for its reply.
      undelivered_ = Undelivered{call->call, continued ? undelivered_->in_history : true};
    } else {
      if (continued) {
        undelivered_.reset();  // acknowledged, or the call's last attempt: the next one sends anew
      }
      ForgetRequests();
    }
    if (debt != 0) {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      auto& debts = owed_[call->key];
      for (auto it = debts.begin(); it != debts.end(); ++it) {
        if (it->serial != debt) {
          continue;
        }
        if (!to_reader) {
          debts.erase(it);  // sent to nobody: nothing is owed (unless its reply already came and settled it)
        } else if (activity_) {
          // A robot that neither acknowledged the request nor was heard from meanwhile may answer it whenever it
          // is heard again; one that was heard is watched too, should it fall silent before the write-off.
          it->silent = !received && !heard;
          it->activity = activity_();
          it->hear_check = true;
        }
        break;
      }
      Changed(call->key);
    }
    outcome = received ? AttemptEnd::kUnansweredReceived : AttemptEnd::kUnanswered;
    return false;
  }

  // Reply callback, on the reception thread right after a reply was taken into the reply buffer. Hands the reply
  // to the waiting call under the hand-over lock; the caller reads only the handed-over record, so the next reply
  // can be taken into the buffer meanwhile.
  void OnServerReply()
  {
    const ReplyKey key = key_.load();
    if (key == nullptr && !waiting_.load()) {
      return;
    }
    std::lock_guard<std::mutex> lock(handover_mutex_);
    if (stopping_) {
      return;  // the reply reader is being deleted: its sample information may be gone
    }
    last_origin_ = OriginOfLastReply();
    const std::uint32_t reply_key = key != nullptr ? key(reply_buffer_) : 0;
    if (key != nullptr && SettlesDebt(reply_key)) {
      return;  // the late reply to an earlier call's request: dropped
    }
    // Not taken by a call waiting here (none waits, a second reply to the same call, another caller's reply, or one
    // consumed by an earlier caller before this request was sent): noted, should an ended holder of its key have
    // left it owed.
    const ReplyOrigin origin = last_origin_;
    if (!waiting_.load() || completed_ || (match_ != nullptr && !match_(*pending_request_, reply_buffer_)) ||
        stale_.Covers(origin)) {
      if (key != nullptr) {
        auto& seen = unclaimed_[reply_key];
        if (seen.size() == kUnclaimedKept) {
          seen.erase(seen.begin());
        }
        seen.push_back(origin);
      }
      return;
    }
    handed_over_origin_ = origin;
    // Swapped, not copied: no allocation on the reception thread; the buffer's old contents are overwritten by
    // the next reply taken into it.
    std::swap(handed_over_, reply_buffer_);
    completed_ = true;
    try {
      completion_.set_value(true);
    } catch (const std::future_error&) {
    }
  }

private:
  struct Debt
  {
    std::uint64_t serial;
    std::uint64_t call;  // 0: left owed by an ended holder of the key
    std::chrono::steady_clock::time_point until;  // written off then, unless silent
    std::chrono::milliseconds owed_for;
    // Owed by a robot silent since (no acknowledgement, no states): written off only owed_for after it is heard
    // again, i.e. after the robot's activity count moved on from `activity`.
    bool silent = false;
    // A debt whose robot has not been heard since `activity` when it is due goes silent instead.
    bool hear_check = false;
    std::uint64_t activity = 0;
  };

  // The attempt under way of a call, whose reply is owed from its write on.
  struct InFlight
  {
    std::uint32_t key;
    std::chrono::steady_clock::time_point until;
  };

  // The request of a call that went unacknowledged and that the call's next attempt waits for instead of sending
  // it again; in_history while the writer still holds (and repairs) it.
  struct Undelivered
  {
    std::uint64_t call;
    bool in_history;
  };

  // Under the hand-over lock: drops one debt of `call`.
  void PayOneDebtOf(const CallContext& call)
  {
    auto& debts = owed_[call.key];
    for (auto it = debts.begin(); it != debts.end(); ++it) {
      if (it->call == call.call) {
        debts.erase(it);
        Changed(call.key);
        return;
      }
    }
  }

  // Under the hand-over lock: no reply of `key` is owed, none to an attempt under way either.
  bool Settled(std::uint32_t key) const
  {
    const auto it = owed_.find(key);
    return (it == owed_.end() || it->second.empty()) && !(in_flight_.has_value() && in_flight_->key == key);
  }

  // Under the hand-over lock.
  OwedSummary Summary(std::uint32_t key) const
  {
    OwedSummary summary;
    summary.origin = last_origin_;
    const auto it = owed_.find(key);
    if (it != owed_.end()) {
      for (const Debt& d : it->second) {
        ++summary.count;
        summary.unanswered = true;
        if (d.silent) {
          ++summary.silent;
        } else {
          summary.until = std::max(summary.until, d.until);
        }
      }
    }
    if (in_flight_.has_value() && in_flight_->key == key) {
      ++summary.count;
      summary.until = std::max(summary.until, in_flight_->until);
    }
    return summary;
  }

  // Under the hand-over lock, once what is owed for `key` changed: what is kept for it learns so, and is let go
  // once nothing of it is owed and no call of it runs; waiters wake.
  void Changed(std::uint32_t key)
  {
    const auto kept = holds_.find(key);
    if (kept != holds_.end()) {
      if (Settled(key) && active_calls_.count(key) == 0) {
        kept->second->LetGo(last_origin_);
        holds_.erase(kept);
      } else {
        kept->second->Owe(Summary(key));
      }
    }
    settled_.notify_all();
  }

  // Under the hand-over lock: a silent robot's debts of `key` whose robot has been heard again get their write-off
  // time, due debts whose robot has not been heard since they arose go silent, and the other due ones are dropped.
  void PurgeExpired(std::uint32_t key, std::chrono::steady_clock::time_point now)
  {
    const auto it = owed_.find(key);
    if (it == owed_.end()) {
      return;
    }
    auto& debts = it->second;
    bool changed = false;
    const bool watching = static_cast<bool>(activity_);
    const std::uint64_t activity = watching ? activity_() : 0;
    for (Debt& d : debts) {
      if (!watching) {
        break;
      } else if (d.silent && activity != d.activity) {
        d.silent = false;
        d.until = now + d.owed_for;
        changed = true;
      } else if (!d.silent && d.hear_check && d.until <= now && activity == d.activity) {
        d.silent = true;
        changed = true;
      }
    }
    const auto before = debts.size();
    debts.erase(
        std::remove_if(debts.begin(), debts.end(), [now](const Debt& d) { return !d.silent && d.until <= now; }),
        debts.end());
    if (changed || debts.size() != before) {
      Changed(key);
    }
  }

  // Under the hand-over lock: when what is owed for `key` next changes by itself (a write-off, or a silent robot's
  // debt to be looked at again); `latest` when nothing is owed.
  std::chrono::steady_clock::time_point NextChange(std::uint32_t key, std::chrono::steady_clock::time_point now,
                                                   std::chrono::steady_clock::time_point latest) const
  {
    const auto it = owed_.find(key);
    if (it == owed_.end()) {
      return latest;
    }
    for (const Debt& d : it->second) {
      latest = std::min(latest, d.silent ? now + kHearingPoll : d.until);
    }
    return latest;
  }

  // condition_variable::wait_until with the latest time point would overflow.
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point when)
  {
    if (when == std::chrono::steady_clock::time_point::max()) {
      settled_.wait(lock);
    } else {
      settled_.wait_until(lock, when);
    }
  }

  // Under the hand-over lock, for a reply of `key`: true when it pays a debt of a call other than the waiting one
  // (the oldest), which is then gone. A reply that comes while a call of the same procedure waits for its answer and
  // every debt is that call's own answers one of its attempts, which all carry the same request; once the call has
  // its answer, the replies still owed to its other attempts pay its debts.
  bool SettlesDebt(std::uint32_t key)
  {
    PurgeExpired(key, std::chrono::steady_clock::now());
    const auto it = owed_.find(key);
    if (it == owed_.end() || it->second.empty()) {
      return false;
    }
    const bool waiting_here =
        waiting_.load() && !completed_ && waiting_call_.has_value() && waiting_call_->key == key;
    if (waiting_here && waiting_call_->urgent) {
      return false;  // taken by the urgent call; the debts stay for the replies still to come
    }
    auto& debts = it->second;
    for (auto d = debts.begin(); d != debts.end(); ++d) {
      if (!(waiting_here && d->call == waiting_call_->call)) {
        debts.erase(d);
        Changed(key);
        return true;
      }
    }
    return false;
  }

  // The call's serial once no other call of `key` runs here and no reply of it is owed; 0 when that did not come
  // by `deadline`.
  std::uint64_t BeginCall(std::uint32_t key, std::chrono::steady_clock::time_point deadline)
  {
    std::unique_lock<std::mutex> lock(handover_mutex_);
    bool kept = false;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      PurgeExpired(key, now);
      const auto it = owed_.find(key);
      const bool owed = it != owed_.end() && !it->second.empty();
      if (!owed && active_calls_.count(key) == 0) {
        if (!kept) {
          break;
        }
        // What this client kept while the replies were owed has just been let go: others that waited for it (the
        // callers of other programs, which poll for the machine's lock) get the first turn.
        kept = false;
        lock.unlock();
        std::this_thread::sleep_for(kYieldAfterKeeping);
        lock.lock();
        continue;
      }
      if (now >= deadline) {
        return 0;
      }
      kept = kept || holds_.count(key) != 0;
      WaitUntil(lock, active_calls_.count(key) == 0 ? NextChange(key, now, deadline) : deadline);
    }
    active_calls_.insert(key);
    return ++call_serial_;
  }

  // Under a ready turn of `call`: keeps `hold` for the call's key and takes over what it says was left owed, less
  // the replies of the key that came since and answered nothing here (they may be the ones owed). An ended holder's
  // debts are paid by the first replies of the key, whoever the caller.
  void Attach(const CallContext& call, std::shared_ptr<KeptForCall> hold)
  {
    std::lock_guard<std::mutex> lock(handover_mutex_);
    const OwedSummary handed = hold->HandedOver();
    std::uint32_t timed = handed.count - std::min(handed.silent, handed.count);
    std::uint32_t silent = handed.count - timed;
    auto& seen = unclaimed_[call.key];
    for (const ReplyOrigin& origin : seen) {
      const bool since = !handed.origin.valid() ||
                         (origin.writer == handed.origin.writer && origin.sequence > handed.origin.sequence);
      if (!since) {
        continue;
      }
      if (timed > 0) {
        --timed;
      } else if (silent > 0) {
        --silent;
      }
    }
    seen.clear();
    const auto now = std::chrono::steady_clock::now();
    auto& debts = owed_[call.key];
    for (std::uint32_t i = 0; i < timed + silent; ++i) {
      // Whether the robot was heard between the request and now is not known here: a debt whose robot has not been
      // heard since the hand-over by its write-off time (and at least kHandOverHearing after the hand-over) goes
      // silent, as a debt of this program's own does.
      Debt debt{++debt_serial_, 0, std::min(handed.until, now + call.owed_for + call.owed_for), call.owed_for};
      if (activity_) {
        debt.until = std::max(debt.until, now + kHandOverHearing);
        debt.activity = activity_();
        debt.hear_check = true;
        debt.silent = i >= timed;  // heard again only once the count moves on from here
      }
      debts.push_back(debt);
    }
    holds_[call.key] = std::move(hold);
    Changed(call.key);
  }

  // Under a ready turn of `key`: true once no reply of it is owed, false when one still is at `deadline`.
  bool AwaitSettled(std::uint32_t key, std::chrono::steady_clock::time_point deadline)
  {
    std::unique_lock<std::mutex> lock(handover_mutex_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      PurgeExpired(key, now);
      const auto it = owed_.find(key);
      if (it == owed_.end() || it->second.empty()) {
        return true;
      }
      if (now >= deadline) {
        return false;
      }
      WaitUntil(lock, NextChange(key, now, deadline));
    }
  }

  void EndCall(const CallContext& call)
  {
    {
      // A call that ended before its last attempt leaves no request behind (when an attempt of another call runs
      // now, the history is cleared by the next attempt that ends without keeping its own request).
      std::unique_lock<std::mutex> attempt(call_mutex_, std::try_to_lock);
      if (attempt.owns_lock() && undelivered_.has_value() && undelivered_->call == call.call) {
        undelivered_.reset();
        ForgetRequests();
      }
    }
    std::lock_guard<std::mutex> lock(handover_mutex_);
    active_calls_.erase(call.key);
    PurgeExpired(call.key, std::chrono::steady_clock::now());
    if (holds_.count(call.key) != 0 && !Settled(call.key) && !reaper_.joinable()) {
      reaper_ = std::thread([this] { ReapHolds(); });
    }
    Changed(call.key);
  }

  // Lets go of what is kept for a procedure when its owed replies are written off (the reception thread lets go
  // of it when the last one comes), looking at a silent robot's debts now and then.
  void ReapHolds()
  {
    std::unique_lock<std::mutex> lock(handover_mutex_);
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::uint32_t> keys;
      for (const auto& kept : holds_) {
        keys.push_back(kept.first);
      }
      auto next = std::chrono::steady_clock::time_point::max();
      for (const std::uint32_t key : keys) {
        PurgeExpired(key, now);
        next = NextChange(key, now, next);
      }
      WaitUntil(lock, next);
    }
  }

  std::size_t MatchedReaders()
  {
    eprosima::fastdds::dds::PublicationMatchedStatus matched;
    if (request_publisher_->writer()->get_publication_matched_status(matched) !=
        eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      return 0;
    }
    return static_cast<std::size_t>(std::max(matched.current_count, 0));
  }

  // Whether the robot's reader has acknowledged the requests in the writer's history (this attempt's, and one an
  // earlier attempt left there while the robot had not acknowledged it).
  bool RequestAcknowledged()
  {
    auto* writer = request_publisher_->writer();
    if (MatchedReaders() == 0) {
      return false;
    }
    const auto wait_ns = std::chrono::nanoseconds(kAcknowledgementWait).count();
    return writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(
               static_cast<std::int32_t>(wait_ns / 1000000000), static_cast<std::uint32_t>(wait_ns % 1000000000))) ==
           eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK;
  }

  // The requests leave the writer's history: nothing sends or repairs them any more. Under the call mutex.
  void ForgetRequests()
  {
    size_t removed = 0;
    (void)request_publisher_->writer()->clear_history(&removed);
    if (undelivered_.has_value()) {
      undelivered_->in_history = false;
    }
  }

  ReplyOrigin OriginOfLastReply() const
  {
    const auto& identity = reply_subscriber_->listener().last_info().sample_identity;
    ReplyOrigin origin;
    const auto& guid = identity.writer_guid();
    std::copy(std::begin(guid.guidPrefix.value), std::end(guid.guidPrefix.value), origin.writer.begin());
    std::copy(std::begin(guid.entityId.value), std::end(guid.entityId.value), origin.writer.begin() + 12);
    origin.sequence = identity.sequence_number().to64long();
    return origin;
  }

  // Under the hand-over lock.
  void Disarm()
  {
    waiting_.store(false);
    match_ = nullptr;
    pending_request_ = nullptr;
    waiting_call_.reset();
  }

  std::shared_ptr<FastDDSPublisher<Req>> request_publisher_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_subscriber_;
  ReplyType reply_buffer_{};  // every reply is taken into it, waiting or not
  std::promise<bool> completion_;
  std::atomic<bool> waiting_{false};
  std::mutex call_mutex_;
  // Under the call mutex: the request left in the writer's history by an unacknowledged attempt.
  std::optional<Undelivered> undelivered_;
  // Guards the completion, the completed flag and the handed-over reply between caller and reception thread.
  std::mutex handover_mutex_;
  ReplyType handed_over_{};
  bool completed_ = false;
  ReplyOrigin handed_over_origin_;
  ReplyMatch match_ = nullptr;                 // of the waiting call
  ReplyOrigin stale_;                          // of the waiting call
  const RequestType* pending_request_ = nullptr;  // the waiting call's request
  std::optional<CallContext> waiting_call_;        // of the waiting attempt, when part of a call
  // Owed replies by key, the calls running by key, and the signal of a debt paid or a call ended; under the
  // hand-over lock.
  std::atomic<ReplyKey> key_{nullptr};
  std::function<std::uint64_t()> activity_;
  std::map<std::uint32_t, std::vector<Debt>> owed_;
  std::set<std::uint32_t> active_calls_;
  // What is kept by key while replies of it are owed (see CallTurn::Keep), and the thread that lets go of it when
  // they are written off.
  std::map<std::uint32_t, std::shared_ptr<KeptForCall>> holds_;
  std::optional<InFlight> in_flight_;
  // By key, where the latest replies that answered nothing here came from.
  std::map<std::uint32_t, std::vector<ReplyOrigin>> unclaimed_;
  ReplyOrigin last_origin_;  // of the last reply received, whatever it answered
  std::thread reaper_;
  bool stopping_ = false;
  std::condition_variable settled_;
  std::uint64_t call_serial_ = 0;
  std::uint64_t debt_serial_ = 0;
};

}  // namespace zelvar::middleware2
