#include "middleware2/interface_whitelist.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <utility>

namespace zelvar::middleware2 {
namespace {

bool IsIpv4Address(const std::string& text)
{
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// (interface name, dotted IPv4 address) of every IPv4 address of this machine, in the order getifaddrs lists them.
std::vector<std::pair<std::string, std::string>> LocalIpv4Addresses()
{
  std::vector<std::pair<std::string, std::string>> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return result;
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      result.emplace_back(entry->ifa_name, text);
    }
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace

std::vector<std::string> ExpandInterfaceWhitelist(const std::vector<std::string>& whitelist)
{
  std::vector<std::string> result;
  result.reserve(whitelist.size());
  std::vector<std::pair<std::string, std::string>> local;
  bool local_read = false;
  for (const std::string& entry : whitelist) {
    if (IsIpv4Address(entry)) {
      result.push_back(entry);
      continue;
    }
    if (!local_read) {
      local = LocalIpv4Addresses();
      local_read = true;
    }
    bool expanded = false;
    for (const auto& [name, address] : local) {
      if (name == entry) {
        result.push_back(address);
        expanded = true;
      }
    }
    // An unknown name stays as given: dropping it could empty the list, and an empty whitelist admits every
    // interface instead of the ones the user asked for.
    if (!expanded) {
      result.push_back(entry);
    }
  }
  return result;
}

}  // namespace zelvar::middleware2
