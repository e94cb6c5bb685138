// The module's entry functions, called from web/brplayer.js. One module instance holds
// at most one song player: the page makes a fresh instance for every play and every
// render, so a new song, a new seed or the end of a render never needs a teardown.
#include <cstdint>

#include "app/song_player.h"
#include "player/versioned_song.h"
#include "include/brplayer.h"
#include "app/wav_writer.h"
#include "platform/platform.h"
#include "web/module/open_player.h"
#include "platform/wasm/wasm_platform.h"
#include "player/player.h"
#include "player/song_check.h"
#include "player/song_clock.h"
#include "player/song_position.h"
#include "player/instrument_level.h"
#include "player/live_song.h"
#include "synth/instrument.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

constexpr char WAV_FILE[] = "render.wav";

// The song the module plays, and how its players are made (the seed of brOpenSong).
LiveSong live = {};
Player*& player = live.player;
struct Seeding {
  bool seeded;
  uint64_t seed;
};
Seeding seeding = {};

// Every player of the song as brrender makes it: an exact seek draws the very numbers
// of the start.
Player* makeSeededPlayer(void* context, const uint8_t* song, uint32_t size) {
  const Seeding& how = *static_cast<const Seeding*>(context);
  bool loadedWhole = false;
  Player* made = createSongPlayer(song, size, how.seeded ? seededSource(how.seed) : MACHINE_COUNTER,
                                  &loadedWhole, loadVersionedSong);
  if (made != nullptr && !loadedWhole) {
    destroyPlayer(*made);
    platformHeapFree(made);
    return nullptr;
  }
  return made;
}

}  // namespace

BR_EXPORT(brAllocate) void* brAllocate(uint32_t bytes) { return platformHeapAlloc(bytes); }
BR_EXPORT(brRelease) void brRelease(void* block) { platformHeapFree(block); }

// Null when the song can be loaded, else the one-line reason.
BR_EXPORT(brSongProblem) const char* brSongProblem(const uint8_t* song, uint32_t size) {
  const char* problem = nullptr;
  return checkVersionedSong(song, size, &problem) ? nullptr : problem;
}

// Builds the player for the song (null: the embedded one) and starts it at time 0.
// With seeded set, every random detail follows from seed, exactly as brrender --seed
// draws them. False when the song does not pass the checks or does not fit the heap.
BR_EXPORT(brOpenSong) bool brOpenSong(const uint8_t* song, uint32_t size, bool seeded,
                                      uint64_t seed) {
  if (player) return false;
  if (!song) {
    song = LUMENTIDE_SONG;
    size = LUMENTIDE_SONG_SIZE;
  } else if (brSongProblem(song, size)) {
    return false;
  }
  setFloatMode(PLAYER_FLOAT_MODE);
  seeding = {seeded, seed};
  if (!openLiveSong(live, song, size, makeSeededPlayer, &seeding)) return false;
  live.levelScale = fullScaleOf(*player);
  return true;
}

BR_EXPORT(brSongLength) float brSongLength() { return player ? songLength(*player) : 0.0f; }

// Whether the whole song fits one render buffer (its length being finite).
BR_EXPORT(brSongFits) bool brSongFits() {
  return player && songBlockCount(*player, songLength(*player)) != 0;
}

// The next 512 interleaved stereo frames; null before a song is open.
BR_EXPORT(brRenderBlock) const int16_t* brRenderBlock() {
  const int16_t* block = nullptr;
  if (player) renderBlock(*player, &block);
  return block;
}

// ---------------------------------------------------------------------------------------
// The editor page's live controls: the song swapped while it plays, seeking, which
// instruments are heard, and each instrument's level. They act on the open player.

// The next block as brRenderBlock gives it, with only the audible instruments heard;
// brInstrumentPeaks then holds each instrument's level in it.
BR_EXPORT(brRenderLiveBlock) const int16_t* brRenderLiveBlock() {
  if (!player) return nullptr;
  const int16_t* block = renderLiveBlock(live);
  Instrument* gone[MAX_INSTRUMENTS];
  const uint32_t count = takeFinishedTails(live, gone);
  for (uint32_t i = 0; i < count; ++i) destroyInstrument(gone[i]);
  return block;
}

// Bit k set: instrument k is heard.
BR_EXPORT(brSetAudible) void brSetAudible(uint32_t mask) {
  if (player) setHeardSlots(live, mask);
}

