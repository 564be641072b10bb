#include "zelvar_hardware/movel_folder_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zelvar_hardware/movel_files.hpp"

namespace zelvar_hardware
{

namespace
{

bool same_directory(int a, int b)
{
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

MoveLFolderLock::~MoveLFolderLock()
{
  release();
}

void MoveLFolderLock::release()
{
  if (fd_ >= 0) {
    ::close(fd_);  // the lock goes with the last descriptor of the open directory
    fd_ = -1;
  }
}

bool MoveLFolderLock::holds(int dir_fd) const
{
  return fd_ >= 0 && dir_fd >= 0 && same_directory(fd_, dir_fd);
}

MoveLFolderLock::Outcome MoveLFolderLock::acquire(const MoveLConfig & config)
{
  std::vector<uid_t> allowed;
  int dir_fd = -1;
  if (auto error = open_movel_directory(config, allowed, dir_fd)) {
    return {Result::kUnusable, *error};
  }
  if (held()) {
    if (same_directory(fd_, dir_fd)) {
      ::close(dir_fd);
      return {Result::kHeld, {}};
    }
    // The folder was made anew under its name: the old one, still locked, takes no request any more.
    release();
  }
  int result = 0;
  while ((result = ::flock(dir_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    ::close(dir_fd);
    if (error == EWOULDBLOCK) {
      return {Result::kTaken, "another hardware component on this machine holds its lock"};
    }
    return {Result::kUnlockable, std::strerror(error)};
  }
  fd_ = dir_fd;
  return {Result::kHeld, {}};
}

}  // namespace zelvar_hardware
