// brlive as a musician meets it: from the close() of a save to the first changed sample
// in the sound output, and from a seek key to the first sample of the bar sought; the
// same save through songtool --watch and the Linux intro's live link. The
// output is ALSA's file plugin (tests/fixtures/alsa_file_capture.conf), which writes each
// stretch as the output's real-time clock hands it on; a sampler thread notes when the
// capture grew past each byte.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int MEASUREMENTS = 20;
constexpr size_t WAV_HEADER_BYTES = 44;
constexpr size_t FRAME_BYTES = 4;

// A hi-hat struck on every tick at 960 beats per minute (a tick is 15.6 ms), silenced or
// heard by its output gain alone: a changed patch sounds from its next note-on, so the
// figure holds up to one tick of waiting for it.
std::string beepSong(int outGain, int firstBar) {
  std::string song = "tempo 960\nbars 400\npatch 0 beep\n  OUT_GAIN " + std::to_string(outGain) +
                     "\n  OSC_OCTAVE 50\n  VOICE_COUNT 20\n  NOISE_LEVEL 20\n  NOISE_FREQ 78\n"
                     "  NOISE_WIDTH 18\n  ENV1_DECAY 1\n  ENV1_RELEASE 10\n  ENV1_SLOPE 100\n"
                     "  MOD1_SOURCE ENV1\n  MOD1_AMOUNT 50\n  MOD1_TARGET NOISE_LEVEL\nend\n"
                     "pattern ticks 1\n";
  for (int tick = 0; tick < 16; ++tick) song += "  " + std::to_string(tick) + " C5 1 100\n";
  song += "end\ntrack 0 beep\n  " + std::to_string(firstBar) + "-400 ticks\nend\n";
  return song;
}

void writeWhole(const fs::path& file, const std::string& text) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("write");
  close(fd);
}

// Notes the time at which the capture first held each size.
class CaptureClock {
 public:
  explicit CaptureClock(fs::path capture) : capture_(std::move(capture)), thread_([this] { run(); }) {}
  ~CaptureClock() {
    stop_ = true;
    thread_.join();
  }
  // When the byte at this offset of the capture arrived; the newest time if not yet.
  Clock::time_point arrival(size_t offset) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [time, size] : growth_)
      if (size > offset) return time;
    return Clock::time_point::max();
  }

 private:
  void run() {
    size_t last = 0;
    while (!stop_) {
      struct stat info {};
      if (stat(capture_.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) != last) {
        last = static_cast<size_t>(info.st_size);
        std::lock_guard<std::mutex> guard(mutex_);
        growth_.emplace_back(Clock::now(), last);
      }
      std::this_thread::sleep_for(200us);
    }
  }
  fs::path capture_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, size_t>> growth_;
  std::thread thread_;
};

std::vector<uint8_t> readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Byte offset of the first sound at or after offset; npos while there is none.
size_t firstSound(const std::vector<uint8_t>& capture, size_t offset) {
  offset = std::max(offset, WAV_HEADER_BYTES);
  offset -= (offset - WAV_HEADER_BYTES) % FRAME_BYTES;
  for (size_t i = offset; i + 1 < capture.size(); i += 2)
    if (capture[i] != 0 || capture[i + 1] != 0) return i;
  return std::string::npos;
}

// Waits until the capture's last stretch is silent and returns its size.
size_t waitForSilence(const fs::path& capture) {
  for (int tries = 0; tries < 400; ++tries) {
    std::this_thread::sleep_for(10ms);
    std::vector<uint8_t> bytes = readAll(capture);
    const size_t tail = 44100 / 10 * FRAME_BYTES;   // 100 ms
    if (bytes.size() > WAV_HEADER_BYTES + tail &&
        firstSound(bytes, bytes.size() - tail) == std::string::npos)
      return bytes.size();
  }
  return readAll(capture).size();
}

