// Test-only Windows program: the export flow of the player with the performance counter
// replaced by the sequence SEED, SEED + 1, ... (the same as brrender --seed SEED on
// Linux), writing seeded.wav in the current folder without asking. Comparing the two
// files shows whether both builds compute the same samples. Exit code 0 when written.
//
// Defining platformPerformanceCounter here keeps the platform library's own counter
// out of this program's link; the shipped program is not affected.
#include "app/exit_table.h"
#include "app/static_initializers.h"
#include "app/song_player.h"
#include "app/wav_writer.h"
#include "platform/platform.h"
#include "player/player.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"

namespace {

constexpr uint64_t SEED = 20230;
constexpr uint32_t ENTRY_FLOAT_MODE = 33;  // as the player's entry sets it
constexpr char OUTPUT_NAME[] = "seeded.wav";
constexpr uint32_t EXIT_WRITTEN = 0;
constexpr uint32_t EXIT_FAILED = 1;

uint64_t nextCount = SEED;

}  // namespace

uint64_t platformPerformanceCounter() { return nextCount++; }

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void seededRenderStart() {
  setFloatMode(ENTRY_FLOAT_MODE);
  runStaticInitializers();
  Player* player = createSongPlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  if (!player) platformExitProcess(EXIT_FAILED);
  int16_t* samples = nullptr;
  uint32_t count = renderSong(*player, songLength(*player), &samples);
  if (!samples) platformExitProcess(EXIT_FAILED);
  FileHandle file = createWavFile(OUTPUT_NAME);
  bool written = file != INVALID_FILE && writeWavSamples(file, samples, count);
  bool closed = closeWavFile(file);
  platformExitProcess(written && closed ? EXIT_WRITTEN : EXIT_FAILED);
}
