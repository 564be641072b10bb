#include "zelvar_hardware/motion_guard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvar_hardware
{

bool MotionGuard::rested(const std::vector<double> & commands, double gap, int64_t now_ns)
{
  // NaN compares false: a command or a measurement that is not there ends the rest.
  bool still = resting_ && gap <= kPositionRestBand && rest_command_.size() == commands.size();
  for (std::size_t i = 0; still && i < commands.size(); ++i) {
    still = std::fabs(commands[i] - rest_command_[i]) < kUnchangedBand;
  }
  if (!still) {
    // A rest begins with this check when the command is in the band; a command that moves starts it anew.
    resting_ = gap <= kPositionRestBand;
    rest_since_ = now_ns;
    rest_command_.assign(commands.begin(), commands.end());
    return false;
  }
  return now_ns - rest_since_ >= kPositionRestNs;
}

bool MotionGuard::try_open(
  JointCommandKind kind, const std::vector<double> & commands, const std::vector<double> & measured,
  int64_t now_ns)
{
  if (!closed_) {
    return true;
  }
  double gap = 0.0;
  double band = 0.0;
  switch (kind) {
    case JointCommandKind::kPosition:
      band = stopped_ ? kPositionRestBand : kPositionResumeBand;
      if (commands.size() != measured.size()) {
        gap = std::numeric_limits<double>::quiet_NaN();
        break;
      }
      for (std::size_t i = 0; i < commands.size(); ++i) {
        const double d = std::fabs(commands[i] - measured[i]);
        gap = std::isnan(d) || std::isnan(gap) ? std::numeric_limits<double>::quiet_NaN() : std::max(gap, d);
      }
      break;
    case JointCommandKind::kVelocity:
      band = kVelocityResumeBand;
      for (double v : commands) {
        const double d = std::fabs(v);
        gap = std::isnan(d) || std::isnan(gap) ? std::numeric_limits<double>::quiet_NaN() : std::max(gap, d);
      }
      break;
    default:
      last_gap_ = 0.0;
      return false;
  }
  last_gap_ = gap;
  // NaN compares false: a command or a measurement that is not there never opens the guard.
  const bool open = kind == JointCommandKind::kPosition && stopped_ ? rested(commands, gap, now_ns) : gap <= band;
  if (open) {
    closed_ = stopped_ = resting_ = false;
    unheld();
  }
  return !closed_;
}

const char * resume_condition(JointCommandKind kind, bool stopped)
{
  switch (kind) {
    case JointCommandKind::kPosition:
      return stopped ?
             "position commands that stay unchanged within 0.0045 rad of the measured joint positions for 0.5 s, or "
             "the position controller started again" :
             "position commands within 0.07 rad of the measured joint positions";
    case JointCommandKind::kVelocity:
      return "velocity commands of zero";
    case JointCommandKind::kEffort:
      return "the effort controller to be started again";
    default:
      return "a joint controller";
  }
}

}  // namespace zelvar_hardware
