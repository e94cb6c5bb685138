#include "player/player.h"

#include "player/instrument_workers.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/instrument.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr float INITIAL_MASTER_VOLUME = 0.1f;
// Parameter of the gain curve for each instrument's add into the mix: a gain of 11.
constexpr float INSTRUMENT_MIX_PARAMETER = 1.0f;
constexpr uint32_t BLOCK_VALUES = BLOCK_FRAMES * 2;
constexpr uint32_t BLOCK_BYTES = BLOCK_VALUES * sizeof(int16_t);
// The whole song goes into one buffer whose byte count is a u32.
constexpr uint64_t MAX_BUFFER_BYTES = 0xFFFFFFFFull;
// Products at or above this many frames need more blocks than one buffer holds, and
// staying below it keeps the rounding inside the int32 range.
constexpr double MAX_FRAMES = 1073741824.0;   // 2^30

StereoBuffer mixBuffer(Player& player) { return {player.mix[0], player.mix[1]}; }

StereoBuffer instrumentBuffer(Player& player) {
  return {player.instrumentOutput[0], player.instrumentOutput[1]};
}

void dispatchEvents(Player& player, float blockEnd) {
  const float start = player.playTime;
  for (uint32_t i = 0; i < player.instrumentCount; ++i) {
    Instrument* instrument = player.instruments[i];
    const NoteEvent* events = elements<NoteEvent>(player.tracks[i]);
    const uint32_t n = player.tracks[i].count;
    for (uint32_t k = 0; k < n; ++k) {
      const NoteEvent& event = events[k];
      if (start <= event.time && event.time < blockEnd && event.note != 0 &&
          instrument != nullptr) {
        if (event.velocity == 0) {
          noteOff(*instrument, event.note);
        } else {
          noteOn(*instrument, event.note, event.velocity);
        }
      }
    }
  }
}

void renderInstruments(Player& player) {
  fillBytes(player.mix, 0, sizeof player.mix);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    Instrument* instrument = player.instruments[i];
    if (instrument == nullptr) continue;
    fillBytes(player.instrumentOutput, 0, sizeof player.instrumentOutput);
    renderInstrument(player.tables, *instrument, instrumentBuffer(player), BLOCK_FRAMES);
    mixInto(mixBuffer(player), instrumentBuffer(player), BLOCK_FRAMES,
            INSTRUMENT_MIX_PARAMETER);
  }
}

// More threads than instruments would only wait.
uint32_t occupiedSlots(const Player& player) {
  uint32_t count = 0;
  for (Instrument* instrument : player.instruments) count += instrument != nullptr;
  return count;
}

// The same mix as renderInstruments: each instrument renders into its own output on
// whichever thread claims it, and the outputs are added in slot order. Everything that
// allocates or reads the counter stays on this thread, in slot order, ahead of the
// render.
void renderInstrumentsOn(Player& player, InstrumentWorkers& workers) {
  uint32_t jobs = 0;
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    Instrument* instrument = player.instruments[i];
    if (instrument == nullptr) continue;
    settleInstrumentEffects(*instrument);
    workers.jobs[jobs++] = instrument;
  }
  workers.jobCount = jobs;
  orderJobs(workers);
  renderJobs(workers, player.tables);
  fillBytes(player.mix, 0, sizeof player.mix);
  for (uint32_t k = 0; k < jobs; ++k)
    mixInto(mixBuffer(player), jobOutput(workers, k), BLOCK_FRAMES, INSTRUMENT_MIX_PARAMETER);
}

