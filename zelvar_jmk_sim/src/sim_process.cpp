/*
 * Starts the simulated robot as a child process and controls its lifetime. The constructor
 * resolves the program through PATH and forks. The child execs it with stdout on a pipe, and the
 * parent reads until "ready" and a newline appear or ready_timeout ends; on failure it stops the
 * child and throws. Running reaps the child without blocking, Suspend and Resume send SIGSTOP and
 * SIGCONT, and Stop escalates from SIGTERM to SIGKILL. Once the child is reaped, pid_ is -1 and
 * exit_status_ keeps the result, so later Stop calls return it again.
 */
#include "zelvar_sim/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelvar_sim {

namespace {

// Resolves a program name through PATH now, so the child after fork only calls exec.
std::string ResolveProgram(const std::string& program)
{
  // A name containing a slash is used as is, relative to the working directory.
  if (program.find('/') != std::string::npos) {
    return program;
  }
  const char* path = std::getenv("PATH");
  // Without PATH, a fixed list of directories is searched.
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH element means the current directory.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error("zelvar_sim: program [" + program + "] not found on PATH");
}

std::string FormatRate(double rate)
{
  std::ostringstream out;
  // Uses default stream formatting with six significant digits: 1000.0 gives "1000" and 0.5 gives
  // "0.5".
  out << rate;
  return out.str();
}

}  // namespace

std::string DefaultSimProgram()
{
  const char* env = std::getenv("ZELVAR_SIM_PROGRAM");
  // An unset or empty variable falls back to the built-in name.
  return (env != nullptr && *env != '\0') ? std::string(env) : std::string("zelvar_jmk_sim");
}

SimProcess::SimProcess(SimProcessOptions options)
{
  const std::string program = ResolveProgram(options.program.empty() ? DefaultSimProgram() : options.program);
  std::vector<std::string> args{program, "--serial", options.serial, "--rate", FormatRate(options.rate_hz),
                                "--domain", std::to_string(options.domain)};
  for (const auto& entry : options.interface_whitelist) {
    args.push_back("--whitelist");
    args.push_back(entry);
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) {
    // argv points into args, which stays alive until execv runs in the child.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program. The dup2 copy onto stdout has no
  // such flag, so only that copy survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("zelvar_sim: pipe failed: ") + std::strerror(errno));
  }
  // Taken before fork so the child can tell whether its parent has already gone.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error(std::string("zelvar_sim: fork failed: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    // Child: only async-signal-safe calls until exec. The robot ends with the test process.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal will never come, so the child
    // quits with 127.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    sigset_t none;
    // The signal mask survives exec, so the child clears it first.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);

  // Wait for the ready line on the child's standard output.
  std::string seen;
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
  while (!ready) {
    // Less than one millisecond left rounds down to 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd pfd{out[0], POLLIN, 0};
    const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll causes a retry with the time still left.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
    if (got <= 0) {
      break;  // the child closed its output: it ended
    }
    seen.append(buffer, static_cast<std::size_t>(got));
    // Both need only appear somewhere in the output, so "starting\nready" counts as ready.
    ready = seen.find("ready") != std::string::npos && seen.find('\n') != std::string::npos;
  }
  ::close(out[0]);
  if (!ready) {
    // Reaps the child, waiting up to 2 s before SIGKILL, so no process outlives the throw.
    Stop(std::chrono::milliseconds(2000));
    throw std::runtime_error("zelvar_sim: simulated robot did not become ready (output: " + seen + ")");
  }
}

SimProcess::~SimProcess()
{
  if (pid_ > 0) {
    Stop();
  }
}

bool SimProcess::Running()
{
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // A normal exit keeps its code, while death by a signal gives 128 plus the signal number, for
    // example 137 for SIGKILL.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

void SimProcess::Suspend()
{
  if (pid_ > 0) {
    ::kill(pid_, SIGSTOP);
  }
}

void SimProcess::Resume()
{
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);
  }
}

int SimProcess::Stop(std::chrono::milliseconds timeout)
{
  if (pid_ <= 0) {
    return exit_status_;
  }
  ::kill(pid_, SIGCONT);  // a suspended child could not handle SIGTERM
  ::kill(pid_, SIGTERM);
  // Checks every 10 ms until the child is reaped or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      break;
    }
    // A waitpid error other than EINTR drops the pid and returns the previous status.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return exit_status_;
    }
    // At the deadline, SIGKILL ends the child because it cannot be caught, and the blocking
    // waitpid then reaps it.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return exit_status_;
}

}  // namespace zelvar_sim
