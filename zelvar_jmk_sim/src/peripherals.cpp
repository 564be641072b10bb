/*
 * Simulates a gripper, plan execution, motion primitives and global variables on top of a
 * SimRobot. The constructor writes the gripper device, the plan list and the global variables into
 * the robot's model. It then installs operation handlers that edit a shared State and starts a
 * thread that steps that State at config.tick_hz. Handlers and ticks change the model through
 * Modify and only then lock State::mutex, always in that order; the calibration-result handler
 * locks only State::mutex. Each handler holds the State through a shared_ptr, and the destructor
 * stops and joins the tick thread.
 */
#include "zelvar_sim/peripherals.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace zelvar_sim {

namespace {

using Clock = std::chrono::steady_clock;
using OpRequest = jmk_msgs::msg::RPCRequest;
using OpReply = jmk_msgs::msg::RPCReply;

// Control modes that plans and primitives require; when the mode changes away, Step ends the
// running plan or primitive.
constexpr uint16_t kModePlan = 7;
constexpr uint16_t kModePrimitive = 8;
// Distance below which a width or TCP position counts as arrived.
constexpr double kArrived = 1e-6;

double Toward(double value, double target, double step)
{
  // Moves by at most step and never overshoots: from 10 toward 12 with step 5 gives 12, and toward
  // 4 with step 3 gives 7.
  return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

std::string Trim(const std::string& s)
{
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "";
  }
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "a = 1, b = x y" -> {a: "1", b: "x y"}; empty when the text has no entries. nullopt for an entry without " = ".
std::optional<std::map<std::string, std::string>> SplitAssignments(const std::string& text)
{
  std::map<std::string, std::string> out;
  // Blank text is a valid empty list, not a failure.
  if (Trim(text).empty()) {
    return out;
  }
  size_t start = 0;
  while (start <= text.size()) {
    // Entries split on ", " exactly: in "target = 1 2 3, vel = 0.5" the first entry is "target = 1
    // 2 3", and the next starts after the comma and space.
    size_t end = text.find(", ", start);
    const std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = entry.find(" = ");
    // "a=1" without the spaced " = " fails the whole text, and so does the empty entry left by a
    // trailing ", ".
    if (eq == std::string::npos) {
      return std::nullopt;
    }
    // Keys and values are not trimmed, and a repeated key keeps its last value.
    out[entry.substr(0, eq)] = entry.substr(eq + 3);
    if (end == std::string::npos) {
      break;
    }
    start = end + 2;
  }
  return out;
}

std::vector<std::string> Tokens(const std::string& text)
{
  std::istringstream in(text);
  std::vector<std::string> tokens;
  std::string t;
  while (in >> t) {
    tokens.push_back(t);
  }
  return tokens;
}

bool IsCalibrationPlan(const std::string& name)
{
  // Only these plan names produce a calibration result or fault when they finish.
  return name == "PLAN-ToolDynCaliWithTool-JMK" || name == "PLAN-ToolDynCaliNoTool-JMK";
}

}  // namespace

// Shared by the tick thread and the handlers; the fields below mutex are guarded by it.
struct Peripherals::State {
  SimRobot* robot = nullptr;
  PeripheralsConfig config;

  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  bool stop = false;
  std::thread thread;

  // Gripper.
  double width = 0.0;
  double target_width = 0.0;
  double width_vel = 0.0;
  double force_cmd = 0.0;
  // Set by a force-only command; force is reported only while grasping and at rest.
  bool grasping = false;
  bool initialised = false;
  // Plan.
  std::string plan;
  double plan_elapsed = 0.0;
  bool plan_paused = false;
  double plan_start_left = 0.0;  // seconds until an accepted plan runs
  bool calibration_fault = false;
  bool calibration_ready = false;  // a calibration finished: its result is kept until the next one finishes
  float calibration_mass = 0.0f;   // of that result
  // Copied from config at construction so the setters can change them; the duration is read every
  // tick, the delay only when a plan is accepted.
  std::chrono::milliseconds plan_duration{0};
  std::chrono::milliseconds plan_start_delay{0};
  // Primitive.
  std::string primitive;
  std::array<double, 3> tcp{};
  std::array<double, 3> tcp_target{};
  double tcp_speed = 0.0;

  void Run();
  void Step(RobotModel& m, double dt);
  void EndPlan(RobotModel& m, const char* how);
  void WritePlanInfo(RobotModel& m, const char* how) const;

