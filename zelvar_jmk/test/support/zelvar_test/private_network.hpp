// Guard for tests that open DDS participants: they run only inside a private network namespace (one that holds
// nothing but the loopback interface), so that discovery traffic never reaches a real network.
#pragma once

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelvar_test {

// True when the only network interface of this process's namespace is the loopback.
inline bool InPrivateNetwork()
{
  // if_nameindex asks the kernel about this process's own network namespace (sysfs may show the host's).
  struct if_nameindex* interfaces = ::if_nameindex();
  if (interfaces == nullptr) {
    return false;
  }
  bool only_loopback = true;
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
    if (std::string(i->if_name) != "lo") {
      only_loopback = false;
    }
  }
  ::if_freenameindex(interfaces);
  return only_loopback;
}

// Ends the process with a clear message when it is not inside a private network namespace.
inline void RequirePrivateNetwork()
{
  if (!InPrivateNetwork()) {
    std::fprintf(stderr,
                 "This test opens DDS participants and runs only inside a private network namespace.\n"
                 "Run it through ctest, or as: netns_run.sh <test binary>\n");
    std::exit(2);
  }
}

}  // namespace zelvar_test
