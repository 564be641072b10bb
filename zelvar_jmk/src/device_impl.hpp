// Private implementation of zelvar::jmk::Device: the robot's client connection and the device list fetched once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jmk_client.hpp"
#include "zelvar/jmk/device.hpp"

namespace zelvar {
namespace jmk {

class Device::Impl
{
public:
  Impl() = default;
  virtual ~Impl() = default;

  // Throws std::invalid_argument "[zelvar::jmk::Device::<method>] The specified device [name] does not exist"
  // unless the name is in the list.
  void CheckListed(const char* method, const std::string& name) const;

  std::shared_ptr<zelvar::jmk_impl::JMKClient> client;
  std::vector<std::string> device_list;
};

}  // namespace jmk
}  // namespace zelvar
