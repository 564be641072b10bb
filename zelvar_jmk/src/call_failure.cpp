/*
 * Keeps, per thread, why the last remote call failed on this machine's side, and rewrites a failed
 * call's text with that reason; a thread that never set one reads kNone and gets its text back
 * unchanged.
 */
#include "call_failure.hpp"

namespace zelvar {
namespace jmk_impl {

namespace {
thread_local CallFailure last_failure = CallFailure::kNone;
}  // namespace

void SetLastCallFailure(CallFailure failure) { last_failure = failure; }

CallFailure LastCallFailure() { return last_failure; }

std::string CallFailureMessage(const std::string& message)
{
  const char* reason = nullptr;
  switch (last_failure) {
    case CallFailure::kWaitedForOther:
      reason = "Waited for another program's call on this robot, which did not end in time";
      break;
    case CallFailure::kNoLock:
      reason = "Could not take the lock that keeps this call apart from other programs' calls on this robot";
      break;
    case CallFailure::kNone:
    default:
      return message;
  }
  // "[m] No reply from the robot" becomes "[m] " plus the reason; a text ending in neither part
  // gets ": " and the reason appended.
  for (const std::string robot_part : {"No reply from the robot", "Failed to deliver the request"}) {
    if (message.size() >= robot_part.size() &&
        message.compare(message.size() - robot_part.size(), robot_part.size(), robot_part) == 0) {
      return message.substr(0, message.size() - robot_part.size()) + reason;
    }
  }
  return message + ": " + reason;
}

}  // namespace jmk_impl
}  // namespace zelvar
