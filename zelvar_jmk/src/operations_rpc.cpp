#include "operations_rpc.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "jmk_topics.hpp"
#include "rpc_decoders.hpp"

namespace zelvar {
namespace jmk_impl {

namespace {

QorSt Ok() { return _MakeQorState(QOR_OK); }
QorSt Fault() { return _MakeQorState(QOR_FAULT); }

// The long text travels up to its first NUL and at most kMaxLongStringLength characters.
std::string CutLongString(const std::string& text)
{
  const size_t nul = text.find('\0');
  const size_t length = std::min(nul == std::string::npos ? text.size() : nul, OperationsRPC::kMaxLongStringLength);
  return text.substr(0, length);
}

// The control-mode switch.
constexpr uint16_t kProcSwitchCtrlMode = 7;
// The tool query by name: its reply carries the tool's record, name included.
constexpr uint16_t kProcNamedToolParams = 35;

// Whether `reply` answers `request`: the same procedure and, where the reply names what it answers, the same name.
// A refusal names nothing and is taken as it comes: a refusal fails the call, it never passes for a right answer.
bool ReplyAnswers(const jmk_msgs::msg::RPCRequest& request, const jmk_msgs::msg::RPCReply& reply)
{
  if (reply.procedure_id() != static_cast<uint32_t>(request.procedure_id())) {
    return false;
  }
  if (request.procedure_id() == kProcNamedToolParams && reply.success()) {
    return reply.tool_params().name() == request.tool_params().name();
  }
  return true;
}

uint32_t ReplyProcedure(const jmk_msgs::msg::RPCReply& reply) { return reply.procedure_id(); }

jmk_msgs::msg::RPCRequest MakeRequest(uint16_t procedure_id)
{
  jmk_msgs::msg::RPCRequest request;
  request.procedure_id(procedure_id);
  return request;
}

void FillToolParams(jmk_msgs::msg::ToolParams& tool, const std::string& name, const zelvar::jmk::ToolParams& params)
{
  tool.name(name);
  tool.mass(static_cast<float>(params.mass));
  for (size_t i = 0; i < params.CoM.size(); ++i) tool.CoM()[i] = static_cast<float>(params.CoM[i]);
  for (size_t i = 0; i < params.inertia.size(); ++i) tool.inertia()[i] = static_cast<float>(params.inertia[i]);
  for (size_t i = 0; i < params.tcp_location.size(); ++i) {
    tool.tcp_location()[i] = static_cast<float>(params.tcp_location[i]);
  }
}

}  // namespace

QorSt OperationsRPC::Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix)
{
  const std::string topic = kRpcTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating RPC client on topic: {}", topic);
  client_.reset();
  client_ = std::make_shared<Client>(node.participant, topic);
  client_->SetReplyKey(&ReplyProcedure);
  locks_ = std::make_unique<CallLocks>(topic);
  return Ok();
}

void OperationsRPC::Settle(std::chrono::steady_clock::time_point deadline)
{
  const std::shared_ptr<Client> client = client_;
  if (client) {
    client->Settle(deadline);
  }
}

void OperationsRPC::SetRobotActivity(std::function<uint64_t()> activity)
{
  if (client_) {
    client_->SetRobotActivity(std::move(activity));
  }
}

OperationsRPC::CallResult OperationsRPC::Attempt(const jmk_msgs::msg::RPCRequest& request,
                                                 jmk_msgs::msg::RPCReply& reply)
{
  SetLastCallFailure(CallFailure::kNone);
  // Without Init there is nothing to send through; that counts as requests that were never written.
  const std::shared_ptr<Client> client = client_;
  if (!client) {
    return CallResult::kNoReply;
  }
  // A reply carries no caller identity. One with another procedure id answers another caller (another SDK instance
  // on the same robot reads every reply too): the attempt ignores it and waits for its own. Two callers that wait for
  // replies of the same procedure at once would each take the first, and so would a caller that sends while a reply
  // to an earlier call of it may still come, whatever program made that call: one call of a procedure at a time in
  // this instance and, through the machine's lock, among the programs of this machine, none while a reply owed to
  // an earlier call of it is still to come (see CallLocks, LockedCall).
  LockedCall<Client> call(locks_.get(), *client, request.procedure_id(), kOwedReplyWait, kTurnWait);
  if (!call.ready()) {
    SetLastCallFailure(call.failure());
    return CallResult::kNoReply;
  }
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (call.Attempt(request, reply, kReplyTimeoutSec, &ReplyAnswers, attempt + 1 == kMaxAttempts)) {
      if (!reply.success() || reply.procedure_id() != static_cast<uint32_t>(request.procedure_id())) {
        return CallResult::kRejected;
      }
      return CallResult::kAccepted;
    }
  }
  return CallResult::kNoReply;
}

