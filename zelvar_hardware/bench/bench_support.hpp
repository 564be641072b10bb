// What the benchmarks share: run by hand after sourcing the install space, they read the example description
// installed with the package.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <ament_index_cpp/get_package_share_directory.hpp>

namespace zelvar_hardware_bench
{

// Names the installed example description in ZELVAR_HARDWARE_URDF (where e2e_support.hpp reads it), unless the
// environment names one already; ends the program when the package is not in the ament index.
inline void use_installed_description()
{
  const char * set = std::getenv("ZELVAR_HARDWARE_URDF");
  if (set != nullptr && *set != '\0') {
    return;
  }
  try {
    const std::string path = ament_index_cpp::get_package_share_directory("zelvar_hardware") +
      "/description/urdf/zelvar_arm.urdf";
    ::setenv("ZELVAR_HARDWARE_URDF", path.c_str(), 1);
  } catch (const std::exception & e) {
    std::fprintf(stderr, "the installed zelvar_hardware package is not found (source install/setup.bash): %s\n",
      e.what());
    std::exit(1);
  }
}

}  // namespace zelvar_hardware_bench