  // Handlers; each runs under the robot's model lock, then this state's lock.
  void DeviceCommand(RobotModel& m, const OpRequest& request, OpReply& reply);
  void ExecutePlan(RobotModel& m, const OpRequest& request, OpReply& reply);
  void ExecutePrimitive(RobotModel& m, const OpRequest& request, OpReply& reply);
  void AssignVariables(RobotModel& m, const OpRequest& request, OpReply& reply);
};

void Peripherals::State::Run()
{
  // A tick_hz of 100 gives a 10 ms period.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config.tick_hz));
  auto last = Clock::now();
  auto next = last + period;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Returns true once stop is set; waiting outside Modify means the model is not locked
      // between ticks.
      if (stop_cv.wait_until(lock, next, [this] { return stop; })) {
        return;
      }
    }
    const auto now = Clock::now();
    next += period;
    // After an overrun the schedule restarts from now instead of firing catch-up ticks back to
    // back.
    if (next < now) {
      next = now + period;
    }
    // dt is the measured time since the last tick, so speeds hold even when ticks are late.
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    robot->Modify([&](RobotModel& m) {
      // The model lock comes first, then State::mutex, matching the handlers.
      std::lock_guard<std::mutex> lock(mutex);
      Step(m, dt);
    });
  }
}

void Peripherals::State::WritePlanInfo(RobotModel& m, const char* how) const
{
  // Progress is elapsed ms over duration ms, capped at 1: 0.5 s into a 2000 ms plan gives 0.25,
  // written as "0.250000"; a zero duration gives 1.
  const double progress = plan_duration.count() > 0 ? std::min(1.0, plan_elapsed * 1000.0 / plan_duration.count()) : 1.0;
  // The last field is "1" only while a named plan is running; the four middle fields stay empty.
  m.plan_info = {plan, how, "", "", "", "", std::to_string(progress), plan.empty() || std::string(how) != "running" ? "0" : "1"};
}

void Peripherals::State::EndPlan(RobotModel& m, const char* how)
{
  m.rt.system_status().program_running(false);
  // Written before the name is cleared, so the final info still carries the plan's name.
  WritePlanInfo(m, how);
  plan.clear();
  plan_paused = false;
}

void Peripherals::State::Step(RobotModel& m, double dt)
{
  const uint16_t mode = m.rt.system_status().ctrl_mode();

  // Plan: runs for its duration while the robot stays in plan execution.
  if (!plan.empty()) {
    if (mode != kModePlan) {
      // Leaving plan mode stops the plan, even while it is starting or paused.
      EndPlan(m, "stopped");
    } else if (plan_start_left > 0.0) {
      plan_start_left -= dt;
      // Elapsed time starts at 0 when the delay runs out, so the part of the tick past the delay
      // is not credited.
      if (plan_start_left <= 0.0) {
        plan_start_left = 0.0;
        m.rt.system_status().program_running(true);
        WritePlanInfo(m, "running");
      }
    } else if (!plan_paused) {
      // A paused plan keeps its elapsed time, although the start delay above still counts down
      // while paused.
      plan_elapsed += dt;
      if (plan_elapsed * 1000.0 >= static_cast<double>(plan_duration.count())) {
        if (IsCalibrationPlan(plan)) {
          if (calibration_fault) {
            // The fault is raised once and cleared at the same time, so the next calibration can
            // succeed.
            calibration_fault = false;
            m.SetFault(true);
          } else {
            calibration_ready = true;
            // The mass is read from config at this moment, so SetCalibrationMass affects only
            // calibrations that finish afterwards.
            calibration_mass = config.calibration_mass;
          }
        }
        EndPlan(m, "finished");
      } else {
        WritePlanInfo(m, "running");
      }
    }
  }

  // Primitive: MoveL moves the TCP in a straight line at its speed; reachedTarget turns 1 on arrival.
  if (!primitive.empty() && mode != kModePrimitive) {
    // A mode change drops the primitive and its reported states.
    primitive.clear();
    m.primitive_states.clear();
  }
  if (primitive == "MoveL") {
    double dist = 0.0;
    for (size_t i = 0; i < 3; ++i) {
      dist += (tcp_target[i] - tcp[i]) * (tcp_target[i] - tcp[i]);
    }
    dist = std::sqrt(dist);
    // A speed of 0.1 and a dt of 0.01 give a step of 0.001; if no more than that remains, tcp
    // snaps to the target.
    const double step = tcp_speed * dt;
    if (dist <= step || dist < kArrived) {
      tcp = tcp_target;
      dist = 0.0;
    } else {
      for (size_t i = 0; i < 3; ++i) {
        tcp[i] += (tcp_target[i] - tcp[i]) * step / dist;
      }
    }
    m.primitive_states = {std::string("reachedTarget = ") + (dist == 0.0 ? "1" : "0")};
  }
  auto& cart = m.stream.cartesian();
  for (size_t i = 0; i < 3; ++i) {
    // Written every tick, with or without a primitive; the flange copies the TCP, raised by 0.1 in
    // z.
    cart.tcp_pose()[i] = static_cast<float>(tcp[i]);
    cart.flange_pose()[i] = static_cast<float>(tcp[i]);
  }
  cart.flange_pose()[2] = static_cast<float>(tcp[2] + 0.1);

  // Gripper: the width moves toward its target at the commanded speed.
  const double before = width;
  // Negative speeds count as zero, so the width stays put.
  width = Toward(width, target_width, std::max(0.0, width_vel) * dt);
  const bool moving = std::fabs(width - target_width) > kArrived;
  double force = 0.0;
  if (grasping && !moving) {
    force = force_cmd;
  }
  auto& gs = m.rt.gripper_states();
  gs.width(static_cast<float>(width));
  gs.force(static_cast<float>(force));
  // Also true on the tick of arrival, since the width changed during that tick.
  gs.is_moving(moving || width != before);
}

