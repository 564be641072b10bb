#include "zelvar_hardware/movel_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "zelvar_hardware/movel_files.hpp"

namespace zelvar_hardware
{

MoveLFolderLock::~MoveLFolderLock()
{
  release();
}

void MoveLFolderLock::release()
{
  if (fd_ >= 0) {
    ::close(fd_);  // the lock goes with the last descriptor of the open file
    fd_ = -1;
  }
}

MoveLFolderLock::Outcome MoveLFolderLock::acquire(const MoveLConfig & config)
{
  if (held()) {
    return {Result::kHeld, {}};
  }
  std::vector<uid_t> allowed;
  int dir_fd = -1;
  if (auto error = open_movel_directory(config, allowed, dir_fd)) {
    return {Result::kUnusable, *error};
  }
  const std::string file = "its lock file '" + config.lock_name + "'";
  const int fd = ::openat(
    dir_fd, config.lock_name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  const int open_error = errno;
  ::close(dir_fd);
  if (fd < 0) {
    return {Result::kTaken, open_error == ELOOP ? file + " is a symbolic link" :
      open_error == EISDIR ? file + " is not a regular file" :
      file + " cannot be opened: " + std::strerror(open_error)};
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = file + " is not a regular file";
  } else if (std::find(allowed.begin(), allowed.end(), st.st_uid) == allowed.end()) {
    why = file + " belongs to a user that may not send requests";
  } else {
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      why = errno == EWOULDBLOCK ?
        "another hardware component on this machine holds " + file :
        file + " cannot be locked: " + std::strerror(errno);
    }
  }
  if (!why.empty()) {
    ::close(fd);
    return {Result::kTaken, why};
  }
  fd_ = fd;
  return {Result::kHeld, {}};
}

}  // namespace zelvar_hardware
