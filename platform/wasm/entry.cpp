// The module's entry functions, called from web/brplayer.js. One module instance holds
// at most one song player: the page makes a fresh instance for every play and every
// render, so a new song, a new seed or the end of a render never needs a teardown.
#include <cstdint>

#include "app/song_player.h"
#include "include/brplayer.h"
#include "app/wav_writer.h"
#include "platform/platform.h"
#include "platform/wasm/open_player.h"
#include "platform/wasm/wasm_platform.h"
#include "player/block_mix.h"
#include "player/player.h"
#include "player/song_check.h"
#include "player/song_swap.h"
#include "synth/instrument.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

constexpr uint32_t FLOAT_MODE = 33;  // as the player sets it: flush-to-zero, nearest
constexpr char WAV_FILE[] = "render.wav";

Player* player = nullptr;
// The playing song's bytes, which a swap compares the new version with.
uint8_t* liveSong = nullptr;
uint32_t liveSongSize = 0;

}  // namespace

BR_EXPORT(brAllocate) void* brAllocate(uint32_t bytes) { return platformHeapAlloc(bytes); }
BR_EXPORT(brRelease) void brRelease(void* block) { platformHeapFree(block); }

// Null when the song can be loaded, else the one-line reason.
BR_EXPORT(brSongProblem) const char* brSongProblem(const uint8_t* song, uint32_t size) {
  const char* problem = nullptr;
  return checkSong(song, size, &problem) ? nullptr : problem;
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
  setFloatMode(FLOAT_MODE);
  if (seeded) platformUseDeterministicCounter(seed);
  bool loadedWhole = false;
  player = createSongPlayer(song, size, &loadedWhole);
  if (!player || !loadedWhole) return false;
  liveSong = static_cast<uint8_t*>(platformHeapAlloc(size));
  if (liveSong) {
    for (uint32_t i = 0; i < size; ++i) liveSong[i] = song[i];
    liveSongSize = size;
  }
  startPlayback(*player, 0.0f);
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

namespace {

constexpr uint32_t EVERY_INSTRUMENT = 0xFFFFFFFFu;

uint32_t audible = EVERY_INSTRUMENT;
float instrumentPeaks[MAX_INSTRUMENTS];

// Each slot's peak over both channels of the block just rendered.
void measureInstruments(const Player& song) {
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    float peak = 0.0f;
    if (song.instruments[slot] != nullptr && !song.outputs[slot].zeroed) {
      for (uint32_t channel = 0; channel < 2; ++channel) {
        const float* samples = song.instrumentOutput[slot][channel];
        for (uint32_t i = 0; i < BLOCK_FRAMES; ++i) {
          const float magnitude = samples[i] < 0.0f ? -samples[i] : samples[i];
          if (magnitude > peak) peak = magnitude;
        }
      }
    }
    instrumentPeaks[slot] = peak;
  }
}

// The block's mix again with the audible instruments only, in slot order as the player
// adds them, so a soloed instrument sounds exactly as its share of the whole mix.
void remixAudible(Player& song) {
  StereoBuffer outputs[MAX_INSTRUMENTS];
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    if (song.instruments[slot] == nullptr || !(audible & (1u << slot))) continue;
    outputs[count++] = song.outputs[slot].buffer;
  }
  mixBlock(outputs, count, INSTRUMENT_MIX_PARAMETER, {song.mix[0], song.mix[1]},
           song.masterVolume * PCM_GAIN_FACTOR, song.pcmBlock, BLOCK_FRAMES);
}

}  // namespace

// The next block as brRenderBlock gives it, with only the audible instruments in the
// mix; brInstrumentPeaks then holds each instrument's level in it.
BR_EXPORT(brRenderLiveBlock) const int16_t* brRenderLiveBlock() {
  const int16_t* block = brRenderBlock();
  if (!block) return nullptr;
  measureInstruments(*player);
  if (audible != EVERY_INSTRUMENT) remixAudible(*player);
  Instrument* gone[MAX_INSTRUMENTS];
  const uint32_t count = takeSilentTails(*player, gone);
  for (uint32_t i = 0; i < count; ++i) destroyInstrument(gone[i]);
  return block;
}

// Bit k set: instrument k is heard.
BR_EXPORT(brSetAudible) void brSetAudible(uint32_t mask) { audible = mask; }

BR_EXPORT(brInstrumentPeaks) const float* brInstrumentPeaks() { return instrumentPeaks; }

BR_EXPORT(brInstrumentCount) uint32_t brInstrumentCount() {
  return player ? player->instrumentCount : 0;
}

BR_EXPORT(brSongTempo) uint32_t brSongTempo() { return player ? player->tempo : 0; }

BR_EXPORT(brPlayTime) float brPlayTime() { return player ? player->playTime : 0.0f; }

// Goes to the time: the sounding notes are released (their tails ring on) and the
// song's events play from there.
BR_EXPORT(brSeek) void brSeek(float seconds) {
  if (!player) return;
  stopPlayback(*player);
  startPlayback(*player, seconds);
}

// Puts the song in place of the playing one from the next block on, at the same bar and
// beat (in the new song's tempo): instruments whose patch and notes are unchanged keep
// their voices and tails, the others release theirs and ring out. False, with the old
// song still playing, when the song does not pass the checks or does not fit the heap.
BR_EXPORT(brSwapSong) bool brSwapSong(const uint8_t* song, uint32_t size) {
  if (!player || !song || !liveSong || brSongProblem(song, size)) return false;
  uint8_t* copy = static_cast<uint8_t*>(platformHeapAlloc(size));
  Player* fresh = copy ? createSongHolder(song, size) : nullptr;
  if (!fresh) {
    platformHeapFree(copy);
    return false;
  }
  for (uint32_t i = 0; i < size; ++i) copy[i] = song[i];
  bool keep[MAX_INSTRUMENTS];
  compareSongInstruments(liveSong, liveSongSize, song, size, keep);
  swapSong(*player, *fresh, keep, true);
  destroySongHolder(fresh);
  platformHeapFree(liveSong);
  liveSong = copy;
  liveSongSize = size;
  return true;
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

// The open player, for the notes of the page's audition (audition.cpp).
Player* openPlayer() { return player; }
