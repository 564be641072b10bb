// Request dispatch of the simulated robot: requests are served one at a time on the worker thread, in arrival
// order, by the handler the procedure table holds for their number; the reply fault set for that number decides
// whether the handler runs and how (or whether) its reply leaves.
#include <algorithm>
#include <utility>

#include "sim_robot_impl.hpp"

namespace zelvar_sim {

using Clock = std::chrono::steady_clock;

namespace {

// This looks up the fault for the exact id, falling back to the kAny entry only when none exists,
// and consumes one use; with no entry it returns a default ReplyFault. For example, a count of 2
// yields the fault twice and is erased on the second call.
template <class Map>
ReplyFault TakeFault(Map& faults, int id)
{
  auto it = faults.find(id);
  if (it == faults.end()) {
    it = faults.find(kAny);
  }
  if (it == faults.end()) {
    return {};
  }
  // An entry left at count 0 is dropped and treated as no fault.
  if (it->second.count == 0) {
    faults.erase(it);
    return {};
  }
  ReplyFault fault = it->second;
  // A negative count is never decremented, so that fault applies to every request until removed.
  if (it->second.count > 0 && --it->second.count == 0) {
    faults.erase(it);
  }
  return fault;
}

}  // namespace

void SimRobot::Impl::Enqueue(Work work)
{
  {
    std::lock_guard<std::mutex> lock(work_mutex_);
    incoming_.push_back(std::move(work));
  }
  // Waking the worker after releasing the lock lets it take the new work at once.
  work_cv_.notify_all();
}

void SimRobot::Impl::Schedule(SteadyTime due, std::function<void()> send)
{
  {
    std::lock_guard<std::mutex> lock(work_mutex_);
    scheduled_.push_back(Scheduled{due, std::move(send)});
    // stable_sort keeps sends with the same due time in the order they were scheduled, so the
    // front is always the earliest.
    std::stable_sort(scheduled_.begin(), scheduled_.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
  }
  work_cv_.notify_all();
}

void SimRobot::Impl::WorkLoop()
{
  std::unique_lock<std::mutex> lock(work_mutex_);
  while (!stop_) {
    // Due scheduled sends go before incoming requests; the lock is released around each send and
    // serve because Serve itself calls Schedule, which locks work_mutex_ again.
    if (!scheduled_.empty() && scheduled_.front().due <= Clock::now()) {
      auto send = std::move(scheduled_.front().send);
      scheduled_.erase(scheduled_.begin());
      lock.unlock();
      send();
      lock.lock();
      continue;
    }
    if (!incoming_.empty()) {
      Work work = std::move(incoming_.front());
      incoming_.pop_front();
      lock.unlock();
      if (auto* op = std::get_if<jmk_msgs::msg::RPCRequest>(&work)) {
        ServeOp(*op);
      } else {
        ServeData(std::get<zelvar_wvk_msgs::msg::RPCRequest>(work));
      }
      lock.lock();
      continue;
    }
    if (scheduled_.empty()) {
      // With nothing scheduled, the worker sleeps until notified; otherwise it wakes at the
      // earliest due time, and any early wakeup just loops.
      work_cv_.wait(lock);
    } else {
      work_cv_.wait_until(lock, scheduled_.front().due);
    }
  }
}

bool SimRobot::Impl::SendOpReply(const jmk_msgs::msg::RPCReply& reply)
{
  const auto time = Clock::now();  // before the write: the reply may be received before the write returns
  const bool written = op_reply_.Write(reply);
  log_.Add(LoggedReply{LoggedReply::Kind::kOperation, reply.procedure_id(), reply.success(), false, written, time});
  return written;
}
bool SimRobot::Impl::SendOpReplyRaw(const std::vector<uint8_t>& raw)
{
  const auto time = Clock::now();
  const bool written = op_reply_.WriteRaw(raw);
  // Raw replies are logged with id 0 and success false, flagged raw, because no message is parsed.
  log_.Add(LoggedReply{LoggedReply::Kind::kOperation, 0, false, true, written, time});
  return written;
}
bool SimRobot::Impl::SendDataReply(const zelvar_wvk_msgs::msg::RPCReply& reply)
{
  const auto time = Clock::now();
  const bool written = data_reply_.Write(reply);
  log_.Add(LoggedReply{LoggedReply::Kind::kData, reply.request_id(), reply.success(), false, written, time});
  return written;
}
bool SimRobot::Impl::SendDataReplyRaw(const std::vector<uint8_t>& raw)
{
  const auto time = Clock::now();
  const bool written = data_reply_.WriteRaw(raw);
  log_.Add(LoggedReply{LoggedReply::Kind::kData, 0, false, true, written, time});
  return written;
}

template <class Request, class Reply, class Handler>
void SimRobot::Impl::Serve(const Request& request, uint32_t id, Reply reply, const Handler& handler,
                           const ReplyFault& fault, const std::function<void(Reply&, uint32_t)>& set_id,
                           const std::function<bool(const Reply&)>& send,
                           const std::function<bool(const std::vector<uint8_t>&)>& send_raw)
{
  // kNoReply and kFailure return before the handler, so it has no effect on the model.
  if (fault.mode == ReplyMode::kNoReply) {
    return;
  }
  if (fault.mode == ReplyMode::kFailure) {
    reply.success(false);
    send(reply);
    return;
  }
  // A missing handler or any exception turns the reply into a failure that is still delivered.
  if (handler) {
    try {
      handler(owner_, request, reply);
    } catch (...) {
      reply.success(false);
    }
  } else {
    reply.success(false);
  }
  switch (fault.mode) {
    case ReplyMode::kLate:
      // The reply is captured by value and sent by the worker loop once the delay is due.
      Schedule(Clock::now() + fault.delay, [send, reply] { send(reply); });
      break;
    case ReplyMode::kWrongId:
      // The wrong id is fault.wrong_id, or the request id plus one when that is 0; for example,
      // request 7 is answered as 8.
      set_id(reply, fault.wrong_id != 0 ? fault.wrong_id : id + 1);
      send(reply);
      break;
    case ReplyMode::kForeignFirst: {
      // A copy with the wrong id is sent at once, and the true reply follows after the delay.
      Reply foreign = reply;
      set_id(foreign, fault.wrong_id != 0 ? fault.wrong_id : id + 1);
      send(foreign);
      Schedule(Clock::now() + fault.delay, [send, reply] { send(reply); });
      break;
    }
    case ReplyMode::kDuplicate:
      // At least one copy is sent even when copies is 0 or negative.
      for (int i = 0; i < std::max(1, fault.copies); ++i) {
        send(reply);
      }
      break;
    case ReplyMode::kRaw:
      // The raw bytes replace the reply entirely, although the handler has already run and its
      // changes to the model remain.
      send_raw(fault.raw);
      break;
    default:
      send(reply);
      break;
  }
}

void SimRobot::Impl::ServeOp(const jmk_msgs::msg::RPCRequest& request)
{
  OpHandler handler;
  ReplyFault fault;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = op_handlers_.find(request.procedure_id());
    if (it != op_handlers_.end()) {
      // The handler is copied under the table lock, so a concurrent SetOpHandler cannot change it
      // mid-call; the fault is consumed under the same lock.
      handler = it->second;
    }
    fault = TakeFault(op_faults_, request.procedure_id());
  }
  jmk_msgs::msg::RPCReply reply;
  reply.procedure_id(request.procedure_id());
  // The reply starts as successful, so handlers only set success when they refuse.
  reply.success(true);
  Serve<jmk_msgs::msg::RPCRequest, jmk_msgs::msg::RPCReply>(
      request, request.procedure_id(), std::move(reply), handler, fault,
      [](jmk_msgs::msg::RPCReply& r, uint32_t id) { r.procedure_id(id); },
      [this](const jmk_msgs::msg::RPCReply& r) { return SendOpReply(r); },
      [this](const std::vector<uint8_t>& raw) { return SendOpReplyRaw(raw); });
}

void SimRobot::Impl::ServeData(const zelvar_wvk_msgs::msg::RPCRequest& request)
{
  DataHandler handler;
  ReplyFault fault;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = data_handlers_.find(request.request_id());
    if (it != data_handlers_.end()) {
      handler = it->second;
    }
    fault = TakeFault(data_faults_, request.request_id());
  }
  zelvar_wvk_msgs::msg::RPCReply reply;
  reply.request_id(request.request_id());
  reply.success(true);
  Serve<zelvar_wvk_msgs::msg::RPCRequest, zelvar_wvk_msgs::msg::RPCReply>(
      request, request.request_id(), std::move(reply), handler, fault,
      [](zelvar_wvk_msgs::msg::RPCReply& r, uint32_t id) { r.request_id(static_cast<uint16_t>(id)); },
      [this](const zelvar_wvk_msgs::msg::RPCReply& r) { return SendDataReply(r); },
      [this](const std::vector<uint8_t>& raw) { return SendDataReplyRaw(raw); });
}

}  // namespace zelvar_sim
