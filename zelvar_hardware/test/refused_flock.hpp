// A file system that refuses locks (NFS without its lock service, some FUSE file systems): while refuse_flock has
// set an error, every flock of the test program, the plug-in's included, fails with it. Include in one source file
// of a test program only: it defines the program's flock.
#pragma once

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

namespace zelvar_hardware_test
{

inline std::atomic<int> & refused_flock_error()
{
  static std::atomic<int> error{0};
  return error;
}

// 0: flock works again.
inline void refuse_flock(int error) {refused_flock_error().store(error);}

}  // namespace zelvar_hardware_test

extern "C" int flock(int fd, int operation) noexcept
{
  if (const int error = zelvar_hardware_test::refused_flock_error().load()) {
    errno = error;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}