void Peripherals::State::DeviceCommand(RobotModel& m, const OpRequest& request, OpReply& reply)
{
  // c_str() cuts the name at its first NUL.
  const std::string device_name(request.long_string_arg().c_str());
  auto it = m.devices.find(device_name);
  const size_t n = request.string_args().size();
  // The device must exist and be enabled, and the three argument lists must be of equal length,
  // one entry per slot.
  if (it == m.devices.end() || !it->second.enabled || request.int_args().size() != n ||
      request.float_args().size() != n) {
    reply.success(false);
    return;
  }
  if (device_name != config.gripper.name) {
    // Commands to other devices change nothing and leave the reply as it came in.
    return;
  }
  std::optional<double> new_width;
  std::optional<double> new_vel;
  std::optional<double> new_force;
  bool init = false;
  for (size_t i = 0; i < n; ++i) {
    const std::string& slot = request.string_args()[i];
    const size_t open = slot.find('<');
    if (open == std::string::npos || slot.back() != '>') {
      reply.success(false);
      return;
    }
    const std::string name = slot.substr(0, open);
    // "targetWidth<double>" has size 19 and '<' at 11, giving the name "targetWidth" and a type of
    // length 19-11-2=6, "double"; doubles come from float_args, other types from int_args.
    const std::string type = slot.substr(open + 1, slot.size() - open - 2);
    const double value = type == "double" ? static_cast<double>(request.float_args()[i])
                                          : static_cast<double>(request.int_args()[i]);
    if (name == "isInit" && type == "bool") {
      init = value != 0.0;
    } else if (name == "targetWidth" && type == "double") {
      new_width = value;
    } else if (name == "targetVel" && type == "double") {
      new_vel = value;
    } else if (name == "targetForce" && type == "double") {
      new_force = value;
    } else {
      // An unknown slot fails the command before anything is applied.
      reply.success(false);
      return;
    }
  }
  // All limits are checked before any field changes, so a refused command leaves the gripper as it
  // was; NaN fails every range test.
  const GripperSimConfig& g = config.gripper;
  // A real gripper refuses targets outside its limits; the SDK keeps its values inside them.
  if ((new_width && !(*new_width >= g.min_width && *new_width <= g.max_width)) ||
      (new_vel && !(*new_vel >= g.min_vel && *new_vel <= g.max_vel)) ||
      (new_force && !(*new_force >= g.min_force && *new_force <= g.max_force))) {
    reply.success(false);
    return;
  }
  if (init) {
    initialised = true;
  }
  if (new_force) {
    force_cmd = *new_force;
  }
  if (new_vel) {
    width_vel = *new_vel;
  }
  if (new_width) {
    target_width = *new_width;
    // A width target moves the fingers and ends any grasp.
    grasping = false;
  } else if (new_force) {
    // Grasp: close until the fingers meet the object (or fully).
    grasping = true;
    target_width = std::max(static_cast<double>(g.min_width), static_cast<double>(g.object_width));
    // A force without a width starts a grasp at grasp_vel, overriding any targetVel given in the
    // same command.
    width_vel = g.grasp_vel;
  }
}

