#include "zelvar/jmk/tool.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "jmk_constants.hpp"
#include "robot_impl.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

constexpr uint16_t kProcAddTool = 30;
constexpr uint16_t kProcUpdateTool = 31;
constexpr uint16_t kProcRemoveTool = 32;
constexpr uint16_t kProcSwitchTool = 33;
constexpr uint16_t kProcToolList = 36;

constexpr auto kChangePause = std::chrono::milliseconds(100);
constexpr auto kCalibrationPoll = std::chrono::seconds(1);
// The mode switch does not read the mode back; the next real-time states sample shows it. Bounded wait for it.
constexpr auto kModeReportWait = std::chrono::seconds(1);
constexpr auto kModeReportPoll = std::chrono::milliseconds(1);
// A robot may accept the calibration plan some time before it runs it. Bounded wait for the plan to be seen
// running, so that an earlier run's end is never taken for this one's.
constexpr auto kPlanStartWait = std::chrono::seconds(5);
constexpr auto kPlanStartPoll = std::chrono::milliseconds(1);

const std::string kFlangeToolName = "Flange";
const std::string kCaliPlanNameWithTool = "PLAN-ToolDynCaliWithTool-JMK";
const std::string kCaliPlanNameNoTool = "PLAN-ToolDynCaliNoTool-JMK";

bool IsOk(const QorSt& st) { return st.value == QOR_OK; }

std::string Prefix(const char* method) { return std::string("[zelvar::jmk::Tool::") + method + "] "; }

}  // namespace

class Tool::Impl
{
public:
  Impl() = default;
  virtual ~Impl() = default;

  void RequireIdle(const char* method) const
  {
    if (robot->mode() != IDLE) {
      throw std::logic_error(Prefix(method) + "Robot is not in IDLE mode");
    }
  }

  // Tool parameters travel as floats: a value that is not finite or lies beyond the float range is refused, as the
  // robot's setters refuse theirs, instead of being narrowed.
  static void CheckParams(const char* method, const ToolParams& params)
  {
    if (!FitsFloat(params.mass)) {
      throw std::invalid_argument(Prefix(method) + "Input parameter [mass] is outside the valid range");
    }
    const auto check_list = [method](const auto& values, const char* name) {
      if (!AllFitFloat(values)) {
        throw std::invalid_argument(Prefix(method) + "Input parameter [" + name +
                                    "] contains value outside the valid range");
      }
    };
    check_list(params.CoM, "CoM");
    check_list(params.inertia, "inertia");
    check_list(params.tcp_location, "tcp_location");
  }

  // Sends a change of the tool table and pauses afterwards.
  void SendChange(const char* method, uint16_t procedure, const std::string& name, const ToolParams& params) const
  {
    if (!IsOk(client->operations_rpc.UpdateTool(procedure, name, params))) {
      throw std::runtime_error(CallFailureMessage(Prefix(method) + "Failed to deliver the request"));
    }
    std::this_thread::sleep_for(kChangePause);
  }

  std::shared_ptr<JMKClient> client;
  const Robot* robot = nullptr;
};

Tool::Tool(const Robot& robot) : pimpl(std::make_unique<Impl>())
{
  if (!robot.pimpl) {
    throw std::runtime_error("[zelvar::jmk::Tool] pimpl of Robot instance is empty");
  }
  pimpl->client = robot.pimpl->client;
  pimpl->robot = &robot;
  if (!pimpl->client) {
    throw std::runtime_error("[zelvar::jmk::Tool] Failed to access Robot instance");
  }
}

Tool::~Tool() = default;

std::vector<std::string> Tool::list() const
{
  std::vector<std::string> names;
  if (!IsOk(pimpl->client->operations_rpc.RequestStringList(kProcToolList, names))) {
    throw std::runtime_error(CallFailureMessage(Prefix("list") + "No reply from the robot"));
  }
  return names;
}

bool Tool::exist(const std::string& name) const
{
  std::vector<std::string> names;
  try {
    names = list();
  } catch (const std::exception&) {
    throw std::runtime_error(CallFailureMessage(Prefix("exist") + "No reply from the robot"));
  }
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Tool::name() const
{
  std::string current;
  ToolParams params;
  if (!IsOk(pimpl->client->operations_rpc.RequestToolParams("", current, params))) {
    throw std::runtime_error(CallFailureMessage(Prefix("name") + "No reply from the robot"));
  }
  return current;
}

ToolParams Tool::params() const
{
  std::string current;
  ToolParams params;
  if (!IsOk(pimpl->client->operations_rpc.RequestToolParams("", current, params))) {
    throw std::runtime_error(CallFailureMessage(Prefix("params") + "No reply from the robot"));
  }
  return params;
}

ToolParams Tool::params(const std::string& name) const
{
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("params") + "The specified tool [" + name + "] does not exist");
  }
  std::string reply_name;
  ToolParams params;
  if (!IsOk(pimpl->client->operations_rpc.RequestToolParams(name, reply_name, params))) {
    throw std::runtime_error(CallFailureMessage(Prefix("params") + "No reply from the robot"));
  }
  return params;
}

