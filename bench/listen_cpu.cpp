// The listen flow's cost as a listener's machine pays it: brplayer itself, answered No,
// playing through ALSA (its file plugin into /dev/null, tests/fixtures), measured from
// outside over LISTEN_SECONDS by its threads' processor time and sleeps.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/task_times.h"
#include "support/piped_program.h"
#include "platform/posix/posix_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double LISTEN_SECONDS = 30.0;
// The first second holds the start-up (tables, song) and the first blocks.
constexpr auto SETTLE = std::chrono::seconds(1);
constexpr char LISTEN_PROMPT[] = "Press Enter to stop.";
constexpr auto PROMPT_WAIT = std::chrono::seconds(30);

bool alsaInstalled() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}


void BM_ListenCpu(benchmark::State& state) {
  if (!alsaInstalled()) {
    state.SkipWithError("libasound.so.2 is not installed: nothing to listen through");
    return;
  }
  for (auto _ : state) {
    // brplayer answered No, playing through ALSA's file plugin into /dev/null.
    PipedProgram listener(BRPLAYER_PATH,
                          {"ALSA_CONFIG_PATH=" BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf",
                           "BR_ALSA_CAPTURE=/dev/null"});
    if (listener.pid <= 0 || !listener.send("n\n") ||
        !listener.waitForOutput(LISTEN_PROMPT, PROMPT_WAIT)) {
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
    if (!listener.send("\n") || listener.wait(PROMPT_WAIT) != 0) {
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
