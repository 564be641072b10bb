/*
 * Maps a robot serial to a joint-limit model and holds the simulated robot's status words.
 * ModelFromSerial takes the serial's prefix before the first '-' or '_' and looks it up in a
 * static table of arm limits. It builds a ModelSpec whose vectors put external axes first and arm
 * joints last. RobotModel's setters write the safety and system state into the stream status and
 * the control mode into the rt status; Enabled and Fault read them back. MakeRobotModel sizes the
 * joint arrays, centres the joints and applies the enable flag last.
 */
#include "zelvar_sim/robot_model.hpp"

#include <algorithm>

namespace zelvar_sim {

std::string TopicSuffix(const std::string& serial)
{
  // Every '-' becomes '_', so "Tavin4-0001" gives "Tavin4_0001"; all other characters stay as they
  // are.
  std::string suffix = serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  return suffix;
}

std::string ModelPrefix(const std::string& serial)
{
  // Cuts at the first '-' or '_', so "Tavin4s-12" gives "Tavin4s". With neither character,
  // find_first_of returns npos and the whole serial is the prefix.
  return serial.substr(0, serial.find_first_of("-_"));
}

namespace {

struct ArmRow {
  const char* name;
  std::vector<float> upper;
  std::vector<float> velocity;
  std::vector<float> torque;
};

// Limits are symmetric: lower = -upper. Values are plausible for arms of these sizes; nothing checks them
// except that none is zero.
const std::vector<ArmRow>& ArmRows()
{
  static const std::vector<float> kUpper7{2.7925f, 2.2689f, 2.9671f, 2.6878f, 2.9671f, 4.5379f, 2.9671f};
  static const std::vector<float> kVel7{2.0944f, 2.0944f, 2.4435f, 2.4435f, 3.1416f, 3.1416f, 3.1416f};
  static const std::vector<float> kTorque4{123.f, 123.f, 64.f, 64.f, 39.f, 39.f, 39.f};
  static const std::vector<float> kTorque10{260.f, 260.f, 150.f, 150.f, 60.f, 60.f, 60.f};
  static const std::vector<ArmRow> rows{
      {"Tavin4", kUpper7, kVel7, kTorque4},   {"Tavin4s", kUpper7, kVel7, kTorque4},
      {"Tavin4R", kUpper7, kVel7, kTorque4},  {"Tavin4sR", kUpper7, kVel7, kTorque4},
      {"Tavin4M", kUpper7, kVel7, kTorque4},  {"Tavin10", kUpper7, kVel7, kTorque10},
      {"Tavin10s", kUpper7, kVel7, kTorque10},
      {"Halvora", {2.9671f, 2.0944f, 2.9671f}, {2.0f, 2.0f, 2.0f}, {100.f, 100.f, 50.f}},
      {"BriselL", kUpper7, kVel7, kTorque4},  {"BriselH", kUpper7, kVel7, kTorque10},
  };
  return rows;
}

}  // namespace

std::optional<ModelSpec> ModelFromSerial(const std::string& serial, std::size_t external_axes)
{
  const std::string prefix = ModelPrefix(serial);
  const auto& rows = ArmRows();
  // The match is exact and case-sensitive, so "Tavin4s" finds its own row and not "Tavin4". An
  // unknown or empty prefix returns nullopt.
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ArmRow& r) { return prefix == r.name; });
  if (row == rows.end()) {
    return std::nullopt;
  }
  ModelSpec shape;
  shape.name = row->name;
  shape.dof_m = row->upper.size();
  shape.dof_e = external_axes;
  // External axes take fixed limits and come first. Example: "Tavin10-x" with 2 external axes
  // gives 9 entries per vector, with upper = {3, 3, 2.7925, ...} and torque = {100, 100, 260, 260,
  // 150, ...}.
  for (std::size_t i = 0; i < external_axes; ++i) {
    shape.position_upper.push_back(3.0f);
    shape.velocity_limit.push_back(1.0f);
    shape.torque_limit.push_back(100.0f);
  }
  shape.position_upper.insert(shape.position_upper.end(), row->upper.begin(), row->upper.end());
  shape.velocity_limit.insert(shape.velocity_limit.end(), row->velocity.begin(), row->velocity.end());
  shape.torque_limit.insert(shape.torque_limit.end(), row->torque.begin(), row->torque.end());
  // Lower bounds are the negated upper bounds. They are built after both parts are in, so their
  // indices match position_upper.
  for (float upper : shape.position_upper) {
    shape.position_lower.push_back(-upper);
  }
  return shape;
}

