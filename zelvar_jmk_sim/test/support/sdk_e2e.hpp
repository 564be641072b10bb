// Helpers for end-to-end tests of the SDK's client services against the simulated robot: a capture of the SDK's
// log lines and bounded waits on conditions.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelvar_test/connect_retry.hpp"
#include "zelvar_test/required_env.hpp"

namespace zelvar_e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct LogLine
{
  spdlog::level::level_enum level;
  std::string text;
  Clock::time_point time;
};

// Sink that keeps every line written through it.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
  std::vector<LogLine> Lines()
  {
    std::lock_guard<std::mutex> lock(this->mutex_);
    return lines_;
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(this->mutex_);
    lines_.clear();
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override
  {
    lines_.push_back(LogLine{msg.level, std::string(msg.payload.begin(), msg.payload.end()), Clock::now()});
  }
  void flush_() override {}

private:
  std::vector<LogLine> lines_;
};

// Makes the default logger write every level (debug included) into a capture for the life of this object.
class LogCapture
{
public:
  LogCapture() : sink_(std::make_shared<CaptureSink>()), previous_(spdlog::default_logger())
  {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<LogLine> Lines() const { return sink_->Lines(); }
  void Clear() { sink_->Clear(); }

  // Lines whose text equals `text` exactly (at any level).
  size_t Count(const std::string& text) const
  {
    const auto lines = Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == text; }));
  }
  size_t Count(const std::string& text, spdlog::level::level_enum level) const
  {
    const auto lines = Lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const LogLine& l) { return l.text == text && l.level == level; }));
  }
  // Texts of the lines that start with `prefix`, in order.
  std::vector<std::string> StartingWith(const std::string& prefix) const
  {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    }
    return out;
  }

private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Polls `pred` every millisecond until it holds or `timeout` passes; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

using zelvar_test::RequiredEnv;  // the paths of the helper programs built beside the test
using zelvar_test::RetryOnConnectError;  // a robot search that a loaded machine made give up, made again

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace zelvar_e2e
