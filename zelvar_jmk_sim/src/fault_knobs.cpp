// Fault knobs of the simulated robot: reply faults by procedure (request) number, samples lost on the wire,
// payloads sent byte for byte (malformed samples), and a real-time reception held as in a paused robot process.
#include <algorithm>
#include <iterator>
#include <utility>

#include "sim_robot_impl.hpp"

namespace zelvar_sim {

void SimRobot::Impl::SetOpFault(int id, ReplyFault fault)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  // Setting a fault again for the same number replaces the earlier one.
  op_faults_[id] = std::move(fault);
}
bool SimRobot::Impl::OpFaultPending(int id) const
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  // Only reports whether a fault is set for the number, not what the fault is.
  return op_faults_.count(id) != 0;
}
void SimRobot::Impl::SetDataFault(int id, ReplyFault fault)
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  data_faults_[id] = std::move(fault);
}
void SimRobot::Impl::ClearFaults()
{
  std::lock_guard<std::mutex> lock(table_mutex_);
  op_faults_.clear();
  data_faults_.clear();
}

bool SimRobot::Impl::SendRaw(Endpoint endpoint, const std::vector<uint8_t>& payload)
{
  switch (endpoint) {
    // The three streams write the payload directly, and the two reply endpoints go through their
    // own reply paths; any other value returns false.
    case Endpoint::kRtStates: return rt_states_.WriteRaw(payload);
    case Endpoint::kDataStream: return data_stream_.WriteRaw(payload);
    case Endpoint::kEventLog: return events_.WriteRaw(payload);
    case Endpoint::kOpReply: return SendOpReplyRaw(payload);
    case Endpoint::kDataReply: return SendDataReplyRaw(payload);
    default: return false;
  }
}

bool SimRobot::Impl::DropNextData(Endpoint endpoint, unsigned count)
{
  detail::DataWriter* writer = nullptr;
  switch (endpoint) {
    case Endpoint::kEventLog: writer = events_.writer; break;
    case Endpoint::kOpReply: writer = op_reply_.writer; break;
    case Endpoint::kDataReply: writer = data_reply_.writer; break;
    default: break;
  }
  // Only the event log and the two reply writers can lose samples; the other endpoints, and a
  // robot without a dropper, return false.
  if (!dropper_ || writer == nullptr) {
    return false;
  }
  detail::DataDropper::Writer id{};
  const auto& entity = writer->guid().entityId;
  // Keyed by the 4-byte entity id, the same key ShouldDrop builds from each DATA submessage;
  // counts given for one writer add up.
  std::copy(std::begin(entity.value), std::end(entity.value), id.begin());
  dropper_->Add(id, count);
  return true;
}

uint64_t SimRobot::Impl::DroppedData() const { return dropper_ ? dropper_->Dropped() : 0; }

void SimRobot::Impl::HoldReception(bool held)
{
  {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    reception_held_ = held;
  }
  // Notifying after the lock is released lets woken waiters take hold_mutex_ at once.
  hold_cv_.notify_all();
}

void SimRobot::Impl::ReceptionGate()
{
  std::unique_lock<std::mutex> lock(hold_mutex_);
  // Blocks the caller while reception is held; the predicate is re-checked after spurious wakeups.
  hold_cv_.wait(lock, [this] { return !reception_held_; });
}

}  // namespace zelvar_sim
