// Test-only Windows program whose player is seeded with SEED (the same as brrender --seed
// SEED on Linux). Its song is the embedded one (seeded_lumentide.cpp) or, in the build
// brplayer_moving_render.exe, a second-version song of its own (seeded_moving_song.cpp).
// Without arguments it runs the export flow without asking, writing
// seeded.wav in the current folder; comparing
// that file with brrender's shows whether both builds compute the same samples. With the
// argument "listen" it runs the listen flow instead for LISTEN_MILLISECONDS, through
// DirectSound, so that what the sound device received can be compared with the same
// file. Exit code 0 when written or played.
#include "app/exit_table.h"
#include "app/static_initializers.h"
#include "app/song_player.h"
#include "app/wav_writer.h"
#include "audio/audio_output.h"
#include "platform/platform.h"
#include "platform/win32/windows_api.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "tests/windows/seeded_song.h"

namespace {

constexpr uint64_t SEED = 20230;
constexpr char OUTPUT_NAME[] = "seeded.wav";
constexpr char LISTEN_ARGUMENT[] = "listen";
constexpr DWORD LISTEN_MILLISECONDS = 8000;
constexpr uint32_t EXIT_DONE = 0;
constexpr uint32_t EXIT_FAILED = 1;

// True when the command line's last word is the argument.
bool endsWithArgument(const char* line, const char* argument) {
  const char* end = line;
  while (*end != '\0') ++end;
  while (end > line && (end[-1] == ' ' || end[-1] == '"')) --end;
  const char* start = end;
  while (start > line && start[-1] != ' ' && start[-1] != '"' && start[-1] != '\\') --start;
  const char* a = argument;
  for (const char* c = start; c < end; ++c, ++a)
    if (*a == '\0' || *c != *a) return false;
  return *a == '\0';
}

[[noreturn]] void exportSong(Player& player) {
  int16_t* samples = nullptr;
  uint32_t count = renderSong(player, songLength(player), &samples, nullptr,
                              platformProcessorCount());
  if (!samples) platformExitProcess(EXIT_FAILED);
  FileHandle file = createWavFile(OUTPUT_NAME);
  bool written = file != INVALID_FILE && writeWavSamples(file, samples, count);
  bool closed = closeWavFile(file);
  platformExitProcess(written && closed ? EXIT_DONE : EXIT_FAILED);
}

[[noreturn]] void listenToSong(Player& player) {
  if (!openOutput(OUTPUT_SAMPLE_RATE)) platformExitProcess(EXIT_FAILED);
  addPlayer(&player);
  startOutputPlayback(&player, 0.0f);
  Sleep(LISTEN_MILLISECONDS);
  stopOutputPlayback(&player);
  removePlayer(&player);
  closeOutput();
  runExitFunctions();
  platformExitProcess(EXIT_DONE);
}

}  // namespace

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void seededRenderStart() {
  setFloatMode(PLAYER_FLOAT_MODE);
  runStaticInitializers();
  Player* player = createSeededSongPlayer(SEED);
  if (!player) platformExitProcess(EXIT_FAILED);
  if (endsWithArgument(GetCommandLineA(), LISTEN_ARGUMENT)) listenToSong(*player);
  exportSong(*player);
}
