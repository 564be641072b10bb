// The paths of the files and helper programs a test uses come from the environment of its ctest entry.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zelvar_test {

// The value of an environment variable that the test's ctest entry sets; throws when it is missing, so that the
// test fails with the variable's name.
inline std::string RequiredEnv(const char* name)
{
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the test through ctest, which sets it");
  }
  return value;
}

}  // namespace zelvar_test
