/*
 * Records the requests, heartbeats, motion commands and replies the simulated robot sees, and lets
 * tests wait on them. One mutex guards all of data_, and every accessor returns a copy taken under
 * it. Every Add and Clear notifies changed_, so a waiter re-checks its predicate on each change.
 * The counts used by the waits are totals since the last Clear, not entries that arrived after the
 * call.
 */
#include "zelvar_sim/sim_log.hpp"

#include <algorithm>
#include <utility>

namespace zelvar_sim {

LogData SimLog::Snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies all the lists at once, so they are consistent with each other.
  return data_;
}

std::vector<LoggedOpRequest> SimLog::OpRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.op_requests;
}

std::vector<LoggedDataRequest> SimLog::DataRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.data_requests;
}

std::vector<LoggedHeartbeat> SimLog::Heartbeats() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.heartbeats;
}

std::vector<LoggedMotionCommand> SimLog::MotionCommands() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.motion_commands;
}

std::vector<LoggedReply> SimLog::Replies() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.replies;
}

std::size_t SimLog::CountOp(uint16_t procedure_id) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // A linear scan over every logged request; returns 0 when none matches.
  return static_cast<std::size_t>(
      std::count_if(data_.op_requests.begin(), data_.op_requests.end(),
                    [&](const LoggedOpRequest& e) { return e.request.procedure_id() == procedure_id; }));
}

std::size_t SimLog::CountData(uint16_t request_id) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(data_.data_requests.begin(), data_.data_requests.end(),
                    [&](const LoggedDataRequest& e) { return e.request.request_id() == request_id; }));
}

bool SimLog::WaitFor(const Predicate& pred, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs under the lock, and first before any wait, so a condition that already
  // holds returns at once. At timeout the result is the predicate's last value.
  return changed_.wait_for(lock, timeout, [&] { return pred(data_); });
}

bool SimLog::WaitForOpRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
  // Example: with 3 requests already logged, WaitForOpRequests(3, ...) returns true without
  // waiting.
  return WaitFor([n](const LogData& d) { return d.op_requests.size() >= n; }, timeout);
}

bool SimLog::WaitForDataRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
  return WaitFor([n](const LogData& d) { return d.data_requests.size() >= n; }, timeout);
}

bool SimLog::WaitForHeartbeats(std::size_t n, std::chrono::milliseconds timeout) const
{
  return WaitFor([n](const LogData& d) { return d.heartbeats.size() >= n; }, timeout);
}

bool SimLog::WaitForMotionCommands(std::size_t n, std::chrono::milliseconds timeout) const
{
  return WaitFor([n](const LogData& d) { return d.motion_commands.size() >= n; }, timeout);
}

bool SimLog::WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) const
{
  return WaitFor([n](const LogData& d) { return d.replies.size() >= n; }, timeout);
}

bool SimLog::StaysFalse(const Predicate& pred, std::chrono::milliseconds duration) const
{
  // Waits the whole duration unless pred turns true, in which case it returns false at once; true
  // means the predicate never held.
  return !WaitFor(pred, duration);
}

void SimLog::Clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Notifies as well, so waiters whose predicate depends on the lists being empty see the reset.
  data_ = LogData{};
  changed_.notify_all();
}

void SimLog::Add(LoggedOpRequest entry)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.op_requests.push_back(std::move(entry));
  }
  // Notification comes after the lock is released, so woken waiters can take the lock at once.
  changed_.notify_all();
}

void SimLog::Add(LoggedDataRequest entry)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.data_requests.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void SimLog::Add(LoggedHeartbeat entry)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.heartbeats.push_back(entry);
  }
  changed_.notify_all();
}

void SimLog::Add(LoggedMotionCommand entry)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.motion_commands.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void SimLog::Add(LoggedReply entry)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.replies.push_back(entry);
  }
  changed_.notify_all();
}

}  // namespace zelvar_sim
