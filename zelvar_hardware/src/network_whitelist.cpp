/*
 * Builds the network whitelist: splits the text of the first nonempty source among the parameter
 * and two environment values, and keeps each entry that is a plain name and names an existing
 * interface under /sys/class/net or an address of a local non-loopback IPv4 interface.
 */
#include "zelvar_hardware/network_whitelist.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>

namespace zelvar_hardware
{

namespace
{
bool is_separator(char c)
{
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}
}  // namespace

// Runs of separators give no empty tokens: 'eth0,, eth1' gives {eth0, eth1}.
std::vector<std::string> split_whitelist(const std::string & text)
{
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (is_separator(c)) {
      if (!current.empty()) {
        tokens.push_back(current);
        current.clear();
      }
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) {
    tokens.push_back(current);
  }
  return tokens;
}

bool plain_whitelist_entry(const std::string & entry)
{
  // An entry must fit an interface name, be neither '.' nor '..' and hold only visible ASCII
  // without '/', so it stays a single path part under /sys/class/net.
  if (entry.empty() || entry.size() >= IFNAMSIZ || entry == "." || entry == "..") {
    return false;
  }
  return std::all_of(entry.begin(), entry.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '/';
  });
}

std::vector<std::string> whitelist_candidates(
  const std::optional<std::string> & parameter, const std::optional<std::string> & primary_env,
  const std::optional<std::string> & fallback_env)
{
  // A source that is set but holds only separators is passed over for the next one.
  for (const auto * source : {&parameter, &primary_env, &fallback_env}) {
    if (*source) {
      auto tokens = split_whitelist(**source);
      if (!tokens.empty()) {
        return tokens;
      }
    }
  }
  return {};
}

WhitelistResolution resolve_whitelist(
  const std::vector<std::string> & candidates, const std::function<bool(const std::string &)> & interface_exists,
  const std::vector<std::string> & local_addresses)
{
  WhitelistResolution result;
  for (const auto & candidate : candidates) {
    const bool keep = plain_whitelist_entry(candidate) &&
      (interface_exists(candidate) ||
      std::find(local_addresses.begin(), local_addresses.end(), candidate) != local_addresses.end());
    (keep ? result.kept : result.dropped).push_back(candidate);
  }
  return result;
}

bool network_interface_exists(const std::string & name)
{
  struct stat st {};
  // The name is checked before the path is built so it cannot leave /sys/class/net.
  return plain_whitelist_entry(name) && ::stat(("/sys/class/net/" + name).c_str(), &st) == 0;
}

std::vector<std::string> local_ipv4_addresses()
{
  std::vector<std::string> addresses;
  ifaddrs * list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return addresses;
  }
  for (ifaddrs * it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto * in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace zelvar_hardware