size_t OperationsRPC::OwedReplies(uint16_t procedure_id) const
{
  const std::shared_ptr<Client> client = client_;
  return client ? client->Owed(procedure_id) : 0;
}

QorSt OperationsRPC::Call(const jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& reply)
{
  switch (Attempt(request, reply)) {
    case CallResult::kAccepted:
      return Ok();
    case CallResult::kRejected:
      spdlog::debug("Remote procedure failed");
      return Fault();
    case CallResult::kNoReply:
    default:
      spdlog::debug("Failed to send remote call or server reply timeout");
      return Fault();
  }
}

QorSt OperationsRPC::GeneralCall(uint16_t procedure_id, const std::string& long_string, const std::vector<int>& ints,
                                 const std::vector<float>& floats, const std::vector<std::string>& strings)
{
  auto request = MakeRequest(procedure_id);
  request.long_string_arg(CutLongString(long_string));
  request.int_args(std::vector<int32_t>(ints.begin(), ints.end()));
  request.float_args(floats);
  request.string_args(strings);
  jmk_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

QorSt OperationsRPC::SwitchCtrlMode(qor::ExtCtrlMode mode)
{
  return GeneralCall(7, "", {static_cast<int>(mode)}, {}, {});
}

QorSt OperationsRPC::RequestStop(std::chrono::steady_clock::time_point deadline)
{
  SetLastCallFailure(CallFailure::kNone);
  const std::shared_ptr<Client> client = client_;
  if (!client) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return Fault();
  }
  auto request = MakeRequest(kProcSwitchCtrlMode);
  request.int_args({static_cast<int32_t>(qor::ExtCtrlMode::IDLE)});
  const zelvar::middleware2::CallContext call = client->UrgentCall(kProcSwitchCtrlMode, kOwedReplyWait);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0.001) {
      break;
    }
    // Another program's call of the procedure, should the lock not be had, may take this request's reply for its
    // own, and this stop another's: the stop judges by the robot's states, not by the reply alone.
    CallLock lock = locks_ ? locks_->Take(kProcSwitchCtrlMode, kStopLockWait) : CallLock();
    const bool locked = lock.state() == CallLock::State::kHeld;
    if (!locked) {
      spdlog::debug("[zelvar::jmk::Robot] The lock of the control-mode switch is held elsewhere or cannot be had: "
                    "the stop is sent without it");
    }
    zelvar::middleware2::ReplyOrigin origin;
    zelvar::middleware2::AttemptEnd end = zelvar::middleware2::AttemptEnd::kNotWritten;
    jmk_msgs::msg::RPCReply reply;
    if (!client->SendRequestAndGetReply(request, reply, std::min(kReplyTimeoutSec, left), &ReplyAnswers,
                                        locked ? &lock.consumed() : nullptr, &origin, &call, &end)) {
      continue;
    }
    if (locked) {
      lock.Record(origin);
    }
    if (end == zelvar::middleware2::AttemptEnd::kRepliedUnreceived) {
      continue;  // an earlier request's reply: this one is sent again
    }
    if (!reply.success()) {
      spdlog::debug("Remote procedure failed");
      return Fault();
    }
    return Ok();
  }
  spdlog::debug("Failed to send remote call or server reply timeout");
  return Fault();
}

