// A program with its standard input and output on pipes, for tests and benchmarks that
// answer its questions and read what it says. Ended (SIGKILL) if still running when
// dropped.
#pragma once
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct PipedProgram {
  pid_t pid = -1;
  int input = -1;   // the program's standard input
  int output = -1;  // the program's standard output

  // environment goes before the caller's own; cwd empty: the caller's folder.
  PipedProgram(const std::string& program, const std::vector<std::string>& environment,
               const std::string& cwd = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> strings = environment;
    for (char** e = environ; *e != nullptr; ++e) strings.push_back(*e);
    std::vector<char*> env;
    for (std::string& s : strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  ~PipedProgram() {
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  bool send(const std::string& text) {
    return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads the program's output until it holds `text`; false when the time runs out or
  // the output ends first.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd ready{output, POLLIN, 0};
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || poll(&ready, 1, 100) < 0) return false;
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      char chunk[256];
      const ssize_t n = read(output, chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // The exit code, or -1 when the program did not end normally within the limit.
  int wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};
