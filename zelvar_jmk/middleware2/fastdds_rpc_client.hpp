// Request/reply client: writes a request on "rt/" + topic + "_request" and blocks, up to a time-out, until the next
// record arrives on "rt/" + topic + "_reply". Replies carry no caller identity: whatever reply arrives while a
// call waits completes it, unless the caller hands a match that tells its own replies from others (those of
// another client on the same robot); a reply the match refuses is ignored and the call goes on waiting. A caller may
// also name the last reply already consumed by someone else: that one and every earlier reply of the same writer
// were sent before this request could have been read, so they are ignored as well.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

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

template <typename Req, typename Rep>
class FastDDSRpcClient
{
public:
  using RequestType = typename Req::type;
  using ReplyType = typename Rep::type;
  // Whether `reply` may answer `request`. Runs on the reception thread under the hand-over lock.
  using ReplyMatch = bool (*)(const RequestType& request, const ReplyType& reply);

  // Creates the request writer and the reply reader (default profile, depth 10), pausing 100 ms after each.
  // Throws the std::runtime_error of the endpoint that could not be created.
  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic)
  {
    request_publisher_ = std::make_shared<FastDDSPublisher<Req>>(participant, topic + "_request");
    request_publisher_->InitializeDefaultProfile(10);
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
    reply_subscriber_.reset();
    request_publisher_.reset();
  }

  FastDDSRpcClient(const FastDDSRpcClient&) = delete;
  FastDDSRpcClient& operator=(const FastDDSRpcClient&) = delete;

  // Returns true with the reply copied into `reply` when one arrived in time; false when the request could not be
  // written or no reply came. One call at a time; others block. Throws std::invalid_argument
  // "timeout_sec must be greater than 0" for a time-out below the double epsilon, before anything is sent.
  // With a match, only a reply it accepts completes the call; any other is ignored within the same time-out. With
  // `stale`, replies it covers are ignored too. `origin`, when given, receives where the accepted reply came from.
  bool SendRequestAndGetReply(const RequestType& request, ReplyType& reply, double timeout_sec,
                              ReplyMatch match = nullptr, const ReplyOrigin* stale = nullptr,
                              ReplyOrigin* origin = nullptr)
  {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    if (timeout_sec < std::numeric_limits<double>::epsilon()) {
      throw std::invalid_argument("timeout_sec must be greater than 0");
    }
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
      waiting_.store(true);
    }
    if (!request_publisher_->writer()->write(const_cast<RequestType*>(&request))) {
      std::lock_guard<std::mutex> lock(handover_mutex_);
      Disarm();
      return false;
    }
    const std::optional<std::uint32_t> wait_ms = ReplyWaitMilliseconds(timeout_sec);
    if (!wait_ms.has_value()) {
      done.wait();
    } else if (*wait_ms > 0) {
      (void)done.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(*wait_ms));
    }
    std::lock_guard<std::mutex> lock(handover_mutex_);
    Disarm();
    if (!completed_) {
      return false;
    }
    reply = handed_over_;
    if (origin != nullptr) {
      *origin = handed_over_origin_;
    }
    return true;
  }

  // Reply callback, on the reception thread right after a reply was taken into the reply buffer. Hands the reply
  // to the waiting call under the hand-over lock; the caller reads only the handed-over record, so the next reply
  // can be taken into the buffer meanwhile.
  void OnServerReply()
  {
    if (!waiting_.load()) {
      return;
    }
    std::lock_guard<std::mutex> lock(handover_mutex_);
    if (!waiting_.load() || completed_) {
      return;  // no call waits, or a second reply to the same call
    }
    if (match_ != nullptr && !match_(*pending_request_, reply_buffer_)) {
      return;  // another caller's reply: this call goes on waiting for its own
    }
    const ReplyOrigin origin = OriginOfLastReply();
    if (stale_.Covers(origin)) {
      return;  // consumed by an earlier caller before this request was sent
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
  }

  std::shared_ptr<FastDDSPublisher<Req>> request_publisher_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_subscriber_;
  ReplyType reply_buffer_{};  // every reply is taken into it, waiting or not
  std::promise<bool> completion_;
  std::atomic<bool> waiting_{false};
  std::mutex call_mutex_;
  // Guards the completion, the completed flag and the handed-over reply between caller and reception thread.
  std::mutex handover_mutex_;
  ReplyType handed_over_{};
  bool completed_ = false;
  ReplyOrigin handed_over_origin_;
  ReplyMatch match_ = nullptr;                 // of the waiting call
  ReplyOrigin stale_;                          // of the waiting call
  const RequestType* pending_request_ = nullptr;  // the waiting call's request
};

}  // namespace zelvar::middleware2