void RobotModel::SetEnabled(bool enabled)
{
  auto& status = stream.system_status();
  status.safety_state(enabled ? state::kSafetyNormal : state::kSafetyCat1Stop);
  // A fault is left in place; otherwise enabling or disabling resets the system state to stopped.
  if (!Fault()) {
    status.system_state(state::kSystemStoppedExternalAuto);
  }
}

bool RobotModel::Enabled() const
{
  const int16_t safety = stream.system_status().safety_state();
  return safety == state::kSafetyNormal;
}

void RobotModel::SetEmergencyStop(bool pressed)
{
  auto& status = stream.system_status();
  // Releasing only clears the input. The safety state stays at the stop set on press, so Enabled()
  // is false until SetEnabled(true).
  status.safety_inputs()[state::kEstopInput] = pressed;
  if (pressed) {
    status.safety_state(state::kSafetyCat1Stop);
    rt.system_status().ctrl_mode(state::kModeIdle);
  }
}

void RobotModel::SetFault(bool fault)
{
  stream.system_status().system_state(fault ? state::kSystemFaultAuto : state::kSystemStoppedExternalAuto);
}

bool RobotModel::Fault() const
{
  const uint16_t system = stream.system_status().system_state();
  // System states 13 through 15 inclusive count as faults.
  return system >= 13 && system <= 15;
}

void RobotModel::SetJointCount(std::size_t n)
{
  auto& joint = stream.joint();
  for (auto* values : {&joint.link_position(), &joint.motor_position(), &joint.link_velocity(),
                       &joint.motor_velocity(), &joint.torque(), &joint.torque_dot(), &joint.torque_ext(),
                       &joint.torque_interact(), &joint.torque_des(), &joint.temperature(),
                       &joint.link_contact_force(), &joint.link_contact_pos()}) {
    // resize keeps existing values and fills new joints with 0, so shrinking and then regrowing
    // zeroes the regrown part.
    values->resize(n, 0.0f);
  }
}

RobotModel MakeRobotModel(const ModelSpec& shape, bool enabled)
{
  RobotModel model;
  model.shape = shape;
  // Sizes the joint arrays first, because the loop below indexes them, and position_lower and
  // position_upper, up to shape.dof().
  model.SetJointCount(shape.dof());
  auto& joint = model.stream.joint();
  for (std::size_t i = 0; i < shape.dof(); ++i) {
    // With limits from ModelFromSerial, lower = -upper, so every joint starts at 0.
    const float mid = 0.5f * (shape.position_lower[i] + shape.position_upper[i]);
    joint.link_position()[i] = mid;
    joint.motor_position()[i] = mid;
    joint.temperature()[i] = 30.0f;
  }
  auto& cart = model.stream.cartesian();
  cart.tcp_pose() = {0.6f, 0.0f, 0.4f, 0.0f, 0.0f, 1.0f, 0.0f};
  cart.flange_pose() = {0.6f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f};
  model.rt.system_status().ctrl_mode(state::kModeIdle);
  jmk_msgs::msg::ToolParams flange;
  flange.name("Flange");
  model.tools.emplace("Flange", flange);
  // Applied last, so the enable flag is the final write to the status.
  model.SetEnabled(enabled);
  return model;
}

}  // namespace zelvar_sim