// Starts a program in the folder with the capture's environment, in a process group of
// its own (the end takes down whatever it started); stdin from `input` if not -1.
pid_t spawnInFolder(const std::vector<std::string>& args, const fs::path& folder, const fs::path& capture,
                    int input, int closeInChild) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> strings = {"ALSA_CONFIG_PATH=" BR_SOURCE_DIR "/tests/fixtures/alsa_file_capture.conf",
                                      "BR_ALSA_CAPTURE=" + capture.string()};
  for (char** e = environ; *e != nullptr; ++e) strings.push_back(*e);
  std::vector<char*> env;
  for (std::string& s : strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct LiveProcess {
  pid_t pid = -1;
  int keys = -1;
  LiveProcess(const fs::path& folder, const fs::path& capture, const std::vector<std::string>& args) {
    int in[2];
    if (pipe(in) != 0) return;
    std::vector<std::string> all = {BRLIVE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("beep.song");
    pid = spawnInFolder(all, folder, capture, in[0], in[1]);
    close(in[0]);
    keys = in[1];
  }
  void send(const char* text) {
    if (write(keys, text, std::strlen(text)) < 0) std::perror("write");
  }
  ~LiveProcess() {
    if (pid <= 0) return;
    send("q");
    close(keys);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

#ifdef BRINTRO_X11_PATH
// The live link of an intro: songtool --watch compiles each save into beep.bin, which the
// Linux intro (in a virtual display) plays and swaps in when it changes.
struct IntroProcess {
  pid_t pid = -1;
  pid_t watcher = -1;
  IntroProcess(const fs::path& folder, const fs::path& capture, const std::vector<std::string>&) {
    watcher = spawnInFolder({SONGTOOL_PATH, "--watch", "beep.song", "--bin", "beep.bin"}, folder, capture, -1, -1);
    // Only for a watcher that never writes.
    for (int tries = 0; tries < 2000 && !fs::exists(folder / "beep.bin"); ++tries) std::this_thread::sleep_for(5ms);
    pid = spawnInFolder({"xvfb-run", "-a", "-s", "-screen 0 800x600x24", BRINTRO_X11_PATH, "--song", "beep.bin"},
                        folder, capture, -1, -1);
  }
  void send(const char*) {}
  ~IntroProcess() {
    for (pid_t group : {pid, watcher}) {
      if (group <= 0) continue;
      kill(-group, SIGTERM);
      int status = 0;
      waitpid(group, &status, 0);
    }
  }
};
#endif

struct Figures {
  std::vector<double> ms;
  void report(benchmark::State& state, double leadMs) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    // What the output's lead leaves: the path from the save to the block rendered.
    if (leadMs > 0) state.counters["median_less_lead_ms"] = ms[ms.size() / 2] - leadMs;
    state.counters["slowest_ms"] = ms.back();
    state.counters["fastest_ms"] = ms.front();
  }
};

// Runs brlive (or the intro's live link: Process) on the song in a scratch folder;
// `change` makes the sound start (a save or a key) and returns its time, `undo` makes it
// stop again.
template <typename Process = LiveProcess, typename Change, typename Undo>
void measure(benchmark::State& state, const std::string& song, const std::vector<std::string>& args,
             Change change, Undo undo, double leadMs = 0) {
  const fs::path folder = fs::temp_directory_path() / ("brlive-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  writeWhole(folder / "beep.song", song);
  const fs::path capture = folder / "capture.wav";
  Figures figures;
  for (auto _ : state) {
    CaptureClock clock(capture);
    Process live(folder, capture, args);
    if (live.pid <= 0) {
      state.SkipWithError("the program did not start");
      break;
    }
    for (int i = 0; i < MEASUREMENTS; ++i) {
      const size_t silentUpTo = waitForSilence(capture);
      // The saves and keys fall at every phase of the output's 10 ms steps and the ticks.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + (i * 37) % 60));
      const Clock::time_point made = change(live, folder);
      size_t heard = std::string::npos;
      for (int tries = 0; tries < 300 && heard == std::string::npos; ++tries) {
        std::this_thread::sleep_for(5ms);
        heard = firstSound(readAll(capture), silentUpTo);
      }
      if (heard == std::string::npos) {
        state.SkipWithError("no sound came");
        break;
      }
      // The file may show the sound before the sampler noted its growth.
      Clock::time_point arrived = clock.arrival(heard);
      for (int tries = 0; tries < 1000 && arrived == Clock::time_point::max(); ++tries) {
        std::this_thread::sleep_for(1ms);
        arrived = clock.arrival(heard);
      }
      figures.ms.push_back(std::chrono::duration<double, std::milli>(arrived - made).count());
      undo(live, folder);
    }
  }
  figures.report(state, leadMs);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void BM_LiveSaveToSound(benchmark::State& state) {
  measure(state, beepSong(0, 1), {},
          [](LiveProcess&, const fs::path& folder) {
            writeWhole(folder / "beep.song", beepSong(50, 1));
            return Clock::now();
          },
          [](LiveProcess&, const fs::path& folder) { writeWhole(folder / "beep.song", beepSong(0, 1)); });
}
BENCHMARK(BM_LiveSaveToSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef BRINTRO_X11_PATH
// The same save through songtool --watch, the compiled file and the Linux intro's swap.
void BM_IntroSaveToSound(benchmark::State& state) {
  measure<IntroProcess>(state, beepSong(0, 1), {},
          [](IntroProcess&, const fs::path& folder) {
            writeWhole(folder / "beep.song", beepSong(50, 1));
            return Clock::now();
          },
          [](IntroProcess&, const fs::path& folder) { writeWhole(folder / "beep.song", beepSong(0, 1)); },
          DEFAULT_LEAD_MILLISECONDS);
}
BENCHMARK(BM_IntroSaveToSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_LiveSeekToSound(benchmark::State& state) {
  // Silent bars 1-8, sound from bar 9: PgDn from the start is heard, Home silences again.
  measure(state, beepSong(50, 9), {},
          [](LiveProcess& live, const fs::path&) {
            live.send("\x1b[6~");
            return Clock::now();
          },
          [](LiveProcess& live, const fs::path&) { live.send("\x1b[H"); });
}
BENCHMARK(BM_LiveSeekToSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bench