// Each slot's peak in the last live block, in 16-bit full scale.
BR_EXPORT(brInstrumentPeaks) const float* brInstrumentPeaks() { return live.levels; }

BR_EXPORT(brInstrumentCount) uint32_t brInstrumentCount() {
  return player ? player->instrumentCount : 0;
}

BR_EXPORT(brSongTempo) uint32_t brSongTempo() { return player ? player->tempo : 0; }

BR_EXPORT(brPlayTime) float brPlayTime() { return player ? player->playTime : 0.0f; }

// Goes to the time: the sounding notes are released (their tails ring on) and the
// song's events play from there.
BR_EXPORT(brSeek) void brSeek(float seconds) {
  if (player) seekLiveSong(live, seconds);
}

// Goes to the time as a render from the start reaches it (every tail and random detail
// of the full render): the song is rendered silently up to the block that holds it.
// False, the song playing on where it was, when the heap is short.
BR_EXPORT(brSeekExactly) bool brSeekExactly(float seconds) {
  return player && seekLiveSongExactly(live, seconds);
}

// Puts the song in place of the playing one from the next block on, at the same bar and
// beat (in the new song's tempo): instruments whose patch and notes are unchanged keep
// their voices and tails, the others release theirs and ring out. False, with the old
// song still playing, when the song does not pass the checks or does not fit the heap.
BR_EXPORT(brSwapSong) bool brSwapSong(const uint8_t* song, uint32_t size) {
  if (!player || !song || brSongProblem(song, size)) return false;
  return swapLiveSong(live, song, size);
}

// Renders the whole song from its start into a WAV file, as the export does; null on
// success (brWavData and brWavSize then give the file), else the one-line reason.
BR_EXPORT(brRenderWav) const char* brRenderWav() {
  if (!player) return "no song is open";
  float length = songLength(*player);
  if (!brSongFits()) return "the song is too long to render";
  int16_t* samples = nullptr;
  uint32_t count = renderSong(*player, length, &samples, platformShowProgress);
  if (!samples) return "out of memory for the rendered song";
  platformDeleteFile(WAV_FILE);
  bool headerWritten = false;
  FileHandle file = createWavFile(WAV_FILE, &headerWritten);
  bool written = headerWritten && writeWavSamples(file, samples, count);
  bool closed = closeWavFile(file);
  platformHeapFree(samples);
  if (!written || !closed) {
    platformDeleteFile(WAV_FILE);
    return "out of memory for the WAV file";
  }
  return nullptr;
}

BR_EXPORT(brWavData) const uint8_t* brWavData() {
  uint32_t size = 0;
  return platformMemoryFileData(WAV_FILE, &size);
}

BR_EXPORT(brWavSize) uint32_t brWavSize() {
  uint32_t size = 0;
  return platformMemoryFileData(WAV_FILE, &size) ? size : 0;
}

// The library's sync for the page (include/brplayer.h), on a player of its own opened
// with the same song and seed as brOpenSong's, so its details are those heard. Each
// returns the library's status; the page reads results from the module's memory.

BR_EXPORT(brSyncOpen) int32_t brSyncOpen(const uint8_t* song, uint32_t size, bool seeded,
                                         uint64_t seed, br_player* handle) {
  return br_open(song, size, seeded ? BR_SEEDED : 0, seed, handle);
}
BR_EXPORT(brSyncClose) int32_t brSyncClose(br_player handle) { return br_close(handle); }
BR_EXPORT(brSyncMessage) const char* brSyncMessage(br_player handle) { return br_message(handle); }
BR_EXPORT(brSyncSetNames) int32_t brSyncSetNames(br_player handle, const char* names,
                                                 uint32_t size) {
  return br_set_names(handle, names, size);
}
BR_EXPORT(brSyncInfo) int32_t brSyncInfo(br_player handle, br_song_info* info) {
  return br_song_info_of(handle, info);
}
BR_EXPORT(brSyncName) int32_t brSyncName(br_player handle, uint32_t slot, const char** name) {
  return br_instrument_name(handle, slot, name);
}
BR_EXPORT(brSyncAt) int32_t brSyncAt(br_player handle, uint32_t slot, uint64_t frame,
                                     br_sync* sync) {
  return br_sync_at(handle, slot, frame, sync);
}
BR_EXPORT(brSyncPrepareLevels) int32_t brSyncPrepareLevels(br_player handle) {
  return br_prepare_levels(handle, nullptr, nullptr);
}
BR_EXPORT(brSyncTable) int32_t brSyncTable(br_player handle, br_sync* table, uint32_t capacity,
                                           uint32_t* rows) {
  return br_sync_table(handle, table, capacity, rows);
}
BR_EXPORT(brSyncEvents) int32_t brSyncEvents(br_player handle, br_event* events,
                                             uint32_t capacity, uint32_t* count) {
  return br_events(handle, events, capacity, count);
}
BR_EXPORT(brSyncBarBeatTick) int32_t brSyncBarBeatTick(br_player handle, uint64_t frame,
                                                       br_bar_beat_tick* at) {
  return br_frame_to_bar_beat_tick(handle, frame, at);
}
BR_EXPORT(brSyncFromClock) int32_t brSyncFromClock(br_player handle, double seconds,
                                                   double latency, uint64_t* frame) {
  return br_position_from_clock(handle, seconds, latency, frame);
}

