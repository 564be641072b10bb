// Runs the simulated robot program (zelvar_jmk_sim) in a process of its own, for tests whose timing or loss
// behaviour must not depend on Fast DDS's in-process shortcuts. The child inherits the caller's network
// namespace, so it is reachable inside a test's private network.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvar_sim {

struct SimProcessOptions {
  std::string serial = "Tavin4-000123";
  double rate_hz = 1000.0;
  unsigned domain = 10;
  std::vector<std::string> interface_whitelist;
  std::vector<std::string> extra_args;  // further program options, e.g. {"--enabled"}
  // Program to run: empty takes $ZELVAR_SIM_PROGRAM, else "zelvar_jmk_sim" from PATH.
  std::string program;
  std::chrono::milliseconds ready_timeout{10000};
};

class SimProcess {
 public:
  // Starts the program and waits for its ready line. Throws std::runtime_error when it cannot start or does not
  // become ready in time (the child is then killed).
  explicit SimProcess(SimProcessOptions options = {});
  // Stops the child (SIGTERM, then SIGKILL) unless Stop already did.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // SIGSTOP / SIGCONT: the whole robot falls silent and comes back (a disconnection in the other process).
  void Suspend();
  void Resume();
  // SIGTERM and wait up to timeout (then SIGKILL). Returns the exit status (128 + signal when killed).
  int Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// Path of the program a SimProcess runs when its options name none.
std::string DefaultSimProgram();

}  // namespace zelvar_sim
