// The simulated robot's joint safety limits: handlers for procedures 100 (position limits), 101 (normal velocity
// limits), 102 (reduced velocity limits) and 103 (output torque regulator) that check what they receive, refuse
// malformed requests (success false) and keep the accepted limits. Position limits and normal velocity limits also
// become the model's joint limits, so a client that connects afterwards reads them in the robot information.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

struct StoredSafetyLimits {
  // One entry per arm joint, as received (rad, rad/s); empty until the procedure was accepted once.
  std::vector<float> position_lower;
  std::vector<float> position_upper;
  std::vector<float> velocity_normal;
  std::vector<float> velocity_reduced;
  std::optional<int32_t> torque_error_threshold;
  std::optional<float> torque_limiting_factor;
};

class SimSafetyLimits {
 public:
  // Installs the four handlers on the robot. They share their state with this object and stay valid after it is
  // gone (they keep answering; Stored() is then out of reach).
  explicit SimSafetyLimits(SimRobot& sim);

  StoredSafetyLimits Stored() const;

 private:
  struct State {
    mutable std::mutex mutex;
    StoredSafetyLimits stored;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zelvar_sim
