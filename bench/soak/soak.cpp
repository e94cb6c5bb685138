// soak: plays the embedded song through the listen flow for a given time while
// stress-ng loads every core, and reports what a listener would suffer.
//   underruns     - stretches the sound buffer played before the writer had filled them
//                   (the play position passed a block that had not reached the buffer);
//   corruption    - until the first underrun the played bytes must equal a seeded render;
//   headroom      - the least sound the writer kept ahead of the play position;
//   slowest block - the longest renderBlock of a probe that renders the same song under
//                   the same load in a process of its own (a thread of this one would
//                   draw from the seeded counter and change the played song);
//   writer CPU    - the writer thread's processor time over the wall time, and how often
//                   it woke (its waits that blocked, a second);
//   process CPU   - all threads of the listening process (writer, mixer, main).
// The sound goes into the sound buffer's sink, which plays it at the real-time rate
// without a sound card.
// Usage: soak [SECONDS] [--no-stress]   (default 600 seconds)
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_table.h"
#include "bench/task_times.h"
#include "app/static_initializers.h"
#include "app/song_player.h"
#include "audio/audio_output.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "song/lumentide.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t SEED = 2026;
constexpr uint32_t BUFFER_BYTES = OUTPUT_SAMPLE_RATE * 4;
constexpr uint32_t LEAD_BYTES = BUFFER_BYTES / 2;  // silence before the first block
constexpr uint32_t BLOCK_BYTES = BLOCK_FRAMES * 4;
constexpr double DEFAULT_SECONDS = 600.0;

// What the sink sees, on the sound buffer's mixer thread.
struct Listener {
  const Player* player = nullptr;  // the one being played
  const std::vector<uint8_t>* expected = nullptr;
  uint64_t played = 0;
  uint64_t underruns = 0;
  bool inUnderrun = false;
  bool diverged = false;   // the played bytes left the seeded render
  uint64_t divergedAt = 0;
  uint64_t firstUnderrunAt = UINT64_MAX;
  int64_t leastHeadroom = INT64_MAX;
};
Listener listener;

// Bytes the writer has handed to the buffer: the lead, then one block per render. The
// play time moves when a block is rendered, just before it is written, so the last
// block is not counted. Read while the writer renders: a relaxed load of an aligned
// float, enough for a measurement.
uint64_t writtenBytes() {
  float seconds = std::atomic_ref<float>(const_cast<float&>(listener.player->playTime))
                      .load(std::memory_order_relaxed);
  uint64_t blocks = static_cast<uint64_t>(std::llround(seconds * OUTPUT_SAMPLE_RATE)) / BLOCK_FRAMES;
  return LEAD_BYTES + (blocks > 0 ? blocks - 1 : 0) * BLOCK_BYTES;
}

void sink(void*, const void* bytes, uint32_t count) {
  Listener& l = listener;
  const uint64_t end = l.played + count;
  const int64_t headroom = static_cast<int64_t>(writtenBytes()) - static_cast<int64_t>(end);
  l.leastHeadroom = std::min(l.leastHeadroom, headroom);
  const bool late = headroom < 0;
  if (late && !l.inUnderrun) {
    ++l.underruns;
    if (l.firstUnderrunAt == UINT64_MAX) l.firstUnderrunAt = l.played;
  }
  l.inUnderrun = late;
  if (!l.diverged && l.played < l.firstUnderrunAt) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count && !l.diverged; ++i) {
      uint64_t p = l.played + i;
      uint8_t want = p < LEAD_BYTES ? 0
                     : p - LEAD_BYTES < l.expected->size() ? (*l.expected)[p - LEAD_BYTES]
                                                            : 0;
      if (data[i] != want) {
        l.diverged = true;
        l.divergedAt = p;
      }
    }
  }
  l.played = end;
}

Player* seededPlayer() {
  return createSongPlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, seededSource(SEED));
}

std::vector<uint8_t> seededRender(float seconds) {
  Player* player = seededPlayer();
  int16_t* samples = nullptr;
  uint32_t count = renderSong(*player, seconds, &samples);
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(samples),
                             reinterpret_cast<uint8_t*>(samples) + size_t{count} * 2);
  heapFree(samples);
  return bytes;  // the player stays: the process end reclaims it
}

struct ProbeResult {
  double slowestMs = 0.0;
  uint64_t blocks = 0;
};

// Renders the song block after block for the given time, timing each block, at the pace
// of the sound (one block per block of sound), as the writer does.
ProbeResult probe(double seconds) {
  setFloatMode(PLAYER_FLOAT_MODE);
  Player* player = createSongPlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE, MACHINE_COUNTER);
  const float length = songLength(*player);
  const auto blockTime = std::chrono::duration<double>(double{BLOCK_FRAMES} / OUTPUT_SAMPLE_RATE);
  ProbeResult result;
  startPlayback(*player, 0.0f);
  Clock::time_point begin = Clock::now();
  Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (player->playTime > length) startPlayback(*player, 0.0f);
    const int16_t* block = nullptr;
    Clock::time_point start = Clock::now();
    renderBlock(*player, &block);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.slowestMs = std::max(result.slowestMs, ms);
    ++result.blocks;
    std::this_thread::sleep_until(
        begin + std::chrono::duration_cast<Clock::duration>(blockTime * double(result.blocks)));
  }
  return result;
}