// One block; with workers the instruments render on their threads.
void renderBlockOn(Player& player, InstrumentWorkers* workers, const int16_t** block) {
  if (!player.playing) return;
  // The window's end in double precision, then rounded: it is also the next play time,
  // so the play time accumulates in single precision.
  const double blockSeconds =
      static_cast<double>(BLOCK_FRAMES) / static_cast<double>(player.tables.sampleRate);
  const float blockEnd = static_cast<float>(static_cast<double>(player.playTime) + blockSeconds);
  dispatchEvents(player, blockEnd);
  if (workers != nullptr) {
    renderInstrumentsOn(player, *workers);
  } else {
    renderInstruments(player);
  }
  toPcm16(mixBuffer(player), player.pcmBlock, player.masterVolume * PCM_GAIN_FACTOR,
          BLOCK_FRAMES);
  *block = player.pcmBlock;
  player.playTime = blockEnd;
}

}  // namespace

void initPlayer(Player& player) {
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    init(player.tracks[i], sizeof(NoteEvent));
    player.instruments[i] = nullptr;
  }
  fillTables(player.tables);
  player.instrumentCount = 0;
  player.tempo = 0;
  player.masterVolume = INITIAL_MASTER_VOLUME;
  player.playTime = 0.0f;
  player.playing = false;
  fillBytes(player.mix, 0, sizeof player.mix);
  fillBytes(player.instrumentOutput, 0, sizeof player.instrumentOutput);
  fillBytes(player.pcmBlock, 0, sizeof player.pcmBlock);
}

void destroyPlayer(Player& player) {
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    destroyInstrument(player.instruments[i]);
    release(player.tracks[i]);
  }
  player.instrumentCount = 0;
}

void setSampleRate(Player& player, uint32_t rate) { player.tables.sampleRate = rate; }

void startPlayback(Player& player, float seconds) {
  player.playTime = seconds;
  player.playing = true;
}

void stopPlayback(Player& player) {
  player.playing = false;
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    if (player.instruments[i] != nullptr) allNotesOff(*player.instruments[i]);
  }
}

float songLength(const Player& player) {
  bool found = false;
  float length = 0.0f;
  for (uint32_t i = 0; i < player.instrumentCount; ++i) {
    const Track& track = player.tracks[i];
    if (track.count == 0) continue;
    const float last = elements<NoteEvent>(track)[track.count - 1].time;
    if (!found || last > length) length = last;
    found = true;
  }
  return length;
}

void renderBlock(Player& player, const int16_t** block) { renderBlockOn(player, nullptr, block); }

uint32_t songBlockCount(const Player& player, float length) {
  const double frames = static_cast<double>(length) * static_cast<double>(player.tables.sampleRate);
  // Also rejects a negative or NaN length; an infinite one fails the upper bound.
  if (!(length >= 0.0f) || !(frames < MAX_FRAMES)) return 0;
  const uint32_t blocks = static_cast<uint32_t>(roundToInt(frames)) / BLOCK_FRAMES + 1;
  if (static_cast<uint64_t>(blocks) * BLOCK_BYTES > MAX_BUFFER_BYTES) return 0;
  return blocks;
}

uint32_t renderSong(Player& player, float length, int16_t** buffer, RenderProgress progress,
                    uint32_t threads) {
  *buffer = nullptr;
  const uint32_t blocks = songBlockCount(player, length);
  if (blocks == 0) return 0;
  int16_t* pcm = static_cast<int16_t*>(heapAlloc(static_cast<size_t>(blocks) * BLOCK_BYTES));
  if (pcm == nullptr) return 0;
  // Without workers (one thread asked for, or none to be had) everything renders here.
  const uint32_t slots = occupiedSlots(player);
  InstrumentWorkers* workers = createInstrumentWorkers(threads < slots ? threads : slots);

  startPlayback(player, 0.0f);
  for (uint32_t b = 0; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlockOn(player, workers, &block);
    copyBytes(pcm + static_cast<size_t>(b) * BLOCK_VALUES, block, BLOCK_BYTES);
    if (progress != nullptr) progress(b + 1, blocks);
  }
  stopPlayback(player);
  destroyInstrumentWorkers(workers);
  *buffer = pcm;
  return blocks * BLOCK_VALUES;
}
