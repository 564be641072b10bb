// A client of the SDK's services (a full one, which searches for the robot) for end-to-end tests of those services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jmk_client.hpp"
#include "sdk_e2e.hpp"

namespace zelvar_e2e {

// A new full client, started and connected to the robot `serial` (a start whose search gave up is made again with
// a client of its own). The caller deletes it.
inline zelvar::jmk_impl::JMKClient* NewConnectedClient(const std::string& serial, bool verbose)
{
  return RetryOnConnectError([&] {
    auto client = std::make_unique<zelvar::jmk_impl::JMKClient>(std::vector<std::string>{}, verbose);
    client->Init(serial, false);
    return client.release();
  });
}

}  // namespace zelvar_e2e
