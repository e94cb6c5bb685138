// The listen line of the Linux terminal over a real listen: a two-second song played
// through the sound output into a sink, the box on a pseudo-terminal as a person sees it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "app/exit_table.h"
#include "audio/audio_output.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "support/song_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 44100;
constexpr uint64_t BYTES_PER_SECOND = RATE * 4;

// The bytes the sink was given, in memory the forked listener shares with the test: the
// test reads how much was played when the screen said what it says.
std::atomic<uint64_t>* played = nullptr;
void countingSink(void*, const void*, uint32_t count) { played->fetch_add(count); }
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");

// Waits until the sink was given at least `bytes`; false when the time runs out.
bool waitUntilPlayed(uint64_t bytes, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (played->load() < bytes) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

float playedOf(void* player) { return outputPlayedSeconds(*static_cast<Player*>(player)); }

// The listen flow of the program around a song whose last note ends after 2.25 s (tempo
// 120, a tick an eighth of a second); prints the song's length before the box and the
// bytes played once Enter closed it.
[[noreturn]] void listenToATwoSecondSong() {
  setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
  clearExitTable();
  initAudioOutput();
  platformUseSoundSink(countingSink, nullptr);
  TestTrack track = neutralTrack();
  addNote(track, 0, 18, 60);
  const std::vector<uint8_t> song = buildSong(120, {track});
  static Player player;
  initPlayer(player, MACHINE_COUNTER);
  loadSong(player, song.data(), static_cast<uint32_t>(song.size()), 0.0f);
  ListenState state{songLength(player), openOutput(RATE), playedOf, &player};
  std::printf("song %.3f s\n", state.songSeconds);
  std::fflush(stdout);
  addPlayer(&player);
  startOutputPlayback(&player, 0.0f);
  platformListenBox("Playing: a test song", "Listen", state);
  stopOutputPlayback(&player);
  removePlayer(&player);
  closeOutput();
  std::printf("played %llu bytes\n", static_cast<unsigned long long>(played->load()));
  std::fflush(stdout);
  _exit(0);
}

// Reads the terminal until its text holds `wanted`; false when the time runs out or the
// terminal closes first.
bool readUntil(int terminal, std::string& screen, const std::string& wanted, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (screen.find(wanted) == std::string::npos) {
    pollfd ready{terminal, POLLIN, 0};
    if (Clock::now() > end || poll(&ready, 1, 100) < 0) return false;
    if (!(ready.revents & (POLLIN | POLLHUP))) continue;
    char chunk[256];
    ssize_t n = read(terminal, chunk, sizeof chunk);
    if (n <= 0) return false;
    screen.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

TEST(ListenLineTest, ShowsTimeOfLengthThenTheEndWhileSilencePlaysOnUntilEnter) {
  void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  played = new (shared) std::atomic<uint64_t>(0);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) listenToATwoSecondSong();
  std::string screen;
  EXPECT_TRUE(readUntil(terminal, screen, "0:00 / 0:02  (Enter stops)", std::chrono::seconds(30))) << screen;
  EXPECT_TRUE(readUntil(terminal, screen, "0:01 / 0:02  (Enter stops)", std::chrono::seconds(30))) << screen;
  const std::string ended = "0:02 / 0:02 — the song has ended; Enter closes";
  ASSERT_TRUE(readUntil(terminal, screen, ended, std::chrono::seconds(30))) << screen;
  // Read once the end was shown: at least what was played when it was.
  const uint64_t playedAtEnd = played->load();
  double song = 0.0;
  ASSERT_EQ(std::sscanf(screen.c_str() + screen.find("song "), "song %lf s", &song), 1) << screen;
  EXPECT_GT(song, 2.0);
  EXPECT_LT(song, 3.0);
  // The end is told once the song was played after the half second of lead; without the
  // lead it would come half a second of bytes early.
  EXPECT_GT(static_cast<double>(playedAtEnd) / BYTES_PER_SECOND, 0.5 + song);
  // The silence after it plays on, a second and a half of it, until Enter.
  const uint64_t silenceAfterEnd = BYTES_PER_SECOND * 3 / 2;
  EXPECT_TRUE(waitUntilPlayed(playedAtEnd + silenceAfterEnd, std::chrono::seconds(30)))
      << "after the end " << played->load() - playedAtEnd << " bytes played";
  const uint64_t playedAtEnter = played->load();
  ASSERT_EQ(write(terminal, "\r", 1), 1);
  EXPECT_TRUE(readUntil(terminal, screen, " bytes", std::chrono::seconds(30))) << screen;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(terminal);

  // Enter stops the sound: what the listener counted as played once its output closed
  // is all the sink was ever given, and it holds the silence before Enter.
  unsigned long long bytes = 0;
  ASSERT_EQ(std::sscanf(screen.c_str() + screen.rfind("played "), "played %llu bytes", &bytes), 1) << screen;
  EXPECT_EQ(bytes, played->load());
  EXPECT_GE(bytes, playedAtEnter);
  munmap(shared, sizeof(std::atomic<uint64_t>));
  // The line is redrawn in place: nothing but the end is shown after it.
  EXPECT_EQ(screen.find("(Enter stops)", screen.find(ended)), std::string::npos) << screen;
}

}  // namespace
