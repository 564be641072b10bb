// Rules of the robot API that need no robot: serial numbers and models, the robot information completed from the
// model, operational status from the system and safety states, the stopped condition, argument checks and the
// targets of automatic recovery. Robot::Impl applies them to what the client services hold.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "qor_types.hpp"
#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk_impl {

// Robot models by serial-number prefix; the value indexes kRobotModelNames.
enum RobotModel : int
{
  kModelUnknown = 0,
  kModelTavin4 = 1,
  kModelTavin4s = 2,
  kModelTavin4R = 3,
  kModelTavin4sR = 4,
  kModelTavin4M = 5,
  kModelTavin10 = 6,
  kModelTavin10s = 7,
  kModelHalvora = 8,
  kModelBriselL = 9,
  kModelBriselH = 10,
};

constexpr size_t kRobotModelCount = 11;
extern const std::array<std::string, kRobotModelCount> kRobotModelNames;

// Only values of at least this size count as greater than zero (velocity and acceleration limits).
constexpr double kPositiveEpsilon = 2.220446049250313e-16;
// Motor-side joint speed up to which a joint counts as resting.
constexpr double kStoppedVelocityThreshold = 0.017;
// Automatic recovery: distance kept inside a violated position limit, and the limits of the recovery motion.
constexpr double kRecoveryLimitMargin = 0.18;
constexpr double kRecoveryMaxVel = 0.18;
constexpr double kRecoveryMaxAcc = 0.5;

// Valid when not empty and holding exactly one separator ('_' or '-') in all.
bool SerialNumberFormatValid(const std::string& serial_number);
// Drops every space and reads the separator '_' as '-'; nothing else changes.
std::string NormaliseSerialNumber(const std::string& serial_number);
// The normalised serial number up to its '-' (the whole text when there is none).
std::string SerialModelPrefix(const std::string& normalised_serial_number);
// The model whose name equals the prefix exactly; kModelUnknown for every other text, "Unknown" included.
RobotModel ModelFromPrefix(const std::string& prefix);

// Completes what the robot-information reply leaves open (serial number, model name, nominal stiffness) and checks
// the joint limits. Throws std::logic_error for a model without stiffness data and for a limit of (nearly) zero.
// The nominal joint stiffness always holds DoF entries: +infinity for each external axis, then the model's row for
// the arm joints; arm joints beyond the row get 0, so a stiffness bound is never read past the end of the vector.
void CompleteRobotInfo(RobotModel model, const std::string& normalised_serial_number, zelvar::jmk::RobotInfo& info);

// Operational status from the system state s, the safety-board state b and the eight safety inputs.
zelvar::jmk::OperationalStatus OperationalStatusOf(qor::SystemState s, qor::SafetyBoardState b,
                                                   const std::array<bool, 8>& safety_inputs);
// Ready (1) or in reduced state (8): the statuses that accept mode switches and motion commands.
bool IsOperationalStatus(zelvar::jmk::OperationalStatus status);
// One of the three fault states (13, 14, 15).
bool IsFaultState(qor::SystemState s);
// No motor-side joint velocity above the threshold in magnitude; empty counts as stopped, NaN as not moving.
bool IsStopped(const std::vector<double>& dtheta);

// The reported control mode as the API gives it: 0 to 12 unchanged (12 while automatic recovery runs), any other
// value as 0.
zelvar::jmk::Mode ModeFromWire(int raw_mode);
// Name of a wire control mode (13 entries, AUTO_RECOVERY included); "UNKNOWN" for any value outside the table.
const std::string& ModeName(int mode);

// Inclusive range test that NaN fails.
inline bool InRange(double x, double lo, double hi) { return lo <= x && x <= hi; }
// Greater than zero in the sense of the limits: at least the double epsilon; NaN fails.
inline bool AtLeastEpsilon(double x) { return x >= kPositiveEpsilon; }
// The value can travel as a float: finite and within the float range, so narrowing it is defined.
bool FitsFloat(double x);
template <typename Container>
bool AllFitFloat(const Container& values)
{
  for (double v : values) {
    if (!FitsFloat(v)) {
      return false;
    }
  }
  return true;
}

// Automatic recovery targets: a joint above its upper limit goes to upper - margin, one below its lower limit to
// lower + margin, every other joint (one exactly on a limit included) keeps its position. The three vectors must
// have the same size; std::length_error otherwise, so that nothing is paired past the end of a list.
std::vector<double> RecoveryTargets(const std::vector<double>& q, const std::vector<double>& lower,
                                    const std::vector<double>& upper);

}  // namespace jmk_impl
}  // namespace zelvar
