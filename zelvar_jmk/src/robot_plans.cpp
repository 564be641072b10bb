// Plans, primitives and global variables: checks, the text form of typed values, one operations or data-kit
// request per call (two where a list is fetched first), and the typed values read back.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "param_codec.hpp"
#include "robot_impl.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

// Procedure numbers passed to the operations RPC; each request below names its action only through
// one of these numbers.
constexpr uint16_t kProcGlobalVariables = 11;
constexpr uint16_t kProcSetGlobalVariables = 12;
constexpr uint16_t kProcVelocityScale = 20;
constexpr uint16_t kProcExecutePrimitive = 21;
constexpr uint16_t kProcExecutePlan = 22;
constexpr uint16_t kProcPlanList = 23;
constexpr uint16_t kProcPausePlan = 24;
constexpr uint16_t kProcResumePlan = 25;
constexpr uint16_t kProcStopPlan = 26;
constexpr uint16_t kProcBreakpointMode = 27;
constexpr uint16_t kProcStepBreakpoint = 28;

// A fixed pause after a start request when wait_for_start is set; nothing checks that the plan or
// primitive actually started within it.
constexpr auto kStartWait = std::chrono::milliseconds(300);
// Corrupted primitive-state lists tolerated in a row; the request after them ends the call.
constexpr int kMaxCorruptedStateLists = 5;

// A reply counts as success only when its status is exactly QOR_OK; any other value is a failure.
bool IsOk(const QorSt& st) { return st.value == QOR_OK; }

// Builds the bracketed prefix of every message here, e.g. Prefix("StopPlan") gives
// "[zelvar::jmk::Robot::StopPlan] ".
std::string Prefix(const char* method) { return std::string("[zelvar::jmk::Robot::") + method + "] "; }

// Reads the control mode from the latest real-time states sample; nothing is requested from the
// robot.
int CurrentMode(const Robot::Impl& p) { return static_cast<int>(p.client->rt_states_sub.CurrExtCtrlMode()); }

// Mode errors are std::logic_error, unlike the std::runtime_error of failed requests, so callers
// can tell a misuse from a communication failure.
void RequireMode(const Robot::Impl& p, const char* method, int mode)
{
  if (CurrentMode(p) != mode) {
    throw std::logic_error(Prefix(method) + "Robot is not in an applicable control mode");
  }
}

// Plans and primitives start only on an operational robot; a lite instance has no data stream to tell.
void RequireOperational(const Robot::Impl& p, const char* method)
{
  if (p.lite) {
    return;
  }
  const OperationalStatus status = p.operational_status();
  // Only READY and IN_REDUCED_STATE pass; the message names the status that was found.
  if (!IsOperationalStatus(status)) {
    throw std::runtime_error(Prefix(method) + "Robot is not operational: " + kOpStatusNames.at(status));
  }
}

// Sends one GeneralCall with the procedure, the text, the integer list and two empty lists; any
// status but QOR_OK becomes a std::runtime_error built from the failure text by
// CallFailureMessage.
void Call(Robot::Impl& p, uint16_t procedure, const std::string& text, const std::vector<int>& ints,
          const std::string& failure)
{
  if (!IsOk(p.client->operations_rpc.GeneralCall(procedure, text, ints, {}, {}))) {
    throw std::runtime_error(CallFailureMessage(failure));
  }
}

