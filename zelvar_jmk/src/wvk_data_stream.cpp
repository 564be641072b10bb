/*
 * Keeps the newest sample of the robot's basic stream and serves it two ways. The reception
 * callback copies each sample into latest_sample_ under the brief mutex, then stores its packed
 * status word in an atomic. The status getters decode that word with a single load and take no
 * lock. The state getters copy out of latest_sample_ under the mutex, widening floats to double,
 * and rotate the TCP-frame wrenches into the world frame after the lock is released.
 */
#include "wvk_data_stream.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

#include "middleware2/pause.hpp"
#include "jmk_topics.hpp"

namespace zelvar {
namespace jmk_impl {

namespace {

// Resizes out to the length of in (keeping its storage) and widens every value.
void WidenInto(const std::vector<float>& in, std::vector<double>& out)
{
  // Resizing to the length the vector already has does not reallocate, so repeated conversions
  // into one reused record allocate nothing after the first.
  out.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out[i] = static_cast<double>(in[i]);
  }
}

// The lengths match by type, so no resize is needed, and a mismatch of N does not compile.
template <size_t N>
void WidenInto(const std::array<float, N>& in, std::array<double, N>& out)
{
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<double>(in[i]);
  }
}

// out = R * in for the force (0..2) and the moment (3..5).
void Rotate(const double R[3][3], const std::array<double, 6>& in, std::array<double, 6>& out)
{
  // block takes 0 and then 3, so the same R rotates the force and then the moment. With R as the
  // identity, out equals in.
  for (size_t block = 0; block < 6; block += 3) {
    for (size_t r = 0; r < 3; ++r) {
      out[block + r] = R[r][0] * in[block] + R[r][1] * in[block + 1] + R[r][2] * in[block + 2];
    }
  }
}

}  // namespace

WVKDataStream::~WVKDataStream()
{
  // The reader goes first, so that no callback reaches the samples or the mutex afterwards.
  subscriber_.reset();
}

QorSt WVKDataStream::Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix)
{
  const std::string topic = kStreamDataTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating subscriber on topic: {}", topic);
  auto subscriber = std::make_shared<
      zelvar::middleware2::FastDDSSubscriber<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>>(
      node.participant, topic, [this] { SubCallback(); }, &received_sample_, 1);
  // Packs the still-default latest sample, so that status queries before the first sample decode
  // the default sample's fields.
  status_.store(PackStatus(latest_sample_), std::memory_order_release);
  subscriber->InitializeRealtimeSocketProfile();
  zelvar::middleware2::PauseAfterEndpoint();
  subscriber_ = std::move(subscriber);
  return _MakeQorState(QOR_OK);
}

// The digital inputs start at bit 40, so at most 24 ports fit in the 64-bit word.
static_assert(40 + zelvar::jmk::kIOPorts <= 64, "the digital inputs fit the status word");

uint64_t WVKDataStream::PackStatus(const zelvar_wvk_msgs::msg::AllBasicStreamData& sample)
{
  const auto& status = sample.system_status();
  // safety_state goes through uint16_t first so that a negative value does not sign-extend over
  // the input bits: -1 becomes 0xffff in bits 16-31.
  uint64_t word = static_cast<uint64_t>(status.system_state()) |
                  static_cast<uint64_t>(static_cast<uint16_t>(status.safety_state())) << 16;
  for (size_t i = 0; i < status.safety_inputs().size(); ++i) {
    // Safety input i lands on bit 32+i; for example, input 2 set gives bit 34.
    word |= static_cast<uint64_t>(status.safety_inputs()[i]) << (32 + i);
  }
  for (size_t i = 0; i < status.digital_inputs().size(); ++i) {
    word |= static_cast<uint64_t>(status.digital_inputs()[i]) << (40 + i);
  }
  return word;
}

void WVKDataStream::SubCallback()
{
  {
    std::lock_guard<BriefMutex> lock(sample_mutex_);
    // Only the copy runs under the lock, keeping it brief for readers.
    latest_sample_ = received_sample_;
  }
  // Packed from received_sample_, which only this thread writes, so no lock is needed. The word is
  // stored after the copy, so a reader can briefly see the new sample with the previous status.
  status_.store(PackStatus(received_sample_), std::memory_order_release);
}

namespace {

qor::SystemState SystemStateOf(uint64_t word) { return static_cast<qor::SystemState>(word & 0xffff); }

qor::SafetyBoardState BoardStateOf(uint64_t word)
{
  // Reverses the packing: the uint16_t is reinterpreted as int16_t so the sign comes back, and
  // 0xffff decodes as -1.
  return static_cast<qor::SafetyBoardState>(static_cast<int16_t>(static_cast<uint16_t>(word >> 16)));
}

std::array<bool, 8> SafetyInputsOf(uint64_t word)
{
  std::array<bool, 8> inputs{};
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i] = ((word >> (32 + i)) & 1) != 0;
  }
  return inputs;
}

}  // namespace

qor::SystemState WVKDataStream::GetSystemState() const
{
  return SystemStateOf(status_.load(std::memory_order_acquire));
}

qor::SafetyBoardState WVKDataStream::SafetyBoardState() const
{
  return BoardStateOf(status_.load(std::memory_order_acquire));
}

std::array<bool, 8> WVKDataStream::SafetyInputs() const
{
  return SafetyInputsOf(status_.load(std::memory_order_acquire));
}