void Tool::Add(const std::string& name, const ToolParams& params)
{
  pimpl->RequireIdle("Add");
  Impl::CheckParams("Add", params);
  if (exist(name)) {
    throw std::invalid_argument(Prefix("Add") + "The specified tool [" + name + "] already exists");
  }
  pimpl->SendChange("Add", kProcAddTool, name, params);
}

void Tool::Update(const std::string& name, const ToolParams& params)
{
  pimpl->RequireIdle("Update");
  Impl::CheckParams("Update", params);
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Update") + "The specified tool [" + name + "] does not exist");
  }
  pimpl->SendChange("Update", kProcUpdateTool, name, params);
}

void Tool::Remove(const std::string& name)
{
  pimpl->RequireIdle("Remove");
  if (name == kFlangeToolName) {
    throw std::logic_error(Prefix("Remove") + "Removing [" + kFlangeToolName + "] is not allowed");
  }
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Remove") + "The specified tool [" + name + "] does not exist");
  }
  pimpl->SendChange("Remove", kProcRemoveTool, name, ToolParams());
}

void Tool::Switch(const std::string& name)
{
  pimpl->RequireIdle("Switch");
  if (!exist(name)) {
    throw std::invalid_argument(Prefix("Switch") + "The specified tool [" + name + "] does not exist");
  }
  pimpl->SendChange("Switch", kProcSwitchTool, name, ToolParams());
}

ToolParams Tool::CalibratePayloadParams(bool with_tool)
{
  static const char* kMethod = "CalibratePayloadParams";
  Impl& p = *pimpl;
  Robot::Impl& robot = *p.robot->pimpl;
  // Whether the calibration ended in a fault is read from the data stream.
  if (robot.lite) {
    throw std::logic_error(Prefix(kMethod) + kLiteRefusal);
  }
  p.RequireIdle(kMethod);
  robot.SwitchMode(NRT_PLAN_EXECUTION);
  // Starting the plan checks the reported mode, which lags the accepted switch by up to one states sample.
  const auto report_deadline = std::chrono::steady_clock::now() + kModeReportWait;
  while (p.robot->mode() != NRT_PLAN_EXECUTION && std::chrono::steady_clock::now() < report_deadline) {
    std::this_thread::sleep_for(kModeReportPoll);
  }
  // The plan is watched from the moment the robot accepted it, in place of a fixed start wait: a short plan may
  // be over before such a wait ends, a late one not begun.
  robot.ExecutePlan(with_tool ? kCaliPlanNameWithTool : kCaliPlanNameNoTool, false, false);
  const auto start_deadline = std::chrono::steady_clock::now() + kPlanStartWait;

  // A robot that stops answering would leave the last sample in place for ever, so both waits end when the
  // connection monitor reports the connection lost.
  const auto lost = [&p] { return !p.client->connected.load(); };
  while (!p.robot->busy()) {
    if (p.robot->fault()) {
      throw std::runtime_error(Prefix(kMethod) + "Fault occurred during the calibration");
    }
    if (lost()) {
      throw std::runtime_error(Prefix(kMethod) + "Connection to the robot was lost during the calibration");
    }
    if (std::chrono::steady_clock::now() >= start_deadline) {
      throw std::runtime_error(Prefix(kMethod) + "The calibration plan did not start");
    }
    std::this_thread::sleep_for(kPlanStartPoll);
  }
  while (p.robot->busy()) {
    std::this_thread::sleep_for(kCalibrationPoll);
    if (lost()) {
      throw std::runtime_error(Prefix(kMethod) + "Connection to the robot was lost during the calibration");
    }
  }
  if (p.robot->fault()) {
    throw std::runtime_error(Prefix(kMethod) + "Fault occurred during the calibration");
  }
  ToolParams result;
  if (!IsOk(p.client->operations_rpc.RequestToolPayloadCaliResult(result))) {
    throw std::runtime_error(Prefix(kMethod) + "Failed to get the calibration result");
  }
  robot.SwitchMode(IDLE);
  return result;
}

}  // namespace jmk
}  // namespace zelvar
