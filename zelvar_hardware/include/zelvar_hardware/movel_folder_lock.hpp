// One MoveL folder serves one component of the machine: an arm that was not addressed never takes up a request.
//
// The component holds an advisory lock (flock) on the folder itself, through a descriptor of the directory, from its
// start-up to its end; a second component on the same folder, in this process or another, finds it held. Nothing in
// the folder takes part, so removing or replacing its files (a cleaner of /tmp) cannot free it. The folder is opened
// and checked as for the request files (no link followed, its owner, who may write it). A folder made anew under
// the same name is another folder: the old one, still locked, no longer takes requests, and the holder that asks
// again (at activation) locks the new one unless another component has.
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
    kTaken,       // another component holds its lock
    kUnusable,    // the folder itself cannot be used (missing, or not safe for the MoveL files)
    kUnlockable,  // its file system refuses the lock (ENOLCK, EOPNOTSUPP, ...): it cannot be kept to one component
  };
  struct Outcome
  {
    Result result = Result::kUnusable;
    std::string why;  // empty when held; the system's error text when unlockable
  };
  // Takes the lock of the folder of config (at once, or not at all); held already on the folder its name still
  // names: kHeld.
  Outcome acquire(const MoveLConfig & config);
  void release();
  bool held() const {return fd_ >= 0;}
  // Whether dir_fd is a descriptor of the locked folder.
  bool holds(int dir_fd) const;

private:
  int fd_ = -1;  // the locked directory
};

}  // namespace zelvar_hardware
