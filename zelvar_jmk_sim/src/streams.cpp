// The robot model behind the simulated robot's streams: the loop that publishes the real-time states and the data
// stream at the configured rate, pausing them, the server time, the timeliness-failure counter and the control
// mode that the states report a switch late.
#include <algorithm>
#include <cmath>

#include "sim_robot_impl.hpp"

namespace zelvar_sim {

using Clock = std::chrono::steady_clock;

void SimRobot::Impl::StreamLoop()
{
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config_.rate_hz));
  const auto start_steady = Clock::now();
  const auto start_system = std::chrono::system_clock::now().time_since_epoch();
  auto next = start_steady;
  auto last = start_steady;
  builtin_interfaces::msg::Time server_time;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(work_mutex_);
      if (work_cv_.wait_until(lock, next, [this] { return stop_; })) {
        return;
      }
    }
    const auto now = Clock::now();
    // Short stalls are caught up so the rate holds on average; a long one (the process was stopped) is not.
    next += period;
    if (now - next > std::chrono::milliseconds(200)) {
      next = now;
    }
    bool send_rt = false;
    bool send_data = false;
    {
      std::lock_guard<std::mutex> lock(model_mutex_);
      const double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      if (failure_rate_ > 0.0) {
        failure_fraction_ += failure_rate_ * dt;
        const double whole = std::floor(failure_fraction_);
        failure_fraction_ -= whole;
        auto& status = model_.rt.system_status();
        status.timeliness_failures(status.timeliness_failures() + static_cast<uint64_t>(whole));
      }
      if (!time_frozen_) {
        const auto since_epoch = start_system + (now - start_steady);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        server_time.sec(static_cast<int32_t>(ns / 1000000000));
        server_time.nanosec(static_cast<uint32_t>(ns % 1000000000));
      }
      send_rt = !rt_paused_;
      send_data = !data_paused_;
      if (send_rt) {
        rt_tx_ = model_.rt;
        if (mode_lag_left_ > 0) {
          rt_tx_.system_status().ctrl_mode(reported_mode_);
          --mode_lag_left_;
        }
      }
      if (send_data) {
        data_tx_ = model_.stream;  // copy-assignment keeps the sequences' storage
        data_tx_.server_time(server_time);
      }
    }
    if (send_rt && rt_states_.Write(rt_tx_)) {
      rt_sent_.fetch_add(1);
    }
    if (send_data && data_stream_.Write(data_tx_)) {
      data_sent_.fetch_add(1);
    }
  }
}

void SimRobot::Impl::SwitchMode(uint16_t mode)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  auto& status = model_.rt.system_status();
  if (mode_report_lag_ > 0) {
    if (mode_lag_left_ == 0) {
      reported_mode_ = status.ctrl_mode();  // what the states show until the lag has passed
    }
    mode_lag_left_ = mode_report_lag_;
  }
  status.ctrl_mode(mode);
}

void SimRobot::Impl::SetModeReportLag(unsigned samples)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  mode_report_lag_ = samples;
  mode_lag_left_ = std::min(mode_lag_left_, samples);  // a switch still reported late is shown within the new lag
}

void SimRobot::Impl::Modify(const std::function<void(RobotModel&)>& change)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  change(model_);
}
RobotModel SimRobot::Impl::Model() const
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  return model_;
}
void SimRobot::Impl::PauseStreams(bool rt, bool data)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  rt_paused_ = rt_paused_ || rt;
  data_paused_ = data_paused_ || data;
}
void SimRobot::Impl::ResumeStreams()
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  rt_paused_ = data_paused_ = false;
}
void SimRobot::Impl::FreezeServerTime(bool frozen)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  time_frozen_ = frozen;
}
void SimRobot::Impl::SetTimelinessFailureRate(double per_second)
{
  std::lock_guard<std::mutex> lock(model_mutex_);
  failure_rate_ = std::max(0.0, per_second);
  failure_fraction_ = 0.0;
}

}  // namespace zelvar_sim
