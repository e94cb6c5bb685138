// The module's entry functions, called from web/brplayer.js. One module instance holds
// at most one song player: the page makes a fresh instance for every play and every
// render, so a new song, a new seed or the end of a render never needs a teardown.
#include <cstdint>

#include "app/song_player.h"
#include "app/wav_writer.h"
#include "platform/platform.h"
#include "platform/wasm/wasm_platform.h"
#include "player/block_mix.h"
#include "player/player.h"
#include "player/song_check.h"
#include "runtime/float_mode.h"
#include "song/lumentide.h"

#define BR_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

constexpr uint32_t FLOAT_MODE = 33;  // as the player sets it: flush-to-zero, nearest
constexpr char WAV_FILE[] = "render.wav";

Player* player = nullptr;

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

// As the player mixes its instruments (the gain curve's parameter for a gain of 11).
constexpr float LIVE_MIX_PARAMETER = 1.0f;
constexpr uint32_t EVERY_INSTRUMENT = 0xFFFFFFFFu;
constexpr float TICKS_PER_BEAT = 4.0f;

uint32_t audible = EVERY_INSTRUMENT;
float instrumentPeaks[MAX_INSTRUMENTS];

float secondsPerTick(const Player& song) {
  return 60.0f / (TICKS_PER_BEAT * static_cast<float>(song.tempo));
}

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
  mixBlock(outputs, count, LIVE_MIX_PARAMETER, {song.mix[0], song.mix[1]},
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
// beat (in the new song's tempo). False, with the old song still playing, when the song
// does not pass the checks or does not fit the heap.
// For now the new song starts afresh there: the old song's voices end with it.
BR_EXPORT(brSwapSong) bool brSwapSong(const uint8_t* song, uint32_t size) {
  if (!player || !song || brSongProblem(song, size)) return false;
  bool loadedWhole = false;
  Player* next = createSongPlayer(song, size, &loadedWhole);
  if (!next || !loadedWhole) {
    if (next) {
      destroyPlayer(*next);
      platformHeapFree(next);
    }
    return false;
  }
  const float ticks = player->playTime / secondsPerTick(*player);
  const bool wasPlaying = player->playing;
  destroyPlayer(*player);
  platformHeapFree(player);
  player = next;
  startPlayback(*player, ticks * secondsPerTick(*player));
  player->playing = wasPlaying;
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

