// Network-interface whitelists as users give them (interface names such as "eth0", or IPv4 addresses) turned into
// what Fast DDS 2.9 accepts: it matches whitelist entries against interface addresses only, so a bare name would
// silently match nothing and cut the participant off the network.
#pragma once

#include <string>
#include <vector>

namespace zelvar::middleware2 {

// Returns the whitelist with every entry that names a local interface replaced, in place, by that interface's IPv4
// addresses (in the order the system lists them). Entries that are IPv4 addresses, and entries that name no local
// interface with an IPv4 address, pass unchanged; order and duplicates are kept.
std::vector<std::string> ExpandInterfaceWhitelist(const std::vector<std::string>& whitelist);

}  // namespace zelvar::middleware2