// Runs the probe in a child process; read its result with probeResult.
pid_t startProbe(double seconds, int& readEnd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ProbeResult result = probe(seconds);
    ssize_t ignored = write(fds[1], &result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  readEnd = fds[0];
  return pid;
}

ProbeResult probeResult(pid_t pid, int readEnd) {
  ProbeResult result;
  if (read(readEnd, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = {};
  close(readEnd);
  waitpid(pid, nullptr, 0);
  return result;
}

pid_t startStress(double seconds) {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::string workers = std::to_string(cores);
  std::string timeout = std::to_string(static_cast<long>(seconds) + 5) + "s";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("stress-ng", "stress-ng", "--cpu", workers.c_str(), "--timeout", timeout.c_str(),
           "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::printf("load: stress-ng --cpu %ld (one worker per core)\n", cores);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = DEFAULT_SECONDS;
  bool stress = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-stress") == 0) stress = false;
    else seconds = std::atof(argv[i]);
  }
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: soak [SECONDS] [--no-stress]\n");
    return 2;
  }

  setFloatMode(PLAYER_FLOAT_MODE);
  runStaticInitializers();
  std::printf("rendering the expected %.0f s with seed %llu\n", seconds,
              static_cast<unsigned long long>(SEED));
  const std::vector<uint8_t> expected = seededRender(static_cast<float>(seconds) + 2.0f);
  Player* player = seededPlayer();  // the same random details as the expected render
  listener.player = player;
  listener.expected = &expected;

  // Both children are started before any thread of this process.
  int probeRead = -1;
  pid_t probePid = startProbe(seconds, probeRead);
  pid_t stressPid = stress ? startStress(seconds) : -1;

  platformUseSoundSink(sink, nullptr);
  if (!openOutput(OUTPUT_SAMPLE_RATE)) {
    std::fprintf(stderr, "soak: the sound buffer did not start\n");
    return 1;
  }
  addPlayer(player);
  const std::vector<task_times::Task> before = task_times::tasksOf("self");
  Clock::time_point start = Clock::now();
  startOutputPlayback(player, 0.0f);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::vector<task_times::Task> after = task_times::tasksOf("self");
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  stopOutputPlayback(player);
  removePlayer(player);
  closeOutput();
  ProbeResult probed = probePid > 0 ? probeResult(probePid, probeRead) : ProbeResult{};
  if (stressPid > 0) {
    kill(stressPid, SIGTERM);
    waitpid(stressPid, nullptr, 0);
  }

  // Besides the main thread, which sleeps, there are the writer and the buffer's mixer.
  // The main thread's share before the listen (the expected render) is left out.
  const long mainTid = getpid();
  double processCpu = 0.0;
  task_times::Task writer;
  for (const task_times::Task& task : after) {
    task_times::Task d = task_times::difference(task, before);
    processCpu += d.cpuSeconds;
    if (d.tid != mainTid && d.name != MIXER_THREAD_NAME && d.cpuSeconds >= writer.cpuSeconds)
      writer = d;
  }

  std::printf("played %.1f s in %.1f s of wall time\n",
              static_cast<double>(listener.played) / BUFFER_BYTES, wall);
  std::printf("underruns: %llu\n", static_cast<unsigned long long>(listener.underruns));
  std::printf("least headroom: %.1f ms ahead of the play position\n",
              static_cast<double>(listener.leastHeadroom) * 1000.0 / BUFFER_BYTES);
  if (listener.diverged)
    std::printf("played bytes left the seeded render at byte %llu\n",
                static_cast<unsigned long long>(listener.divergedAt));
  else
    std::printf("played bytes equal the seeded render%s\n",
                listener.underruns ? " up to the first underrun" : "");
  std::printf("slowest block of the probe: %.3f ms of %.3f ms of sound (%llu blocks)\n",
              probed.slowestMs, 1000.0 * BLOCK_FRAMES / OUTPUT_SAMPLE_RATE,
              static_cast<unsigned long long>(probed.blocks));
  std::printf("writer CPU: %.2f s over %.1f s, %.1f%% of one core, %.1f wake-ups a second\n",
              writer.cpuSeconds, wall, 100.0 * writer.cpuSeconds / wall,
              static_cast<double>(writer.sleeps) / wall);
  std::printf("process CPU: %.2f s over %.1f s, %.2f%% of one core\n", processCpu, wall,
              100.0 * processCpu / wall);
  return listener.underruns == 0 && !listener.diverged ? 0 : 1;
}