QorSt OperationsRPC::RequestRobotInfo(zelvar::jmk::RobotInfo& info)
{
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(MakeRequest(6), reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::RobotInfo(reply, info);
}

QorSt OperationsRPC::UpdateTool(uint16_t procedure_id, const std::string& tool_name,
                                const zelvar::jmk::ToolParams& params)
{
  auto request = MakeRequest(procedure_id);
  FillToolParams(request.tool_params(), tool_name, params);
  jmk_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

QorSt OperationsRPC::RequestToolParams(const std::string& tool_name, std::string& name,
                                       zelvar::jmk::ToolParams& params)
{
  // An empty name asks for the current tool.
  auto request = MakeRequest(tool_name.empty() ? 34 : 35);
  if (!tool_name.empty()) {
    request.tool_params().name(tool_name);
  }
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::ToolParams(reply, name, params);
}

QorSt OperationsRPC::RequestToolPayloadCaliResult(zelvar::jmk::ToolParams& params)
{
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(MakeRequest(37), reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::ToolPayloadCaliResult(reply, params);
}

QorSt OperationsRPC::RequestFile(uint16_t procedure_id, const std::string& file_name,
                                 std::vector<unsigned char>& bytes)
{
  auto request = MakeRequest(procedure_id);
  request.long_string_arg(CutLongString(file_name));
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::File(reply, file_name, bytes);
}

QorSt OperationsRPC::SendFile(uint16_t procedure_id, const std::string& file_name, uint32_t value,
                              const std::vector<unsigned char>& bytes)
{
  auto request = MakeRequest(procedure_id);
  request.long_string_arg(CutLongString(file_name));
  request.int_args({static_cast<int32_t>(value)});
  request.raw_bytes_arg(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  jmk_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

QorSt OperationsRPC::RequestDeviceStatus(const std::string& device_name, std::pair<bool, bool>& status)
{
  auto request = MakeRequest(45);
  request.string_args({device_name});
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::DeviceStatus(reply, status);
}

QorSt OperationsRPC::RequestWorkCoordPose(const std::string& name, std::array<double, 7>& pose)
{
  auto request = MakeRequest(53);
  request.string_args({name});
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::WorkCoordPose(reply, pose);
}

QorSt OperationsRPC::RequestStringList(uint16_t procedure_id, std::vector<std::string>& list)
{
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(MakeRequest(procedure_id), reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::StringList(reply, list);
}

QorSt OperationsRPC::RequestServerVersion(std::string& version)
{
  jmk_msgs::msg::RPCReply reply;
  if (Call(MakeRequest(3), reply).value != QOR_OK || decode::ServerVersion(reply, version).value != QOR_OK) {
    return Fault();
  }
  spdlog::debug("Received JMK version = {}", version);
  spdlog::debug("[zelvar::jmk::Robot] Synced server version");
  return Ok();
}

QorSt OperationsRPC::RequestDeviceParams(const std::string& device_name,
                                         std::map<std::string, zelvar::jmk::DeviceParamValue>& params)
{
  auto names_request = MakeRequest(43);
  names_request.string_args({device_name});
  jmk_msgs::msg::RPCReply names_reply;
  const QorSt st = Call(names_request, names_reply);
  if (st.value != QOR_OK) {
    return st;
  }
  // Collected apart and handed over whole, so that a failure half-way leaves the caller's map as it was.
  std::map<std::string, zelvar::jmk::DeviceParamValue> collected;
  for (const std::string& param_name : names_reply.string_container()) {
    auto request = MakeRequest(44);
    request.string_args({device_name, param_name});
    jmk_msgs::msg::RPCReply reply;
    switch (Attempt(request, reply)) {
      case CallResult::kNoReply:
        spdlog::debug("Failed to send remote call or server reply timeout");
        return Fault();
      case CallResult::kRejected:
        spdlog::warn("[zelvar::jmk::Device::params] Data type of parameter [{}] is not supported yet and will be omitted",
                     param_name);
        continue;
      case CallResult::kAccepted:
        break;
    }
    if (decode::DeviceParam(reply, param_name, collected).value != QOR_OK) {
      return Fault();
    }
  }
  params = std::move(collected);
  return Ok();
}

QorSt OperationsRPC::RequestReachability(const std::array<double, 7>& pose, const std::vector<double>& joint_values,
                                         bool flag, std::pair<bool, std::vector<double>>& result)
{
  auto request = MakeRequest(10);
  request.int_args({flag ? 1 : 0});
  std::vector<float> floats;
  floats.reserve(pose.size() + joint_values.size());
  for (double v : pose) floats.push_back(static_cast<float>(v));
  for (double v : joint_values) floats.push_back(static_cast<float>(v));
  request.float_args(std::move(floats));
  jmk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::Reachability(reply, joint_values.size(), result);
}

}  // namespace jmk_impl
}  // namespace zelvar
