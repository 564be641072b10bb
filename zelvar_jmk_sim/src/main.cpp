// zelvar_jmk_sim: runs one simulated robot server until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "zelvar_sim/arm_motion.hpp"
#include "zelvar_sim/peripherals.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

// Printed by --help; the option ranges it states are the ones the parser below enforces.
const char* const kUsage =
    "Usage: zelvar_jmk_sim [options]\n"
    "\n"
    "Runs one simulated robot server (the robot's side of the Zelvar JMK DDS protocol) until SIGINT or SIGTERM.\n"
    "It publishes real-time states and the data stream, answers operations and data-kit requests, and receives\n"
    "heartbeats and motion commands on the topics of one serial number.\n"
    "\n"
    "Options:\n"
    "  --serial SN          robot serial number, model name first (default Tavin4-000123); the topic suffix is\n"
    "                       SN with every '-' replaced by '_'; the model (Tavin4, Tavin4s, Tavin4R, Tavin4sR,\n"
    "                       Tavin4M, Tavin10, Tavin10s, Halvora, BriselL, BriselH) sets the joint count\n"
    "  --rate HZ            samples per second of the real-time states and the data stream (default 1000)\n"
    "  --domain N           DDS domain id (default 10)\n"
    "  --whitelist IF       network interface to use, by name or IPv4 address; repeat or separate with commas\n"
    "                       (default: all interfaces)\n"
    "  --external-axes N    external axes in front of the arm joints, 0 to 6 (default 0)\n"
    "  --server-version V   text answered to the version query (default v1.9.1)\n"
    "  --enabled            start operational (\"Ready\") instead of \"Not enabled\"\n"
    "  --peripherals        also serve a gripper (device and tool \"Zelvar-Gripper\"), plans, the MoveL primitive\n"
    "                       and global variables\n"
    "  --report MS          every MS milliseconds print one line of what the robot does now on standard output:\n"
    "                       \"state mode=M q=J1,J2,... tcp=X,Y,Z do=<18 digital outputs as 0/1>\" and, with\n"
    "                       --peripherals, \" gripper=WIDTH primitive=NAME|-\"\n"
    "  --help               print this text and exit\n"
    "\n"
    "Once running it prints one line containing \"ready\" on standard output.\n";

// One report line: what another process can compare with what it learns through the robot's interfaces.
std::string ReportLine(const zelvar_sim::SimRobot& robot, const zelvar_sim::Peripherals* peripherals)
{
  // Copied into a local, so later changes to the robot's model cannot alter the line while it is
  // built.
  const zelvar_sim::RobotModel model = robot.Model();
  std::ostringstream out;
  // Nine significant digits: 0.123456789 prints in full, where the default six would give
  // 0.123457.
  out.precision(9);
  out << "state mode=" << static_cast<int>(model.rt.system_status().ctrl_mode()) << " q=";
  const auto& q = model.stream.joint().link_position();
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Joint values are separated by commas with no leading comma, as many as the stream holds.
    out << (i == 0 ? "" : ",") << q[i];
  }
  const auto& tcp = model.stream.cartesian().tcp_pose();
  // Only the first three tcp pose elements are printed.
  out << " tcp=" << tcp[0] << "," << tcp[1] << "," << tcp[2] << " do=";
  for (const auto level : model.digital_outputs) {
    // One character per digital output: '1' for any nonzero level, '0' otherwise.
    out << (level != 0 ? '1' : '0');
  }
  if (peripherals != nullptr) {
    const std::string primitive = peripherals->RunningPrimitive();
    // An idle primitive prints as '-', so the field is never empty and the line still splits
    // cleanly on spaces.
    out << " gripper=" << peripherals->GripperWidth() << " primitive=" << (primitive.empty() ? "-" : primitive);
  }
  return out.str();
}

bool ParseUnsigned(const std::string& text, unsigned long& value)
{
  // Empty text and a leading '-' are refused, because strtoul would turn "-1" into a huge value.
  if (text.empty() || text[0] == '-') {
    return false;
  }
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 10);
  // The whole text must be consumed, so "12x" fails; an overflow yields ULONG_MAX, which every
  // caller's upper bound rejects.
  return end != nullptr && *end == '\0';
}

