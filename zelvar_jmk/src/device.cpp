/*
 * Gives access to the devices attached to a robot: it lists them, reads their status and
 * parameters, and sends enable, disable and command requests through the robot's client. The
 * constructor borrows the client from a Robot and fetches the device list once. Every later name
 * check uses that cached list, so a device the robot reports afterwards is refused until a new
 * Device is made. Each query or command first checks the name, which throws std::invalid_argument,
 * and then makes one remote call. A status other than QOR_OK becomes a std::runtime_error.
 */
#include "zelvar/jmk/device.hpp"

#include <algorithm>
#include <stdexcept>

#include "call_failure.hpp"
#include "device_impl.hpp"
#include "device_rules.hpp"
#include "robot_impl.hpp"

namespace zelvar {
namespace jmk {

namespace {

// Procedure ids passed to the operations client: the list request uses one, enable and disable
// share another, and commands use the third.
constexpr uint16_t kProcDeviceList = 40;
constexpr uint16_t kProcDeviceEnable = 41;
constexpr uint16_t kProcDeviceCommand = 42;

// Only QOR_OK counts as success; every other status makes the caller throw.
bool IsOk(const QorSt& st) { return st.value == QOR_OK; }

[[noreturn]] void Fail(const char* method, const char* what)
{
  // The "[zelvar::jmk::Device::<method>] <what>" text is passed through CallFailureMessage before
  // it is thrown.
  throw std::runtime_error(
    jmk_impl::CallFailureMessage(std::string("[zelvar::jmk::Device::") + method + "] " + what));
}

}  // namespace

void Device::Impl::CheckListed(const char* method, const std::string& name) const
{
  // A linear search of the list fetched by the constructor; the robot is not asked again.
  if (std::find(device_list.begin(), device_list.end(), name) == device_list.end()) {
    throw std::invalid_argument(std::string("[zelvar::jmk::Device::") + method + "] The specified device [" + name +
                                "] does not exist");
  }
}

Device::Device(const Robot& robot)
{
  // The Impl is filled completely before it is moved into pimpl, so any throw below frees it
  // through unique_ptr.
  auto impl = std::make_unique<Impl>();
  if (!robot.pimpl) {
    throw std::runtime_error("[zelvar::jmk::Device] pimpl of Robot instance is empty");
  }
  // A shared_ptr copy: the Device shares the Robot's client and keeps it alive for as long as the
  // Device lives.
  impl->client = robot.pimpl->client;
  if (!impl->client) {
    throw std::runtime_error("[zelvar::jmk::Device] Failed to access Robot instance");
  }
  if (!IsOk(impl->client->operations_rpc.RequestStringList(kProcDeviceList, impl->device_list))) {
    throw std::runtime_error("[zelvar::jmk::Device] Failed to initialize device list");
  }
  pimpl = std::move(impl);
}

Device::~Device() = default;

// Returns a copy of the cached list.
std::vector<std::string> Device::list() const { return pimpl->device_list; }

// Unlike the other methods, an unknown name gives false here instead of an exception, and no
// request is sent.
bool Device::exist(const std::string& name) const
{
  const auto& names = pimpl->device_list;
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool Device::enabled(const std::string& name) const
{
  pimpl->CheckListed("enabled", name);
  // first is read as enabled and second as connected. enabled() and connected() each send their
  // own request, so two calls in a row may see different states.
  std::pair<bool, bool> status{false, false};
  if (!IsOk(pimpl->client->operations_rpc.RequestDeviceStatus(name, status))) {
    Fail("enabled", "No reply from the robot");
  }
  return status.first;
}

bool Device::connected(const std::string& name) const
{
  pimpl->CheckListed("connected", name);
  std::pair<bool, bool> status{false, false};
  if (!IsOk(pimpl->client->operations_rpc.RequestDeviceStatus(name, status))) {
    Fail("connected", "No reply from the robot");
  }
  return status.second;
}

std::map<std::string, DeviceParamValue> Device::params(const std::string& name) const
{
  pimpl->CheckListed("params", name);
  std::map<std::string, DeviceParamValue> result;
  if (!IsOk(pimpl->client->operations_rpc.RequestDeviceParams(name, result))) {
    Fail("params", "Failed to deliver the request");
  }
  return result;
}

void Device::Enable(const std::string& name)
{
  pimpl->CheckListed("Enable", name);
  // Enable and Disable send the same procedure and differ only in the single int, 1 or 0.
  if (!IsOk(pimpl->client->operations_rpc.GeneralCall(kProcDeviceEnable, name, {1}, {}, {}))) {
    Fail("Enable", "Failed to deliver the request");
  }
}

void Device::Disable(const std::string& name)
{
  pimpl->CheckListed("Disable", name);
  if (!IsOk(pimpl->client->operations_rpc.GeneralCall(kProcDeviceEnable, name, {0}, {}, {}))) {
    Fail("Disable", "Failed to deliver the request");
  }
}

void Device::Command(const std::string& name, const std::map<std::string, DeviceCommandValue>& commands)
{
  pimpl->CheckListed("Command", name);
  // Encoding can throw for a bad value before anything is sent.
  const auto lists = zelvar::jmk_impl::EncodeDeviceCommands(commands);
  if (!IsOk(pimpl->client->operations_rpc.GeneralCall(kProcDeviceCommand, name, lists.ints, lists.floats,
                                                        lists.strings))) {
    Fail("Command", "Failed to deliver the request");
  }
}

}  // namespace jmk
}  // namespace zelvar
