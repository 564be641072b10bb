// Log of everything the simulated robot receives (and of the replies it sends), for tests to assert on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "zelvar_sim/wire.hpp"

namespace zelvar_sim {

using SteadyTime = std::chrono::steady_clock::time_point;

struct LoggedOpRequest {
  jmk_msgs::msg::RPCRequest request;
  SteadyTime time;
};

struct LoggedDataRequest {
  zelvar_wvk_msgs::msg::RPCRequest request;
  SteadyTime time;
};

struct LoggedHeartbeat {
  bool data = false;
  SteadyTime time;
};

struct LoggedMotionCommand {
  jmk_msgs::msg::MotionCommands command;
  SteadyTime time;
};

// A reply the simulated robot put on the wire (each copy of a duplicate and each raw payload counts).
struct LoggedReply {
  enum class Kind { kOperation, kData };
  Kind kind = Kind::kOperation;
  uint32_t id = 0;       // procedure id or data request id written (0 for a raw payload)
  bool success = false;
  bool raw = false;      // a payload given byte for byte
  bool written = false;  // the data writer accepted it
  SteadyTime time;       // taken right before the write: no reader has it earlier
};

struct LogData {
  std::vector<LoggedOpRequest> op_requests;
  std::vector<LoggedDataRequest> data_requests;
  std::vector<LoggedHeartbeat> heartbeats;
  std::vector<LoggedMotionCommand> motion_commands;
  std::vector<LoggedReply> replies;
};

class SimLog {
 public:
  using Predicate = std::function<bool(const LogData&)>;

  // Copies of the log or of one of its parts.
  LogData Snapshot() const;
  std::vector<LoggedOpRequest> OpRequests() const;
  std::vector<LoggedDataRequest> DataRequests() const;
  std::vector<LoggedHeartbeat> Heartbeats() const;
  std::vector<LoggedMotionCommand> MotionCommands() const;
  std::vector<LoggedReply> Replies() const;

  // Operation requests with this procedure id; data-kit requests with this request id.
  std::size_t CountOp(uint16_t procedure_id) const;
  std::size_t CountData(uint16_t request_id) const;

  // Waits until pred holds on the log, at most timeout; returns whether it held. pred runs under the log's lock
  // and must not call back into the log.
  bool WaitFor(const Predicate& pred, std::chrono::milliseconds timeout) const;
  bool WaitForOpRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForDataRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForHeartbeats(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForMotionCommands(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) const;

  // True when pred stays false for the whole duration (for "nothing was sent" checks).
  bool StaysFalse(const Predicate& pred, std::chrono::milliseconds duration) const;

  void Clear();

  // Entries are added by the simulated robot's reception and worker threads.
  void Add(LoggedOpRequest entry);
  void Add(LoggedDataRequest entry);
  void Add(LoggedHeartbeat entry);
  void Add(LoggedMotionCommand entry);
  void Add(LoggedReply entry);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  LogData data_;
};

}  // namespace zelvar_sim
