// A simulated robot in a process of its own that a test can make answer garbage, or that judges the timeliness of
// the motion commands it receives as a robot does. It takes the options that SimProcess passes (--serial, --rate,
// --domain, --whitelist) and:
//   --enabled               start operational;
//   --count-late-commands   every 1 ms slot without a motion command (a gap of 2 ms or more between two commands)
//                           counts as a timeliness failure in the real-time states;
//   --report FILE           on exit, write "commands N timeliness_failures N" to FILE and, without
//                           --count-late-commands (which empties the robot's log now and then), one line
//                           "op <procedure> <requests received>" per operations procedure asked for;
//   --late-op PROC MS       every reply to operations procedure PROC is held back MS milliseconds (a reply held
//                           back while the process is paused goes out when it resumes).
// It prints a ready line once running and then reacts to:
//   SIGUSR1  every operations and data-kit reply becomes malformed bytes, and malformed samples are mixed into the
//            real-time states, the data stream and the event log (the well-formed streams go on);
//   SIGUSR2  back to normal;
//   SIGTERM, SIGINT  end.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

// Bytes that look like a sample (a valid encapsulation header, sometimes) followed by noise.
std::vector<uint8_t> Garbage(std::mt19937& random)
{
  std::uniform_int_distribution<int> length(0, 160);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes;
  if (random() % 2 == 0) {
    bytes = {0x00, 0x01, 0x00, 0x00};
  }
  const int n = length(random);
  for (int i = 0; i < n; ++i) {
    bytes.push_back(static_cast<uint8_t>(byte(random)));
  }
  return bytes;
}

void SetGarbageReplies(zelvar_sim::SimRobot& robot, std::mt19937& random)
{
  zelvar_sim::ReplyFault fault(zelvar_sim::ReplyMode::kRaw);
  fault.raw = Garbage(random);
  fault.raw.insert(fault.raw.begin(), {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});  // no procedure of ours
  robot.SetOpFault(zelvar_sim::kAny, fault);
  fault.raw = Garbage(random);
  robot.SetDataFault(zelvar_sim::kAny, fault);
}

// Counts the 1 ms slots in which no motion command arrived and feeds them into the robot's timeliness counter.
// The robot's log is emptied now and then so that a long run does not grow it without bound; a gap that spans
// an emptying is not judged.
class LateCommandCounter
{
public:
  explicit LateCommandCounter(zelvar_sim::SimRobot& robot) : m_robot(robot) {}

  void Poll()
  {
    uint64_t missed = 0;
    m_robot.log().WaitFor(
        [&](const zelvar_sim::LogData& log) {
          const auto& commands = log.motion_commands;
          for (; m_next < commands.size(); ++m_next) {
            const auto time = commands[m_next].time;
            if (m_haveLast) {
              const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(time - m_last).count();
              if (gap >= 2000) {
                missed += static_cast<uint64_t>(gap / 1000 - 1);
              }
            }
            m_last = time;
            m_haveLast = true;
            ++m_commands;
          }
          return true;
        },
        std::chrono::milliseconds(0));
    if (missed > 0) {
      m_robot.AddTimelinessFailures(missed);
      m_failures += missed;
    }
    if (++m_polls % 10 == 0) {
      m_robot.log().Clear();
      m_next = 0;
      m_haveLast = false;
    }
  }

  uint64_t commands() const { return m_commands; }
  uint64_t failures() const { return m_failures; }

private:
  zelvar_sim::SimRobot& m_robot;
  std::size_t m_next = 0;
  bool m_haveLast = false;
  std::chrono::steady_clock::time_point m_last;
  uint64_t m_commands = 0;
  uint64_t m_failures = 0;
  uint64_t m_polls = 0;
};

}  // namespace

int main(int argc, char** argv)
{
  zelvar_sim::SimConfig config;
  bool count_late = false;
  std::string report;
  std::map<int, std::chrono::milliseconds> late_ops;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--enabled") {
      config.start_enabled = true;
    } else if (option == "--count-late-commands") {
      count_late = true;
    } else if (option == "--serial") {
      config.serial = value;
      ++i;
    } else if (option == "--rate") {
      config.rate_hz = std::atof(value.c_str());
      ++i;
    } else if (option == "--domain") {
      config.domain = static_cast<unsigned>(std::atoi(value.c_str()));
      ++i;
    } else if (option == "--whitelist") {
      config.interface_whitelist.push_back(value);
      ++i;
    } else if (option == "--report") {
      report = value;
      ++i;
    } else if (option == "--late-op" && i + 2 < argc) {
      late_ops[std::atoi(value.c_str())] = std::chrono::milliseconds(std::atol(argv[i + 2]));
      i += 2;
    }
  }

  sigset_t handled;
  sigemptyset(&handled);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&handled, s);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);  // DDS threads inherit the mask; the main loop takes them
  signal(SIGPIPE, SIG_IGN);                       // the ready line's reader has gone

  try {
    zelvar_sim::SimRobot robot(config);
    zelvar_sim::ArmMotion motion(robot);
    for (const auto& [procedure, delay] : late_ops) {
      zelvar_sim::ReplyFault late(zelvar_sim::ReplyMode::kLate);
      late.delay = delay;
      robot.SetOpFault(procedure, late);
    }
    std::printf("fault_robot ready: serial %s\n", config.serial.c_str());
    std::fflush(stdout);
    std::mt19937 random(17);
    bool garbage = false;
    LateCommandCounter late(robot);
    const timespec tick{0, 10 * 1000 * 1000};
    int ticks = 0;
    while (true) {
      const int s = sigtimedwait(&handled, nullptr, &tick);
      if (s == SIGINT || s == SIGTERM) {
        break;
      }
      if (s == SIGUSR1) {
        garbage = true;
      } else if (s == SIGUSR2) {
        garbage = false;
        robot.ClearFaults();
      }
      if (garbage) {
        SetGarbageReplies(robot, random);
        robot.SendRaw(zelvar_sim::Endpoint::kRtStates, Garbage(random));
        robot.SendRaw(zelvar_sim::Endpoint::kDataStream, Garbage(random));
        robot.SendRaw(zelvar_sim::Endpoint::kEventLog, Garbage(random));
      }
      if (count_late && ++ticks % 10 == 0) {
        late.Poll();
      }
    }
    if (count_late) {
      late.Poll();
    }
    if (!report.empty()) {
      if (FILE* f = std::fopen(report.c_str(), "w")) {
        std::fprintf(f, "commands %llu timeliness_failures %llu\n", static_cast<unsigned long long>(late.commands()),
                     static_cast<unsigned long long>(late.failures()));
        if (!count_late) {
          std::map<unsigned, unsigned long long> requests;
          for (const auto& logged : robot.log().OpRequests()) {
            ++requests[logged.request.procedure_id()];
          }
          for (const auto& [procedure, n] : requests) {
            std::fprintf(f, "op %u %llu\n", procedure, n);
          }
        }
        std::fclose(f);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fault_robot: %s\n", e.what());
    return 1;
  }
  return 0;
}
