/*
 * Manages the robot's named work coordinates through operations calls made on the client shared
 * from a Robot. WorkCoord forwards to Impl, which holds that client and a pointer to the Robot
 * whose mode it reads. Add, Update and Remove require IDLE mode, check the name against a list
 * fetched fresh on each call, then send the name as the only string and the pose as floats. list,
 * exist and pose skip the mode check. Failed calls throw std::runtime_error, bad arguments
 * std::invalid_argument, and a wrong mode std::logic_error.
 */
#include "zelvar/jmk/work_coord.hpp"

#include <algorithm>
#include <stdexcept>

#include "extension_rules.hpp"
#include "robot_impl.hpp"
#include "call_failure.hpp"

namespace zelvar {
namespace jmk {

using namespace zelvar::jmk_impl;

namespace {

constexpr uint16_t kProcAddWorkCoord = 50;
constexpr uint16_t kProcUpdateWorkCoord = 51;
constexpr uint16_t kProcRemoveWorkCoord = 52;
constexpr uint16_t kProcWorkCoordList = 54;

std::string Prefix(const char* method) { return std::string("[zelvar::jmk::WorkCoord::") + method + "] "; }

}  // namespace

class WorkCoord::Impl
{
public:
  Impl() = default;
  virtual ~Impl() = default;

  // The mode is read through the stored Robot pointer on each call, so the Robot must outlive this
  // object.
  void RequireIdle(const char* method) const
  {
    if (robot->mode() != IDLE) {
      throw std::logic_error(Prefix(method) + "Robot is not in IDLE mode");
    }
  }

  // The robot's list; false when it was not delivered.
  bool FetchList(std::vector<std::string>& names) const
  {
    return client->operations_rpc.RequestStringList(kProcWorkCoordList, names).value == QOR_OK;
  }

  // A thrown exception and an undelivered reply both end as the same runtime_error. The list is
  // fetched on every call, with no cache.
  bool exist(const std::string& name) const
  {
    std::vector<std::string> names;
    bool delivered = false;
    try {
      delivered = FetchList(names);
    } catch (const std::exception&) {
      delivered = false;
    }
    if (!delivered) {
      throw std::runtime_error(CallFailureMessage(Prefix("exist") + "No reply from the robot"));
    }
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The name is the only string and no ints are sent; Remove passes an empty float list.
  void Send(const char* method, uint16_t procedure, const std::string& name, const std::vector<float>& floats) const
  {
    if (client->operations_rpc.GeneralCall(procedure, "", {}, floats, {name}).value != QOR_OK) {
      throw std::runtime_error(CallFailureMessage(Prefix(method) + "Failed to deliver the request"));
    }
  }

  // Add (the name must be new) or Update (the name must exist).
  void Store(const char* method, uint16_t procedure, bool must_exist, const std::string& name,
             const std::array<double, kPoseSize>& pose) const
  {
    // Order: mode, then pose, then existence, so a bad pose is refused without a list call to the
    // robot.
    RequireIdle(method);
    // Checked before anything is sent: a value that is not finite or beyond the float range cannot travel.
    if (!PoseFitsFloat(pose)) {
      throw std::invalid_argument(Prefix(method) + "Input parameter [pose] contains value outside the valid range");
    }
    const bool exists = exist(name);
    // must_exist picks the rule: Add refuses a name already listed and Update refuses one that is
    // not.
    if (exists && !must_exist) {
      throw std::invalid_argument(Prefix(method) + "The specified work coordinate [" + name + "] already exists");
    }
    if (!exists && must_exist) {
      throw std::invalid_argument(Prefix(method) + "The specified work coordinate [" + name + "] does not exist");
    }
    // Sized to hold the whole pose before _StdArr2Vec fills it.
    std::vector<float> floats(kPoseSize);
    _StdArr2Vec(pose, floats);
    Send(method, procedure, name, floats);
  }

  void Remove(const std::string& name) const
  {
    RequireIdle("Remove");
    if (!exist(name)) {
      throw std::invalid_argument(Prefix("Remove") + "The specified work coordinate [" + name + "] does not exist");
    }
    Send("Remove", kProcRemoveWorkCoord, name, {});
  }

  std::shared_ptr<JMKClient> client;
  const Robot* robot = nullptr;
};

// Shares the Robot's client and keeps the Robot's address; an empty Robot pimpl or a null client
// throws before any call is made.
WorkCoord::WorkCoord(const Robot& robot) : pimpl(std::make_unique<Impl>())
{
  if (!robot.pimpl) {
    throw std::runtime_error("[zelvar::jmk::WorkCoord] pimpl of Robot instance is empty");
  }
  pimpl->client = robot.pimpl->client;
  pimpl->robot = &robot;
  if (!pimpl->client) {
    throw std::runtime_error("[zelvar::jmk::WorkCoord] Failed to access Robot instance");
  }
}

WorkCoord::~WorkCoord() = default;

std::vector<std::string> WorkCoord::list() const
{
  std::vector<std::string> names;
  if (!pimpl->FetchList(names)) {
    throw std::runtime_error(CallFailureMessage(Prefix("list") + "No reply from the robot"));
  }
  return names;
}

bool WorkCoord::exist(const std::string& name) const { return pimpl->exist(name); }

// Neither the mode nor the name's existence is checked here; the result starts zeroed and is
// returned only when the call succeeds.
std::array<double, kPoseSize> WorkCoord::pose(const std::string& name) const
{
  std::array<double, kPoseSize> result{};
  if (pimpl->client->operations_rpc.RequestWorkCoordPose(name, result).value != QOR_OK) {
    throw std::runtime_error(CallFailureMessage(Prefix("pose") + "No reply from the robot"));
  }
  return result;
}

void WorkCoord::Add(const std::string& name, const std::array<double, kPoseSize>& pose)
{
  pimpl->Store("Add", kProcAddWorkCoord, false, name, pose);
}

void WorkCoord::Update(const std::string& name, const std::array<double, kPoseSize>& pose)
{
  pimpl->Store("Update", kProcUpdateWorkCoord, true, name, pose);
}

void WorkCoord::Remove(const std::string& name) { pimpl->Remove(name); }

}  // namespace jmk
}  // namespace zelvar