// A received entry list with an empty entry, or one that is not "name = value", is a damaged reply.
bool Corrupted(const std::vector<std::string>& entries)
{
  // Example: {"speed=0.5", "mode=1"} passes, while {"speed=0.5", ""} or {"speed"} is damaged; an
  // empty list is never damaged.
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.find('=') == std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Works in any control mode; ExecutePlan(index) picks a plan by its position in the list returned
// here.
std::vector<std::string> Robot::plan_list() const
{
  std::vector<std::string> plans;
  if (!IsOk(pimpl->client->operations_rpc.RequestStringList(kProcPlanList, plans))) {
    throw std::runtime_error(CallFailureMessage(Prefix("plan_list") + "No reply from the robot"));
  }
  return plans;
}

PlanInfo Robot::plan_info() const
{
  // Unlike plan_list, plan information is requested only while the robot is in NRT_PLAN_EXECUTION.
  RequireMode(*pimpl, "plan_info", NRT_PLAN_EXECUTION);
  PlanInfo info;
  if (!IsOk(pimpl->client->wvk_data_rpc.RequestPlanInfo(info))) {
    throw std::runtime_error(CallFailureMessage(Prefix("plan_info") + "No reply from the robot"));
  }
  return info;
}

void Robot::ExecutePlan(const std::string& name, bool exec_flag, bool wait_for_start)
{
  pimpl->ExecutePlan(name, exec_flag, wait_for_start);
}

void Robot::Impl::ExecutePlan(const std::string& name, bool exec_flag, bool wait_for_start)
{
  static const char* kMethod = "ExecutePlan";
  // Status is checked before mode, so a robot that is both not operational and in the wrong mode
  // reports the status error.
  RequireOperational(*this, kMethod);
  RequireMode(*this, kMethod, NRT_PLAN_EXECUTION);
  // The request's text carries at most 10000 characters and ends at a NUL: a longer name would reach the robot
  // cut, naming another plan or none.
  if (name.size() > kMaxCallTextLength || name.find('\0') != std::string::npos) {
    throw std::invalid_argument(Prefix(kMethod) + "Input parameter [name] cannot be transmitted whole (at most " +
                                std::to_string(kMaxCallTextLength) + " characters, no NUL)");
  }
  // exec_flag travels as the single integer 1 or 0 beside the name.
  Call(*this, kProcExecutePlan, name, {exec_flag ? 1 : 0}, Prefix(kMethod) + "Failed to deliver the request");
  if (wait_for_start) {
    std::this_thread::sleep_for(kStartWait);
  }
}

void Robot::ExecutePlan(unsigned int index, bool exec_flag, bool wait_for_start)
{
  // Costs a plan_list request before the start request; an empty list makes every index fail.
  const std::vector<std::string> plans = plan_list();
  if (index >= plans.size()) {
    throw std::invalid_argument(Prefix("ExecutePlan") + "Input parameter [index] is outside the valid range");
  }
  pimpl->ExecutePlan(plans[index], exec_flag, wait_for_start);
}

void Robot::PausePlan(bool pause) { pimpl->PausePlan(pause); }

void Robot::Impl::PausePlan(bool pause)
{
  RequireMode(*this, "PausePlan", NRT_PLAN_EXECUTION);
  // Pause and resume are separate procedures; neither checks operational status, only the mode.
  if (pause) {
    Call(*this, kProcPausePlan, "", {}, Prefix("PausePlan") + "Failed to execute pause request");
  } else {
    Call(*this, kProcResumePlan, "", {}, Prefix("PausePlan") + "Failed to execute resume request");
  }
}

void Robot::StopPlan()
{
  // Needs only the plan mode, not operational status, so the stop request is sent even when the
  // robot is not operational.
  RequireMode(*pimpl, "StopPlan", NRT_PLAN_EXECUTION);
  Call(*pimpl, kProcStopPlan, "", {}, Prefix("StopPlan") + "Failed to deliver the request");
}

void Robot::SetBreakpointMode(bool enabled)
{
  RequireMode(*pimpl, "SetBreakpointMode", NRT_PLAN_EXECUTION);
  Call(*pimpl, kProcBreakpointMode, "", {enabled ? 1 : 0}, Prefix("SetBreakpointMode") + "Failed to deliver the request");
}

void Robot::StepBreakpoint()
{
  RequireMode(*pimpl, "StepBreakpoint", NRT_PLAN_EXECUTION);
  Call(*pimpl, kProcStepBreakpoint, "", {}, Prefix("StepBreakpoint") + "Failed to deliver the request");
}

void Robot::SetVelocityScale(unsigned int velocity_scale)
{
  static const char* kMethod = "SetVelocityScale";
  const int mode = CurrentMode(*pimpl);
  // Accepted in both plan and primitive execution modes, unlike the plan-only calls above.
  if (mode != NRT_PLAN_EXECUTION && mode != NRT_PRIMITIVE_EXECUTION) {
    throw std::logic_error(Prefix(kMethod) + "Robot is not in an applicable control mode");
  }
  // velocity_scale is unsigned, so only the upper bound needs checking; 0 and 100 are both
  // accepted.
  if (velocity_scale > 100) {
    throw std::invalid_argument(Prefix(kMethod) + "Input parameter [velocity_scale] cannot exceed 100%");
  }
  Call(*pimpl, kProcVelocityScale, "", {static_cast<int>(velocity_scale)}, Prefix(kMethod) + "Failed to deliver the request");
}

void Robot::ExecutePrimitive(const std::string& name, const std::map<std::string, ParamValue>& input_params,
                             bool wait_for_start)
{
  pimpl->ExecutePrimitive(name, input_params, wait_for_start);
}

void Robot::Impl::ExecutePrimitive(const std::string& name, const std::map<std::string, ParamValue>& input_params,
                                   bool wait_for_start)
{
  static const char* kMethod = "ExecutePrimitive";
  RequireOperational(*this, kMethod);
  RequireMode(*this, kMethod, NRT_PRIMITIVE_EXECUTION);
  // The call travels as one unquoted text: a name or text value holding a character that structures it could
  // change or cut what the robot runs.
  if (HasReservedCharacter(name)) {
    throw std::invalid_argument(Prefix(kMethod) +
                                "Input parameter [name] contains a reserved character (one of , = ( ) or NUL)");
  }
  // Checks run in order: the name, then each entry, then the length of the whole text once built,
  // because only the joined text shows whether it fits.
  CheckEntriesTransmittable(input_params, Prefix(kMethod).c_str(), "input_params");
  const std::string call_text = PrimitiveCallText(name, input_params);
  CheckTextLength(call_text, Prefix(kMethod).c_str(), "input_params");
  Call(*this, kProcExecutePrimitive, call_text, {}, Prefix(kMethod) + "Failed to deliver the request");
  if (wait_for_start) {
    std::this_thread::sleep_for(kStartWait);
  }
}

std::map<std::string, ParamValue> Robot::primitive_states() const { return pimpl->primitive_states(); }

std::map<std::string, ParamValue> Robot::Impl::primitive_states() const
{
  static const char* kMethod = "primitive_states";
  int corrupted = 0;
  std::vector<std::string> entries;
  // Trace: a good first list returns at once. After five damaged lists in a row, corrupted is 5,
  // and the sixth request throws whether it is empty (the first check) or not (corrupted becomes
  // 6). An empty list received before that returns an empty map rather than an error.
  while (true) {
    entries.clear();
    if (!IsOk(client->wvk_data_rpc.RequestPtStates(entries))) {
      throw std::runtime_error(CallFailureMessage(Prefix(kMethod) + "No reply from the robot"));
    }
    if (entries.empty()) {
      if (corrupted == kMaxCorruptedStateLists) {
        throw std::runtime_error(Prefix(kMethod) + "Still received corrupted data after several attempts");
      }
      return {};
    }
    ++corrupted;
    if (corrupted == kMaxCorruptedStateLists + 1) {
      throw std::runtime_error(Prefix(kMethod) + "Still received corrupted data after several attempts");
    }
    if (!Corrupted(entries)) {
      return ParseEntries(entries, Prefix(kMethod).c_str());
    }
  }
}

std::map<std::string, ParamValue> Robot::global_variables() const { return pimpl->global_variables(); }

std::map<std::string, ParamValue> Robot::Impl::global_variables() const
{
  std::vector<std::string> entries;
  // A single request with no damage check, unlike primitive_states, so a damaged entry goes
  // straight to ParseEntries.
  if (!IsOk(client->operations_rpc.RequestStringList(kProcGlobalVariables, entries))) {
    throw std::runtime_error(CallFailureMessage(Prefix("global_variables") + "No reply from the robot"));
  }
  return ParseEntries(entries, Prefix("global_variables").c_str());
}

void Robot::SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars)
{
  pimpl->SetGlobalVariables(global_vars);
}

void Robot::Impl::SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars)
{
  static const char* kMethod = "SetGlobalVariables";
  // An empty map is a length_error rather than a silent no-op.
  if (global_vars.empty()) {
    throw std::length_error(Prefix(kMethod) + "Input map [global_vars] is empty");
  }
  // This check runs before the known-variables request, so malformed input costs no round trip.
  CheckEntriesTransmittable(global_vars, Prefix(kMethod).c_str(), "global_vars");
  // This second request must find every name already on the robot. A single unknown name rejects
  // the whole map before anything is sent, so no variable is half set.
  const std::map<std::string, ParamValue> known = global_variables();
  for (const auto& entry : global_vars) {
    if (known.find(entry.first) == known.end()) {
      throw std::invalid_argument(Prefix(kMethod) + "The specified global variable [" + entry.first +
                                  "] does not exist");
    }
  }
  // All entries go in one text and one request, and the length limit is checked against that text
  // as a whole.
  const std::string text = EntriesText(global_vars);
  CheckTextLength(text, Prefix(kMethod).c_str(), "global_vars");
  Call(*this, kProcSetGlobalVariables, text, {}, Prefix(kMethod) + "Failed to deliver the request");
}

}  // namespace jmk
}  // namespace zelvar