// ---------------------------------------------------------------------------------------
// The song clock (player/song_clock.h) for the page and its worklet: they show and seek
// by the player's own blocks and ticks instead of timing bars themselves.

namespace {

// The page's position never reaches past this many blocks (about 54 hours).
constexpr uint32_t MAX_CLOCK_BLOCKS = 1u << 24;

}  // namespace

// The block that holds the time, and its start.
BR_EXPORT(brBlockHolding) uint32_t brBlockHolding(double seconds) {
  return blockHolding(seconds, OUTPUT_SAMPLE_RATE, MAX_CLOCK_BLOCKS);
}
BR_EXPORT(brBlockStartHolding) float brBlockStartHolding(double seconds) {
  float start = 0.0f;
  blockHolding(seconds, OUTPUT_SAMPLE_RATE, MAX_CLOCK_BLOCKS, &start);
  return start;
}
// Where a seek to the time goes: the start of the block that holds it, so that blocks
// start where they start from the song's beginning; a moving song, whose notes start on
// their frames, goes to the time itself, so that a bar sought or looped starts on its
// first frame.
BR_EXPORT(brSeekTime) float brSeekTime(double seconds) {
  if (player != nullptr && player->moving != nullptr) return static_cast<float>(seconds);
  return brBlockStartHolding(seconds);
}
BR_EXPORT(brNextBlockStart) float brNextBlockStart(float start) {
  return nextBlockStart(start, OUTPUT_SAMPLE_RATE);
}
// Where a time stands in beats in the open song, and a beat's time: through its tempo map
// (a moving song) or its one tempo, as a swap keeps the beat it plays on. 0 before a song
// is open.
BR_EXPORT(brBeatsAt) double brBeatsAt(float seconds) {
  return player ? beatsAt(*player, seconds) : 0.0;
}
BR_EXPORT(brTimeOfBeats) float brTimeOfBeats(double beats) {
  return player ? timeOfBeats(*player, beats) : 0.0f;
}
// The open song's bars, beats and ticks, through its tempo map and metres (a moving song)
// or its one tempo: the page shows its position through these, never by its own sums.
// The start of a bar (from 1; bar count + 1 is the song's end); 0 before a song is open.
BR_EXPORT(brBarTime) float brBarTime(uint32_t bar) {
  return player ? barStartTime(*player, bar == 0 ? 1 : bar) : 0.0f;
}
// The bars a song of the length spans (at least one).
BR_EXPORT(brBarsUpTo) uint32_t brBarsUpTo(float seconds) {
  return player ? songBarsUpTo(*player, seconds) : 1;
}
// The bar, beat and tick heard at the time (the events of the block that holds it have
// started, or a moving song's notes on their frames), into at; false before a song is
// open, for the tempo 0 or a time beyond the clock's ticks.
BR_EXPORT(brBarBeatTickAt) bool brBarBeatTickAt(double seconds, BarBeatTick* at) {
  if (player == nullptr) return false;
  if (player->moving != nullptr) {
    *at = positionHeard(*player, seconds, MAX_CLOCK_BLOCKS);
    return true;
  }
  if (player->tempo == 0) return false;
  const uint64_t tick = tickHeardAt(player->tempo, seconds, OUTPUT_SAMPLE_RATE, MAX_CLOCK_BLOCKS);
  if (tick >= CLOCK_TICKS) return false;
  *at = barBeatTickOf(tick);
  return true;
}

// The open player, for the notes of the page's audition (audition.cpp).
Player* openPlayer() { return player; }
