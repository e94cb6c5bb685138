#include "app/program_entry.h"

#include "app/exit_table.h"
#include "app/settings.h"
#include "app/song_player.h"
#include "app/static_initializers.h"
#include "app/wav_writer.h"
#include "audio/audio_output.h"
#include "platform/platform.h"
#include "player/player.h"
#include "runtime/bytes.h"
#include "runtime/float_mode.h"

namespace {

constexpr uint32_t EXIT_CODE = 0;
// A render or a file that could not be made whole: the user must not take it as done.
constexpr uint32_t EXIT_FAILED = 1;

constexpr char QUESTION_TEXT[] = "Please select YES to write wav file, NO to listen the song";
constexpr char QUESTION_CAPTION[] = "Orvia 2023";
constexpr char LISTEN_TEXT_HEAD[] = "Playing: Lumentide by dorvan/kpq\n\nVisit ";
constexpr char LISTEN_CAPTION[] = "Brellin4";
constexpr char WAV_FILE_NAME[] = "lumentide.wav";
constexpr char ERROR_CAPTION[] = "brplayer";
constexpr char NO_MEMORY_TEXT[] = "not enough memory for the song; nothing was written";
constexpr char WRITE_FAILED_TEXT[] =
    "cannot write lumentide.wav (is the disk full?); no file was left behind";
// The export is written under this name beside the file and renamed only once whole.
constexpr char TEMPORARY_NAME[] = ".lumentide.wav.tmp";
constexpr char FOLDER_TEXT[] =
    "cannot create .lumentide.wav.tmp here (the folder takes no file, or another export "
    "is writing it); nothing was written";

[[noreturn]] void failWith(const char* text) {
  platformErrorBox(text, ERROR_CAPTION);
  platformExitProcess(EXIT_FAILED);
}

void exportSong(Player& player) {
  // The file would not be replaced anyway.
  if (platformKeepExistingFile(WAV_FILE_NAME)) return;
  // Claimed before the render, so that a folder that takes no file, or another running
  // export, is told at once rather than after the whole song.
  FileHandle file = platformClaimTemporaryFile(TEMPORARY_NAME);
  if (file == INVALID_FILE) failWith(FOLDER_TEXT);
  float length = songLength(player);
  int16_t* samples = nullptr;  // never freed: the process end reclaims it
  uint32_t count = renderSong(player, length, &samples, platformShowProgress,
                              platformProcessorCount());
  bool written = samples != nullptr && writeWavHeader(file) && writeWavSamples(file, samples, count);
  bool closed = closeWavFile(file);
  // A truncated WAV would pass for the song: a full disk or a file-size limit leaves no
  // file instead.
  if (!written || !closed) {
    platformDeleteFile(TEMPORARY_NAME);
    failWith(samples == nullptr ? NO_MEMORY_TEXT : WRITE_FAILED_TEXT);
  }
  // The folder took the temporary, so a rename that fails finds the name taken: an
  // existing lumentide.wav is never replaced, but left be.
  if (!platformMoveNewFile(TEMPORARY_NAME, WAV_FILE_NAME)) platformDeleteFile(TEMPORARY_NAME);
  platformRemoveOnInterrupt(nullptr);
}

float playedSeconds(void* player) { return outputPlayedSeconds(*static_cast<const Player*>(player)); }

void listenToSong(Player& player) {
  char text[sizeof LISTEN_TEXT_HEAD - 1 + sizeof PROJECT_WEB_ADDRESS];
  copyBytes(text, LISTEN_TEXT_HEAD, sizeof LISTEN_TEXT_HEAD - 1);
  copyBytes(text + sizeof LISTEN_TEXT_HEAD - 1, PROJECT_WEB_ADDRESS, sizeof PROJECT_WEB_ADDRESS);

  ListenState state;
  state.songSeconds = songLength(player);
  // Without a device the flow goes on silently; a terminal is told so.
  state.soundPlays = openOutput(OUTPUT_SAMPLE_RATE);
  state.playedSeconds = playedSeconds;
  state.context = &player;
  addPlayer(&player);
  startOutputPlayback(&player, 0.0f);
  platformListenBox(text, LISTEN_CAPTION, state);
  stopOutputPlayback(&player);
  removePlayer(&player);
  closeOutput();
  runExitFunctions();
}

}  // namespace

void programEntry() {
  setFloatMode(PLAYER_FLOAT_MODE);
  runStaticInitializers();
  Player* player = createEmbeddedSongPlayer(MACHINE_COUNTER);
  if (!player) failWith(NO_MEMORY_TEXT);

  switch (platformQuestionBox(QUESTION_TEXT, QUESTION_CAPTION)) {
    case BOX_YES:
      exportSong(*player);
      break;
    case BOX_NO:
      listenToSong(*player);
      break;
    default:
      break;
  }
  platformExitProcess(EXIT_CODE);
}