std::array<bool, zelvar::jmk::kIOPorts> WVKDataStream::GetDigitalInput() const
{
  const uint64_t word = status_.load(std::memory_order_acquire);
  std::array<bool, zelvar::jmk::kIOPorts> inputs{};
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i] = ((word >> (40 + i)) & 1) != 0;
  }
  return inputs;
}

void WVKDataStream::GetSafetyStatus(qor::SystemState& system_state, qor::SafetyBoardState& board_state,
                                    std::array<bool, 8>& safety_inputs) const
{
  // One word: all three of one sample.
  const uint64_t word = status_.load(std::memory_order_acquire);
  system_state = SystemStateOf(word);
  board_state = BoardStateOf(word);
  safety_inputs = SafetyInputsOf(word);
}

std::vector<float> WVKDataStream::GetMultiContactForces() const
{
  // Returns a copy of the vector, made while the lock is held.
  std::lock_guard<BriefMutex> lock(sample_mutex_);
  return latest_sample_.joint().link_contact_force();
}

std::vector<float> WVKDataStream::GetMultiContactPos() const
{
  std::lock_guard<BriefMutex> lock(sample_mutex_);
  return latest_sample_.joint().link_contact_pos();
}

void WVKDataStream::ConvertSample(const zelvar_wvk_msgs::msg::AllBasicStreamData& sample,
                                  zelvar::jmk::RobotStates& states)
{
  // Static and lock-free: when sample is latest_sample_, the caller must hold sample_mutex_.
  states.timestamp.first = sample.server_time().sec();
  states.timestamp.second = sample.server_time().nanosec();
  const auto& joint = sample.joint();
  WidenInto(joint.link_position(), states.q);
  WidenInto(joint.motor_position(), states.theta);
  WidenInto(joint.link_velocity(), states.dq);
  WidenInto(joint.motor_velocity(), states.dtheta);
  WidenInto(joint.torque(), states.tau);
  WidenInto(joint.torque_des(), states.tau_des);
  WidenInto(joint.torque_dot(), states.tau_dot);
  WidenInto(joint.torque_ext(), states.tau_ext);
  WidenInto(joint.torque_interact(), states.tau_interact);
  WidenInto(joint.temperature(), states.temperature);
  const auto& cart = sample.cartesian();
  WidenInto(cart.tcp_pose(), states.tcp_pose);
  WidenInto(cart.tcp_velocity(), states.tcp_vel);
  WidenInto(cart.flange_pose(), states.flange_pose);
  WidenInto(cart.ft_sensor_raw(), states.ft_sensor_raw);
  WidenInto(cart.ext_wrench_in_tcp(), states.ext_wrench_in_tcp);
  WidenInto(cart.ext_wrench_in_tcp_raw(), states.ext_wrench_in_tcp_raw);
}

void WVKDataStream::SetExtWrenchInWorld(zelvar::jmk::RobotStates& states)
{
  // tcp_pose[3..6] is read as the quaternion w, x, y, z. For example, (2,0,0,0) has n2 = 4 and n =
  // 2, giving (1,0,0,0) and the identity R.
  double qw = states.tcp_pose[3];
  double qx = states.tcp_pose[4];
  double qy = states.tcp_pose[5];
  double qz = states.tcp_pose[6];
  const double n2 = qw * qw + qx * qx + qy * qy + qz * qz;
  if (n2 > 0.0) {
    const double n = std::sqrt(n2);
    qw /= n;
    qx /= n;
    qy /= n;
    qz /= n;
  }
  // A zero quaternion stays zero, which makes R the identity.
  const double R[3][3] = {
      {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz), 2 * (qx * qz + qw * qy)},
      {2 * (qx * qy + qw * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx)},
      {2 * (qx * qz - qw * qy), 2 * (qy * qz + qw * qx), 1 - 2 * (qx * qx + qy * qy)},
  };
  // Each wrench's force and moment are both rotated by the same R.
  Rotate(R, states.ext_wrench_in_tcp, states.ext_wrench_in_world);
  Rotate(R, states.ext_wrench_in_tcp_raw, states.ext_wrench_in_world_raw);
}

zelvar::jmk::RobotStates WVKDataStream::GetRobotStates()
{
  // Held across conversion, rotation and the returned copy, so concurrent callers cannot
  // interleave on robot_states_. The lock order is states_mutex_ and then sample_mutex_.
  std::lock_guard<std::mutex> states_lock(states_mutex_);
  {
    std::lock_guard<BriefMutex> sample_lock(sample_mutex_);
    ConvertSample(latest_sample_, robot_states_);
  }
  // The rotation reads only robot_states_, so it runs after the sample lock is released.
  SetExtWrenchInWorld(robot_states_);
  return robot_states_;
}

bool WVKDataStream::TryGetRobotStates(zelvar::jmk::RobotStates& out) const
{
  {
    // Fails if the callback or another reader holds the mutex, and then out is left untouched.
    std::unique_lock<BriefMutex> sample_lock(sample_mutex_, std::try_to_lock);
    if (!sample_lock.owns_lock()) {
      return false;
    }
    ConvertSample(latest_sample_, out);
  }
  SetExtWrenchInWorld(out);
  return true;
}

void WVKDataStream::GetRobotStates(zelvar::jmk::RobotStates& out) const
{
  {
    // Blocks until the callback or other readers release the mutex.
    std::lock_guard<BriefMutex> sample_lock(sample_mutex_);
    ConvertSample(latest_sample_, out);
  }
  SetExtWrenchInWorld(out);
}

}  // namespace jmk_impl
}  // namespace zelvar
