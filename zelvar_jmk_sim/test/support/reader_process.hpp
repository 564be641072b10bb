// Another program on the robot with an SDK instance of its own that reads one work coordinate in rounds (see
// work_coord_reader.cpp), for the tests of replies across programs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "zelvar_test/required_env.hpp"

extern char** environ;

namespace zelvar_e2e {

// Another program with an SDK instance of its own that reads one work coordinate (see work_coord_reader.cpp).
class ReaderProcess
{
public:
  ReaderProcess(const std::string& serial, const std::string& name, double x, int count, double seconds)
  {
    std::vector<std::string> args = {zelvar_test::RequiredEnv("ZELVAR_WORK_COORD_READER"), serial, name,
                                     std::to_string(x), std::to_string(count), std::to_string(seconds)};
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~ReaderProcess()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)Finish();
    }
    if (to_ >= 0) {
      close(to_);
    }
    if (from_ != nullptr) {
      fclose(from_);
    }
  }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // The next line the program printed that begins with `start` (its SDK's log lines are left out); "" once it has
  // ended.
  std::string Line(const std::string& start)
  {
    std::array<char, 512> line{};
    while (from_ != nullptr && fgets(line.data(), line.size(), from_) != nullptr) {
      std::string text = line.data();
      while (!text.empty() && text.back() == '\n') {
        text.pop_back();
      }
      if (text.rfind(start, 0) == 0) {
        return text;
      }
    }
    return "";
  }
  // Starts a round of reads.
  void Go() { (void)!write(to_, "go\n", 3); }
  // Ends its standard input, so that it ends normally, and waits for its end; its exit status.
  int Finish()
  {
    if (to_ >= 0) {
      close(to_);
      to_ = -1;
    }
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Kills it (SIGKILL) and waits for its end.
  void Kill()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)Finish();
    }
  }

private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

}  // namespace zelvar_e2e