void Peripherals::State::ExecutePlan(RobotModel& m, const OpRequest& request, OpReply& reply)
{
  const std::string name(request.long_string_arg().c_str());
  const bool listed = std::find(m.plans.begin(), m.plans.end(), name) != m.plans.end();
  // Refused outside plan mode, for an unlisted name, unless exactly one int argument is given, and
  // while another plan is starting, running or paused.
  if (m.rt.system_status().ctrl_mode() != kModePlan || !listed || request.int_args().size() != 1 || !plan.empty()) {
    reply.success(false);
    return;
  }
  plan = name;
  plan_elapsed = 0.0;
  plan_paused = false;
  // A 500 ms delay gives Step 0.5 s to count down before the plan runs.
  plan_start_left = std::chrono::duration<double>(plan_start_delay).count();
  if (plan_start_left > 0.0) {
    WritePlanInfo(m, "starting");
    return;
  }
  m.rt.system_status().program_running(true);
  WritePlanInfo(m, "running");
}

void Peripherals::State::ExecutePrimitive(RobotModel& m, const OpRequest& request, OpReply& reply)
{
  const std::string text(request.long_string_arg().c_str());
  const size_t open = text.find('(');
  // The text must read "Name(...)", with a nonempty name and a closing parenthesis at the end.
  if (m.rt.system_status().ctrl_mode() != kModePrimitive || open == std::string::npos || open == 0 ||
      text.back() != ')') {
    reply.success(false);
    return;
  }
  const std::string name = text.substr(0, open);
  const auto params = SplitAssignments(text.substr(open + 1, text.size() - open - 2));
  if (!params) {
    reply.success(false);
    return;
  }
  if (name != "MoveL") {
    // Names other than MoveL are accepted with any parameters and report reached at once.
    primitive = name;
    m.primitive_states = {"reachedTarget = 1"};
    return;
  }
  auto target = params->find("target");
  if (target == params->end()) {
    reply.success(false);
    return;
  }
  const auto tokens = Tokens(target->second);
  std::array<double, 3> goal{};
  try {
    // target needs at least eight tokens; only the first three are used as the goal position.
    if (tokens.size() < 8) {
      throw std::invalid_argument("target");
    }
    for (size_t i = 0; i < 3; ++i) {
      // A token that stod cannot parse throws, and the request fails.
      goal[i] = std::stod(tokens[i]);
    }
    auto vel = params->find("vel");
    tcp_speed = vel == params->end() ? config.default_tcp_speed : std::stod(vel->second);
  } catch (const std::exception&) {
    reply.success(false);
    return;
  }
  // The negated test also refuses zero and NaN speeds.
  if (!(tcp_speed > 0.0)) {
    reply.success(false);
    return;
  }
  primitive = name;
  tcp_target = goal;
  m.primitive_states = {"reachedTarget = 0"};
}

void Peripherals::State::AssignVariables(RobotModel& m, const OpRequest& request, OpReply& reply)
{
  const auto assignments = SplitAssignments(std::string(request.long_string_arg().c_str()));
  // An empty or malformed assignment list fails.
  if (!assignments || assignments->empty()) {
    reply.success(false);
    return;
  }
  // Changes go to a copy and are committed only when every name matched, so one unknown name
  // leaves all variables unchanged.
  std::vector<std::string> updated = m.global_variables;
  for (const auto& [name, value] : *assignments) {
    auto it = std::find_if(updated.begin(), updated.end(),
                           [&](const std::string& entry) { return entry.rfind(name + " = ", 0) == 0; });
    if (it == updated.end()) {
      reply.success(false);
      return;
    }
    *it = name + " = " + value;
  }
  m.global_variables = std::move(updated);
}

