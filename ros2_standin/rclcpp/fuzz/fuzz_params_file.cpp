// Any parameter file: it is read into overrides, or refused with std::invalid_argument and then leaves the
// overrides read before it as they were. No other exception, no crash, no endless descent.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "rclcpp/detail/arguments.hpp"

namespace
{

// The file lives in memory; the reader opens it by path as it opens any file.
int file_descriptor()
{
  static const int fd = memfd_create("params.yaml", 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

bool same(const rclcpp::detail::ParameterOverrides & a, const rclcpp::detail::ParameterOverrides & b)
{
  if (a.sections.size() != b.sections.size()) {
    return false;
  }
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const auto & x = a.sections[i];
    const auto & y = b.sections[i];
    if (x.node != y.node || x.parameters.size() != y.parameters.size()) {
      return false;
    }
    for (size_t j = 0; j < x.parameters.size(); ++j) {
      if (x.parameters[j].first != y.parameters[j].first || x.parameters[j].second != y.parameters[j].second) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const int fd = file_descriptor();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  rclcpp::detail::ParameterOverrides overrides;
  overrides.set("/**", "earlier", rclcpp::ParameterValue(int64_t{1}));
  const auto before = overrides;
  try {
    rclcpp::detail::parse_parameter_file(path, overrides);
  } catch (const std::invalid_argument &) {
    if (!same(overrides, before)) {
      std::abort();
    }
  }
  return 0;
}
