// The listen flow's cost as a listener's machine pays it: brplayer itself, answered No,
// playing through ALSA (its file plugin into /dev/null, tests/fixtures), measured from
// outside over LISTEN_SECONDS by its threads' processor time and sleeps.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/task_times.h"
#include "platform/posix/posix_platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double LISTEN_SECONDS = 30.0;
// The first second holds the start-up (tables, song) and the first blocks.
constexpr auto SETTLE = std::chrono::seconds(1);
constexpr char LISTEN_PROMPT[] = "Press Enter to stop.";

bool alsaInstalled() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// brplayer with standard input and output on pipes.
struct Listener {
  pid_t pid = -1;
  int input = -1;
  int output = -1;

  Listener() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> strings = {
        "ALSA_CONFIG_PATH=" BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf",
        "BR_ALSA_CAPTURE=/dev/null"};
    for (char** e = environ; *e != nullptr; ++e) strings.push_back(*e);
    std::vector<char*> env;
    for (std::string& s : strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = BRPLAYER_PATH;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  ~Listener() {
    close(input);
    close(output);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool send(const char* text) {
    const ssize_t length = static_cast<ssize_t>(std::char_traits<char>::length(text));
    return write(input, text, static_cast<size_t>(length)) == length;
  }
  bool waitForOutput(const std::string& text) {
    std::string seen;
    const auto end = Clock::now() + std::chrono::seconds(30);
    pollfd ready{output, POLLIN, 0};
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() > end || poll(&ready, 1, 100) < 0) return false;
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      char chunk[256];
      ssize_t n = read(output, chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  bool ends() {
    const auto end = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

void BM_ListenCpu(benchmark::State& state) {
  if (!alsaInstalled()) {
    state.SkipWithError("libasound.so.2 is not installed: nothing to listen through");
    return;
  }
  for (auto _ : state) {
    Listener listener;
    if (listener.pid <= 0 || !listener.send("n\n") || !listener.waitForOutput(LISTEN_PROMPT)) {
      state.SkipWithError("brplayer did not start listening");
      return;
    }
    std::this_thread::sleep_for(SETTLE);
    const std::string pid = std::to_string(listener.pid);
    const std::vector<task_times::Task> before = task_times::tasksOf(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(LISTEN_SECONDS));
    const std::vector<task_times::Task> after = task_times::tasksOf(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!listener.send("\n") || !listener.ends()) {
      state.SkipWithError("brplayer did not end after Enter");
      return;
    }
    // Besides the main thread, which waits for Enter, and the mixer there is the writer.
    double total = 0.0, mixer = 0.0;
    task_times::Task writer;
    for (const task_times::Task& task : after) {
      task_times::Task d = task_times::difference(task, before);
      total += d.cpuSeconds;
      if (d.name == MIXER_THREAD_NAME) mixer += d.cpuSeconds;
      else if (std::to_string(d.tid) != pid && d.cpuSeconds >= writer.cpuSeconds) writer = d;
    }
    state.counters["cpu_pct_of_core"] = 100.0 * total / wall;
    state.counters["writer_pct"] = 100.0 * writer.cpuSeconds / wall;
    state.counters["mixer_pct"] = 100.0 * mixer / wall;
    state.counters["writer_wakeups_per_s"] = static_cast<double>(writer.sleeps) / wall;
  }
}
BENCHMARK(BM_ListenCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
