#include "wvk_data_rpc.hpp"

#include <spdlog/spdlog.h>

#include "jmk_topics.hpp"
#include "rpc_decoders.hpp"

namespace zelvar {
namespace jmk_impl {

namespace {

// A reply with another request number answers another caller (another SDK instance on the same robot reads every
// reply too): the call ignores it and waits for its own.
bool ReplyAnswers(const zelvar_wvk_msgs::msg::RPCRequest& request, const zelvar_wvk_msgs::msg::RPCReply& reply)
{
  return reply.request_id() == request.request_id();
}

uint32_t ReplyRequest(const zelvar_wvk_msgs::msg::RPCReply& reply) { return reply.request_id(); }

}  // namespace

QorSt WVKDataRpc::Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix)
{
  const std::string topic = kNonStreamRpcTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating RPC client on topic: {}", topic);
  client_.reset();
  client_ = std::make_shared<Client>(node.participant, topic);
  client_->SetReplyKey(&ReplyRequest);
  locks_ = std::make_unique<CallLocks>(topic);
  return _MakeQorState(QOR_OK);
}

void WVKDataRpc::Settle(std::chrono::steady_clock::time_point deadline)
{
  const std::shared_ptr<Client> client = client_;
  if (client) {
    client->Settle(deadline);
  }
}

void WVKDataRpc::SetRobotActivity(std::function<uint64_t()> activity)
{
  if (client_) {
    client_->SetRobotActivity(std::move(activity));
  }
}

QorSt WVKDataRpc::Call(uint16_t request_id, zelvar_wvk_msgs::msg::RPCReply& reply)
{
  zelvar_wvk_msgs::msg::RPCRequest request;
  request.request_id(request_id);
  SetLastCallFailure(CallFailure::kNone);
  const std::shared_ptr<Client> client = client_;
  bool replied = false;
  if (client) {
    // As for the operations: one call of a request at a time, none while a reply owed to an earlier one may come,
    // whatever program made it, and the machine's lock of the request kept while its reply is owed.
    LockedCall<Client> call(locks_.get(), *client, request_id, kOwedReplyWait, kTurnWait);
    replied = call.ready() && call.Attempt(request, reply, kReplyTimeoutSec, &ReplyAnswers, true);
    if (!call.ready()) {
      SetLastCallFailure(call.failure());
    }
  }
  if (!replied) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return _MakeQorState(QOR_FAULT);
  }
  if (!reply.success() || reply.request_id() != request_id) {
    spdlog::debug("Remote procedure failed");
    return _MakeQorState(QOR_FAULT);
  }
  return _MakeQorState(QOR_OK);
}

QorSt WVKDataRpc::RequestStringList(uint16_t request_id, std::vector<std::string>& strings)
{
  zelvar_wvk_msgs::msg::RPCReply reply;
  const QorSt st = Call(request_id, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  strings = std::move(reply.string_container());
  return st;
}

QorSt WVKDataRpc::RequestPtStates(std::vector<std::string>& strings)
{
  return RequestStringList(2, strings);
}

QorSt WVKDataRpc::RequestPlanInfo(zelvar::jmk::PlanInfo& info)
{
  std::vector<std::string> strings;
  if (RequestStringList(3, strings).value != QOR_OK) {
    return _MakeQorState(QOR_FAULT);
  }
  return decode::PlanInfo(strings, info);
}

QorSt WVKDataRpc::RequestManipulability(std::array<double, 3>& first, std::array<double, 3>& second)
{
  zelvar_wvk_msgs::msg::RPCReply reply;
  const QorSt st = Call(8, reply);
  if (st.value != QOR_OK) {
    return st;
  }
  return decode::Manipulability(reply, first, second);
}

}  // namespace jmk_impl
}  // namespace zelvar
