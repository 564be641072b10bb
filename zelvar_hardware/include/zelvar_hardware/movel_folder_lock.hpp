// One MoveL folder serves one component of the machine: an arm that was not addressed never takes up a request.
//
// The component holds an advisory lock (flock) on the lock file `zelvar_movel_lock` in the folder from its start-up
// to its end; a second component on the same folder, in this process or another, finds it held. The folder is
// opened and checked as for the request files; the lock file is opened without following a link and used only
// when it is a regular file owned by a user that may send requests (this user, root, the members of the group).
// The file stays in place when the lock goes: removing it could let two components lock two different files.
#pragma once

#include <optional>
#include <string>

#include "zelvar_hardware/hardware_config.hpp"

namespace zelvar_hardware
{

class MoveLFolderLock
{
public:
  MoveLFolderLock() = default;
  ~MoveLFolderLock();
  MoveLFolderLock(const MoveLFolderLock &) = delete;
  MoveLFolderLock & operator=(const MoveLFolderLock &) = delete;

  enum class Result
  {
    kHeld,      // this component serves the folder
    kTaken,     // another component may serve it (its lock is held, or the lock file cannot be trusted)
    kUnusable,  // the folder itself cannot be used (missing, or not safe for the MoveL files)
  };
  struct Outcome
  {
    Result result = Result::kUnusable;
    std::string why;  // empty when held
  };
  // Takes the lock of the folder of config (at once, or not at all); held already: kHeld.
  Outcome acquire(const MoveLConfig & config);
  void release();
  bool held() const {return fd_ >= 0;}

private:
  int fd_ = -1;
};

}  // namespace zelvar_hardware
