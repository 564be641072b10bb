// SimRobot's public face: every method hands on to its implementation (sim_robot_impl.hpp lists which file holds
// which concern).
#include "zelvar_sim/sim_robot.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "sim_robot_impl.hpp"

namespace zelvar_sim {

using Clock = std::chrono::steady_clock;


// Returns a handler holding its own copy of reply. Each call copies that copy into out and then
// puts the incoming request's procedure_id on it, so one canned reply answers every request under
// that request's id. For example, a stored reply with procedure_id 0 answers a request for
// procedure 12 with procedure_id 12.
SimRobot::OpHandler FixedOpReply(jmk_msgs::msg::RPCReply reply)
{
  return [reply](SimRobot&, const jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& out) {
    out = reply;
    out.procedure_id(request.procedure_id());
  };
}

// Same as FixedOpReply for the data-kit side: the stored reply goes out with the request's
// request_id written over its own.
SimRobot::DataHandler FixedDataReply(zelvar_wvk_msgs::msg::RPCReply reply)
{
  return [reply](SimRobot&, const zelvar_wvk_msgs::msg::RPCRequest& request, zelvar_wvk_msgs::msg::RPCReply& out) {
    out = reply;
    out.request_id(request.request_id());
  };
}


// ---- SimRobot ----

SimRobot::SimRobot(SimConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config)))
{
  // If Start throws, the exception leaves this constructor. impl_ is already built, so it is
  // destroyed, and the Impl destructor runs Shutdown once more after Start's own call.
  impl_->Start();
}
// Defaulted here, where Impl is a complete type. Destroying impl_ runs Impl's destructor, which
// calls Shutdown.
SimRobot::~SimRobot() = default;

const SimConfig& SimRobot::config() const { return impl_->config(); }
const std::string& SimRobot::topic_suffix() const { return impl_->suffix(); }
SimLog& SimRobot::log() { return impl_->log(); }

void SimRobot::SetOpHandler(uint16_t procedure_id, OpHandler handler)
{
  impl_->SetOpHandler(procedure_id, std::move(handler));
}
void SimRobot::SetOpReply(uint16_t procedure_id, const jmk_msgs::msg::RPCReply& reply)
{
  // Replaces any handler already set for procedure_id, whether built in or set by a test, with the
  // fixed reply.
  impl_->SetOpHandler(procedure_id, FixedOpReply(reply));
}
void SimRobot::RemoveOpHandler(uint16_t procedure_id) { impl_->RemoveOpHandler(procedure_id); }
void SimRobot::SetDataHandler(uint16_t request_id, DataHandler handler)
{
  impl_->SetDataHandler(request_id, std::move(handler));
}
void SimRobot::SetDataReply(uint16_t request_id, const zelvar_wvk_msgs::msg::RPCReply& reply)
{
  impl_->SetDataHandler(request_id, FixedDataReply(reply));
}
void SimRobot::RemoveDataHandler(uint16_t request_id) { impl_->RemoveDataHandler(request_id); }
void SimRobot::ResetHandlers() { impl_->ResetHandlers(); }

void SimRobot::SetOpFault(int procedure_id, ReplyFault fault) { impl_->SetOpFault(procedure_id, std::move(fault)); }
bool SimRobot::OpFaultPending(int procedure_id) const { return impl_->OpFaultPending(procedure_id); }
void SimRobot::SetDataFault(int request_id, ReplyFault fault) { impl_->SetDataFault(request_id, std::move(fault)); }
void SimRobot::ClearFaults() { impl_->ClearFaults(); }

void SimRobot::PauseStreams(bool rt_states, bool data_stream) { impl_->PauseStreams(rt_states, data_stream); }
void SimRobot::ResumeStreams() { impl_->ResumeStreams(); }
void SimRobot::FreezeServerTime(bool frozen) { impl_->FreezeServerTime(frozen); }

