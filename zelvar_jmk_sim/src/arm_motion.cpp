#include "zelvar_sim/arm_motion.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelvar_sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kModeRtJointImpedance = 3;
constexpr uint16_t kModeNrtJointImpedance = 4;
constexpr uint16_t kModeRtJointPosition = 5;
constexpr uint16_t kModeNrtJointPosition = 6;
constexpr uint16_t kModeAutoRecovery = 12;
constexpr int16_t kSafetyRecovery = 9;
// Time constant of the approach to a non-real-time target.
constexpr double kApproachTime = 0.05;
// Longest time one step integrates. A robot's controller that stalls (here: the process paused, or starved on a
// loaded machine) resumes from where the arm was instead of catching up on the lost time in one jump. It stays
// below kApproachTime, so that one step of the approach cannot carry a joint past its target.
constexpr double kMaxStep = 0.02;

double Toward(double value, double target, double step)
{
  return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

}  // namespace

// Shared with the procedure handlers, which may outlive the ArmMotion object inside the robot's table.
struct ArmMotion::State {
  SimRobot* robot = nullptr;
  ArmMotionConfig config;

  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  bool stop = false;
  std::thread thread;

  std::vector<double> q;
  std::vector<double> v;
  double keep_moving = 0.0;
  uint16_t last_mode = 0;
  // Arrival time of the newest command taken; the log may be cleared and refilled between two steps.
  std::optional<SteadyTime> last_command_time;
  // The joint command in force since the mode began (none until one arrives).
  std::optional<jmk_msgs::msg::JointCommands> command;
  std::optional<Clock::time_point> enable_at;
  std::optional<Clock::time_point> fault_clear_at;
  std::optional<std::chrono::milliseconds> fault_clear_delay;

  void Run();
  void Step(RobotModel& m, double dt, const std::optional<jmk_msgs::msg::JointCommands>& new_command,
            Clock::time_point now);
};

void ArmMotion::State::Run()
{
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config.tick_hz));
  auto last = Clock::now();
  auto next = last + period;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (stop_cv.wait_until(lock, next, [this] { return stop; })) {
        return;
      }
    }
    const auto now = Clock::now();
    next += period;
    if (next < now) {
      next = now + period;
    }
    const double dt = std::min(kMaxStep, std::chrono::duration<double>(now - last).count());
    last = now;

    // Newest joint command received since the last step (the log keeps every command).
    std::optional<jmk_msgs::msg::JointCommands> new_command;
    std::optional<SteadyTime> seen;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = last_command_time;
    }
    robot->log().WaitFor(
        [&](const LogData& d) {
          if (!d.motion_commands.empty() && d.motion_commands.back().time != seen) {
            new_command = d.motion_commands.back().command.joint_commands();
            seen = d.motion_commands.back().time;
          }
          return true;
        },
        std::chrono::milliseconds(0));

    robot->Modify([&](RobotModel& m) {
      std::lock_guard<std::mutex> lock(mutex);
      last_command_time = seen;
      Step(m, dt, new_command, now);
    });
  }
}

void ArmMotion::State::Step(RobotModel& m, double dt, const std::optional<jmk_msgs::msg::JointCommands>& new_command,
                            Clock::time_point now)
{
  if (enable_at && now >= *enable_at) {
    enable_at.reset();
    m.SetEnabled(true);
  }
  if (fault_clear_at && now >= *fault_clear_at) {
    fault_clear_at.reset();
    m.SetFault(false);
  }

  auto& joint = m.stream.joint();
  const std::size_t n = joint.link_position().size();
  q.resize(n, 0.0);
  v.resize(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    q[i] = joint.link_position()[i];  // positions set from outside (tests) are taken over
  }

  const uint16_t mode = m.rt.system_status().ctrl_mode();
  if (mode != last_mode) {
    last_mode = mode;
    command.reset();  // a command of the previous mode no longer drives the arm
  }
  if (new_command) {
    command = new_command;
  }

  const bool nrt = mode == kModeNrtJointImpedance || mode == kModeNrtJointPosition || mode == kModeAutoRecovery;
  const bool rt = mode == kModeRtJointImpedance || mode == kModeRtJointPosition;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep_moving != 0.0) {
      v[i] = keep_moving;
    } else if (nrt && command && i < command->position().size()) {
      const auto& c = *command;
      const double max_vel = i < c.max_vel().size() && c.max_vel()[i] > 0 ? c.max_vel()[i] : config.default_max_vel;
      const double max_acc = i < c.max_acc().size() && c.max_acc()[i] > 0 ? c.max_acc()[i] : config.default_max_acc;
      // Fastest speed from which the joint can still stop at the target, capped by the limit.
      const double err = c.position()[i] - q[i];
      const double speed = std::min({max_vel, std::sqrt(2.0 * max_acc * std::fabs(err)), std::fabs(err) / kApproachTime});
      const double wanted = std::copysign(speed, err);
      v[i] = Toward(v[i], wanted, max_acc * dt);
    } else if (rt && command && i < command->position().size()) {
      // Real-time position modes: the controller tracks each set-point within the cycle.
      v[i] = i < command->velocity().size() ? command->velocity()[i] : 0.0;
      q[i] = command->position()[i] - v[i] * dt;
    } else {
      v[i] = Toward(v[i], 0.0, config.rest_deceleration * dt);
    }
    q[i] += v[i] * dt;
    joint.link_position()[i] = static_cast<float>(q[i]);
    joint.motor_position()[i] = static_cast<float>(q[i]);
    joint.link_velocity()[i] = static_cast<float>(v[i]);
    joint.motor_velocity()[i] = static_cast<float>(v[i]);
  }
}

