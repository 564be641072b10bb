// The network-interface whitelist handed to the SDK: which candidates to try and which to keep.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvar_hardware
{

// Tokens of a whitelist text: the maximal runs of characters other than tab, line feed, carriage return, space,
// comma and semicolon, in order, duplicates kept.
std::vector<std::string> split_whitelist(const std::string & text);

// True for a text that can be an interface name or a dotted address: 1 to 15 printable characters, no '/', not
// "." or "..". Anything else would turn the lookup under /sys/class/net into another path.
bool plain_whitelist_entry(const std::string & entry);

// The candidates: the tokens of the first source that yields any (parameter, then the two environment values).
std::vector<std::string> whitelist_candidates(
  const std::optional<std::string> & parameter, const std::optional<std::string> & primary_env,
  const std::optional<std::string> & fallback_env);

struct WhitelistResolution
{
  std::vector<std::string> kept;
  std::vector<std::string> dropped;  // in candidate order, each dropped entry once per occurrence
};

// Keeps each candidate that is a plain entry and either names an existing interface or equals a local address.
WhitelistResolution resolve_whitelist(
  const std::vector<std::string> & candidates, const std::function<bool(const std::string &)> & interface_exists,
  const std::vector<std::string> & local_addresses);

// The system's view: /sys/class/net/<name> exists.
bool network_interface_exists(const std::string & name);
// Dotted IPv4 addresses of the computer's non-loopback interfaces (empty when the list cannot be read).
std::vector<std::string> local_ipv4_addresses();

}  // namespace zelvar_hardware