Peripherals::Peripherals(SimRobot& robot, PeripheralsConfig config) : state_(std::make_shared<State>())
{
  State& s = *state_;
  s.robot = &robot;
  s.config = std::move(config);
  s.plan_duration = s.config.plan_duration;
  s.plan_start_delay = s.config.plan_start_delay;
  s.width = s.config.gripper.start_width;
  s.target_width = s.width;

  robot.Modify([&](RobotModel& m) {
    const GripperSimConfig& g = s.config.gripper;
    RobotModel::Device gripper;
    gripper.connected = true;
    auto param = [](float v) {
      RobotModel::DeviceParam p;
      p.floats = {v};
      return p;
    };
    gripper.params = {{"minWidth", param(g.min_width)}, {"maxWidth", param(g.max_width)},
                      {"minVel", param(g.min_vel)},     {"maxVel", param(g.max_vel)},
                      {"minForce", param(g.min_force)}, {"maxForce", param(g.max_force)}};
    RobotModel::DeviceParam model;
    model.strings = {"ZG-2F-100"};
    gripper.params.emplace_back("model", model);
    // Replaces any device already stored under the gripper's name.
    m.devices[g.name] = gripper;
    m.plans = s.config.plans;
    m.global_variables = s.config.global_variables;
    const auto& pose = m.stream.cartesian().tcp_pose();
    // MoveL starts from the TCP position the stream holds at this moment.
    s.tcp = {pose[0], pose[1], pose[2]};
    s.tcp_target = s.tcp;
    m.rt.gripper_states().width(static_cast<float>(s.width));
  });

  std::shared_ptr<State> shared = state_;
  // Wraps a State member so each handler locks the model through Modify, then State::mutex.
  auto serve = [shared](void (State::*fn)(RobotModel&, const OpRequest&, OpReply&)) {
    return [shared, fn](SimRobot& sim, const OpRequest& request, OpReply& reply) {
      sim.Modify([&](RobotModel& m) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ((*shared).*fn)(m, request, reply);
      });
    };
  };
  robot.SetOpHandler(12, serve(&State::AssignVariables));
  robot.SetOpHandler(21, serve(&State::ExecutePrimitive));
  robot.SetOpHandler(22, serve(&State::ExecutePlan));
  robot.SetOpHandler(42, serve(&State::DeviceCommand));
  for (const bool pause : {true, false}) {
    // 24 pauses and 25 resumes; both need plan mode and a plan that has been accepted.
    robot.SetOpHandler(pause ? 24 : 25, [shared, pause](SimRobot& sim, const OpRequest&, OpReply& reply) {
      sim.Modify([&](RobotModel& m) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        reply.success(m.rt.system_status().ctrl_mode() == kModePlan && !shared->plan.empty());
        if (reply.success()) {
          shared->plan_paused = pause;
          shared->WritePlanInfo(m, pause ? "paused" : "running");
        }
      });
    });
  }
  robot.SetOpHandler(26, [shared](SimRobot& sim, const OpRequest&, OpReply& reply) {
    sim.Modify([&](RobotModel& m) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      // Stopping succeeds in plan mode even when no plan is running.
      reply.success(m.rt.system_status().ctrl_mode() == kModePlan);
      if (reply.success() && !shared->plan.empty()) {
        shared->EndPlan(m, "stopped");
      }
    });
  });
  robot.SetOpHandler(37, [shared](SimRobot&, const OpRequest&, OpReply& reply) {
    // Touches no model data, so only State::mutex is taken.
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Stays successful after the first finished calibration; a failed calibration does not clear
    // it.
    reply.success(shared->calibration_ready);
    if (reply.success()) {
      auto& tool = reply.tool_params();
      tool.mass(shared->calibration_mass);
      tool.CoM(shared->config.calibration_com);
      tool.inertia(shared->config.calibration_inertia);
    }
  });

  // Started last, once the State is filled and every handler is installed.
  s.thread = std::thread([shared] { shared->Run(); });
}

Peripherals::~Peripherals()
{
  {
    // Set under the mutex so the thread's wait predicate cannot miss it.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->stop_cv.notify_all();
  if (state_->thread.joinable()) {
    // The join waits for any tick in progress, including its Modify call.
    state_->thread.join();
  }
}

void Peripherals::SetCalibrationFault(bool fault)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->calibration_fault = fault;
}

void Peripherals::SetPlanDuration(std::chrono::milliseconds duration)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Read every tick, so a change also moves the end of a running plan.
  state_->plan_duration = duration;
}

void Peripherals::SetPlanStartDelay(std::chrono::milliseconds delay)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->plan_start_delay = delay;
}

void Peripherals::SetCalibrationMass(float mass)
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->config.calibration_mass = mass;
}

std::string Peripherals::RunningPlan() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->plan;
}

bool Peripherals::PlanPaused() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->plan_paused;
}

std::string Peripherals::RunningPrimitive() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->primitive;
}

std::array<double, 3> Peripherals::TcpPosition() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->tcp;
}

double Peripherals::GripperWidth() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->width;
}

double Peripherals::GripperTargetWidth() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->target_width;
}

bool Peripherals::GripperInitialised() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->initialised;
}

}  // namespace zelvar_sim
