/*
 * Puts the simulator behind an opaque Impl, so test code sees only arrays, ports and levels. Each
 * setter hands Modify a lambda that edits the model's data stream, and digital_output reads the
 * model's output levels.
 */
#include "simulated_robot.hpp"

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

struct SimulatedRobot::Impl
{
  // Members are built in declaration order, so sim must stay declared first: motion and
  // peripherals are both given it.
  explicit Impl(const zelvar_sim::SimConfig & config)
  : sim(config), motion(sim), peripherals(sim) {}

  zelvar_sim::SimRobot sim;
  zelvar_sim::ArmMotion motion;  // answers enabling, as the plug-in's activation asks
  zelvar_sim::Peripherals peripherals;  // answers the digital-output procedure
};

namespace
{

zelvar_sim::SimConfig Config(const std::string & serial)
{
  zelvar_sim::SimConfig config;
  config.serial = serial;
  config.rate_hz = 500.0;
  return config;
}

}  // namespace

SimulatedRobot::SimulatedRobot(const std::string & serial)
: impl_(std::make_unique<Impl>(Config(serial))) {}

SimulatedRobot::~SimulatedRobot() = default;

void SimulatedRobot::set_tcp_pose(const std::array<float, 7> & pose)
{
  impl_->sim.Modify([&pose](zelvar_sim::RobotModel & m) {
      auto & tcp = m.stream.cartesian().tcp_pose();
      // Each float is widened to the stream's element in the same order.
      for (std::size_t i = 0; i < pose.size(); ++i) {
        tcp[i] = pose[i];
      }
    });
}

void SimulatedRobot::set_digital_input(std::size_t port, bool value)
{
  impl_->sim.Modify([port, value](zelvar_sim::RobotModel & m) {
      m.stream.system_status().digital_inputs()[port] = value;
    });
}

int SimulatedRobot::digital_output(std::size_t port) const
{
  return impl_->sim.Model().digital_outputs[port];
}