void SimRobot::AddTimelinessFailures(uint64_t n)
{
  // Goes through Modify, so the counter changes under the model lock that the stream loop also
  // takes when it adds rate-based failures. The uint64_t sum wraps on overflow.
  Modify([n](RobotModel& m) {
    auto& status = m.rt.system_status();
    status.timeliness_failures(status.timeliness_failures() + n);
  });
}
void SimRobot::SetTimelinessFailures(uint64_t value)
{
  Modify([value](RobotModel& m) { m.rt.system_status().timeliness_failures(value); });
}
void SimRobot::SetTimelinessFailureRate(double per_second) { impl_->SetTimelinessFailureRate(per_second); }
bool SimRobot::DropNextData(Endpoint writer, unsigned count) { return impl_->DropNextData(writer, count); }
uint64_t SimRobot::DroppedData() const { return impl_->DroppedData(); }
void SimRobot::HoldReception(bool held) { impl_->HoldReception(held); }
void SimRobot::SwitchMode(uint16_t mode) { impl_->SwitchMode(mode); }
void SimRobot::SetModeReportLag(unsigned samples) { impl_->SetModeReportLag(samples); }

void SimRobot::SetStreamJointCount(std::size_t n)
{
  // Goes through Modify so the joint count changes under the model lock, between two samples of
  // the stream loop.
  Modify([n](RobotModel& m) { m.SetJointCount(n); });
}

// Builds the event from the separate fields and returns the writer's result for it.
bool SimRobot::PublishEvent(uint16_t level, int32_t id, const std::string& description,
                            const std::string& consequences, const std::string& probable_causes,
                            const std::string& recommended_actions)
{
  zelvar_wvk_msgs::msg::EventLog event;
  event.level(level);
  event.id(id);
  event.description(description);
  event.consequences(consequences);
  event.probable_causes(probable_causes);
  event.recommended_actions(recommended_actions);
  return impl_->PublishEvent(event);
}
bool SimRobot::PublishEvent(const zelvar_wvk_msgs::msg::EventLog& event) { return impl_->PublishEvent(event); }
bool SimRobot::SendRaw(Endpoint writer, const std::vector<uint8_t>& payload) { return impl_->SendRaw(writer, payload); }

void SimRobot::Modify(const std::function<void(RobotModel&)>& change) { impl_->Modify(change); }
RobotModel SimRobot::Model() const { return impl_->Model(); }

uint64_t SimRobot::RtStatesSent() const { return impl_->rt_sent(); }
uint64_t SimRobot::DataStreamSent() const { return impl_->data_sent(); }
std::size_t SimRobot::Matched(Endpoint endpoint) const { return impl_->Matched(endpoint); }

// Polls the match count every 5 ms until it reaches n or the deadline passes. An n of 0, or a
// count already reached, returns true at once. A zero timeout checks exactly once.
bool SimRobot::WaitMatched(Endpoint endpoint, std::size_t n, std::chrono::milliseconds timeout) const
{
  const auto deadline = Clock::now() + timeout;
  while (impl_->Matched(endpoint) < n) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One deadline is shared by all four endpoints, taken in order: op request reader, op reply
// writer, data request reader and data reply writer. The time left is clamped at zero, so an
// endpoint reached after the deadline still gets one check. The first endpoint that stays
// unmatched returns false.
bool SimRobot::WaitRequestsMatched(std::chrono::milliseconds timeout) const
{
  const auto deadline = Clock::now() + timeout;
  for (Endpoint endpoint : {Endpoint::kOpRequest, Endpoint::kOpReply, Endpoint::kDataRequest, Endpoint::kDataReply}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!WaitMatched(endpoint, 1, std::max(left, std::chrono::milliseconds(0)))) {
      return false;
    }
  }
  return true;
}

std::string SimRobot::TopicName(Endpoint endpoint) const { return impl_->TopicName(endpoint); }

}  // namespace zelvar_sim