int Fail(const std::string& message)
{
  std::cerr << "zelvar_jmk_sim: " << message << "\n" << "Try 'zelvar_jmk_sim --help'.\n";
  // Exit status 2 marks a usage error, apart from status 1 for a failure while running.
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  zelvar_sim::SimConfig config;
  bool with_peripherals = false;
  unsigned long report_ms = 0;
  // Options are taken in order; a repeated option overwrites the earlier value, except
  // --whitelist, whose entries accumulate.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        return false;
      }
      // The pre-increment consumes the option's value, so the loop does not read it again as an
      // option.
      out = argv[++i];
      return true;
    };
    std::string text;
    unsigned long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--serial") {
      if (!value(config.serial) || config.serial.empty()) {
        return Fail("--serial needs a serial number");
      }
    } else if (arg == "--rate") {
      if (!value(text)) {
        return Fail("--rate needs a number");
      }
      char* end = nullptr;
      config.rate_hz = std::strtod(text.c_str(), &end);
      // The negated range test also refuses NaN, since every comparison with it is false; "inf"
      // fails the upper bound.
      if (end == nullptr || *end != '\0' || !(config.rate_hz > 0.0 && config.rate_hz <= 100000.0)) {
        return Fail("--rate must be a number above 0 and at most 100000");
      }
    } else if (arg == "--domain") {
      if (!value(text) || !ParseUnsigned(text, number) || number > 232) {
        return Fail("--domain must be a number from 0 to 232");
      }
      config.domain = static_cast<unsigned>(number);
    } else if (arg == "--whitelist") {
      if (!value(text)) {
        return Fail("--whitelist needs an interface");
      }
      std::stringstream entries(text);
      std::string entry;
      // "a,,b" adds two entries, because empty pieces between commas are skipped.
      while (std::getline(entries, entry, ',')) {
        if (!entry.empty()) {
          config.interface_whitelist.push_back(entry);
        }
      }
    } else if (arg == "--external-axes") {
      if (!value(text) || !ParseUnsigned(text, number) || number > 6) {
        return Fail("--external-axes must be a number from 0 to 6");
      }
      config.external_axes = number;
    } else if (arg == "--server-version") {
      if (!value(config.server_version)) {
        return Fail("--server-version needs a text");
      }
    } else if (arg == "--enabled") {
      config.start_enabled = true;
    } else if (arg == "--peripherals") {
      with_peripherals = true;
    } else if (arg == "--report") {
      // report_ms stays 0 unless this option is given, and 0 selects the plain sigwait below.
      if (!value(text) || !ParseUnsigned(text, report_ms) || report_ms < 10 || report_ms > 3600000) {
        return Fail("--report must be a number of milliseconds from 10 to 3600000");
      }
    } else {
      return Fail("unknown option " + arg);
    }
  }

  // Block the stop signals in every thread (DDS threads inherit the mask) and take them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // the ready line's reader may have gone

  try {
    // Locals are destroyed in reverse order, so motion and peripherals go before the robot; a
    // throwing constructor lands in the catch below.
    zelvar_sim::SimRobot robot(config);
    zelvar_sim::ArmMotion motion(robot);  // joints follow the motion commands and come to rest in IDLE
    // Destroyed before the robot, as it attaches to it.
    std::unique_ptr<zelvar_sim::Peripherals> peripherals;
    if (with_peripherals) {
      // Default settings; the same object names both the device and the tool below, so they share
      // one name.
      const zelvar_sim::PeripheralsConfig peripherals_config;
      peripherals = std::make_unique<zelvar_sim::Peripherals>(robot, peripherals_config);
      // The gripper is also a tool of the robot, so that a program can switch the robot's tool to it.
      robot.Modify([&](zelvar_sim::RobotModel& m) {
        jmk_msgs::msg::ToolParams tool;
        tool.name(peripherals_config.gripper.name);
        tool.mass(0.9f);
        // Stored by name, replacing any tool already under that name.
        m.tools[peripherals_config.gripper.name] = tool;
      });
    }
    // Printed only after the robot and peripherals are set up; flushed because stdout is fully
    // buffered when piped.
    std::printf("zelvar_jmk_sim ready: serial %s, topic suffix %s, domain %u, %g Hz\n", config.serial.c_str(),
                robot.topic_suffix().c_str(), config.domain, config.rate_hz);
    std::fflush(stdout);
    int signal_number = 0;
    if (report_ms == 0) {
      // Without reports, one sigwait blocks until SIGINT or SIGTERM arrives.
      sigwait(&stop_signals, &signal_number);
    } else {
      // For example, 1500 ms becomes 1 s and 500000000 ns.
      const timespec period{static_cast<time_t>(report_ms / 1000), static_cast<long>(report_ms % 1000) * 1000000L};
      while (signal_number <= 0) {
        // Returns the signal number, or -1 on timeout or interruption; each -1 prints one report
        // and the loop goes on.
        signal_number = sigtimedwait(&stop_signals, nullptr, &period);
        if (signal_number < 0) {
          std::printf("%s\n", ReportLine(robot, peripherals.get()).c_str());
          std::fflush(stdout);
        }
      }
    }
    // The counts go to stderr, so stdout carries only the ready and report lines.
    const auto log = robot.log().Snapshot();
    std::fprintf(stderr,
                 "zelvar_jmk_sim: stopping on signal %d; received %zu operation requests, %zu data-kit requests, "
                 "%zu heartbeats, %zu motion commands\n",
                 signal_number, log.op_requests.size(), log.data_requests.size(), log.heartbeats.size(),
                 log.motion_commands.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvar_jmk_sim: %s\n", e.what());
    // Any exception from setup or running exits with status 1.
    return 1;
  }
  return 0;
}
