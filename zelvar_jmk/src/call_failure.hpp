// Why the last remote call of this thread failed, when the robot is not to blame: the robot API words its failure
// texts after it, so that a caller learns that its request was never sent because another program's call held the
// procedure, or because no lock could be had, instead of reading that the robot did not answer.
#pragma once

#include <string>

namespace zelvar {
namespace jmk_impl {

enum class CallFailure
{
  kNone,            // no reply, or a refused one: the robot's side
  kWaitedForOther,  // an attempt waited in vain for another program's call of the same procedure on this robot
  kNoLock,          // an attempt could not take the lock that keeps programs' calls apart
};

// Set by the request clients at the start and the end of every call.
void SetLastCallFailure(CallFailure failure);
CallFailure LastCallFailure();

// The text of a failed call's exception, "[method] No reply from the robot" or "[method] Failed to deliver the
// request", as it stands, unless the last call of this thread failed for a reason of this machine: then that reason
// takes the place of the robot's part (or follows any other text after ": ").
std::string CallFailureMessage(const std::string& message);

}  // namespace jmk_impl
}  // namespace zelvar