ArmMotion::ArmMotion(SimRobot& robot, ArmMotionConfig config) : state_(std::make_shared<State>())
{
  state_->robot = &robot;
  state_->config = config;
  state_->fault_clear_delay = config.faults_clear ? std::optional(config.fault_clear_delay) : std::nullopt;
  std::weak_ptr<State> weak = state_;

  // 1 enable: refused while the E-stop is pressed; "Ready" after the configured delay.
  robot.SetOpHandler(1, [weak](SimRobot& sim, const jmk_msgs::msg::RPCRequest&, jmk_msgs::msg::RPCReply& reply) {
    bool estop = false;
    sim.Modify([&](RobotModel& m) { estop = m.stream.system_status().safety_inputs()[state::kEstopInput]; });
    if (estop) {
      reply.success(false);
      return;
    }
    std::chrono::milliseconds delay{0};
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mutex);
      delay = s->config.enable_delay;
      if (delay.count() > 0) {
        s->enable_at = Clock::now() + delay;
      }
    }
    if (delay.count() == 0) {  // at once, before the reply, like the built-in answer
      sim.Modify([](RobotModel& m) { m.SetEnabled(true); });
    }
  });
  // 2 clear fault: the fault goes after the configured delay, or never.
  robot.SetOpHandler(2, [weak](SimRobot& sim, const jmk_msgs::msg::RPCRequest&, jmk_msgs::msg::RPCReply&) {
    std::optional<std::chrono::milliseconds> delay{0};
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mutex);
      delay = s->fault_clear_delay;
      if (delay && delay->count() > 0) {
        s->fault_clear_at = Clock::now() + *delay;
      }
    }
    if (delay && delay->count() == 0) {
      sim.Modify([](RobotModel& m) { m.SetFault(false); });
    }
  });

  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

ArmMotion::~ArmMotion()
{
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->stop_cv.notify_all();
  state_->thread.join();
}

void ArmMotion::SetJointVelocities(const std::vector<double>& velocities)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->v = velocities;
}

void ArmMotion::SetKeepMoving(double velocity)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->keep_moving = velocity;
}

void ArmMotion::InjectFault()
{
  state_->robot->Modify([](RobotModel& m) { m.SetFault(true); });
}

void ArmMotion::SetFaultClearing(std::optional<std::chrono::milliseconds> delay)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fault_clear_delay = delay;
}

void ArmMotion::SetEnableDelay(std::chrono::milliseconds delay)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->config.enable_delay = delay;
}

void ArmMotion::EnterRecoveryState(const std::vector<std::pair<std::size_t, double>>& joint_positions)
{
  state_->robot->Modify([&](RobotModel& m) {
    m.stream.system_status().safety_state(kSafetyRecovery);
    auto& joint = m.stream.joint();
    for (const auto& [index, position] : joint_positions) {
      if (index < joint.link_position().size()) {
        joint.link_position()[index] = static_cast<float>(position);
        joint.motor_position()[index] = static_cast<float>(position);
      }
    }
  });
}

std::vector<double> ArmMotion::Positions() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->q;
}

std::vector<double> ArmMotion::Velocities() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->v;
}

}  // namespace zelvar_sim
