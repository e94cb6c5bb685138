#include "player/player.h"

#include "player/block_mix.h"
#include "player/instrument_workers.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/instrument.h"
#include "synth/voice_pipeline.h"

namespace {

constexpr float INITIAL_MASTER_VOLUME = 0.1f;
constexpr uint32_t BLOCK_VALUES = BLOCK_FRAMES * 2;
constexpr uint32_t BLOCK_BYTES = BLOCK_VALUES * sizeof(int16_t);
// The whole song goes into one buffer whose byte count is a u32.
constexpr uint64_t MAX_BUFFER_BYTES = 0xFFFFFFFFull;
// Products at or above this many frames need more blocks than one buffer holds, and
// staying below it keeps the rounding inside the int32 range.
constexpr double MAX_FRAMES = 1073741824.0;   // 2^30

StereoBuffer mixBuffer(Player& player) { return {player.mix[0], player.mix[1]}; }

StereoBuffer instrumentBuffer(Player& player, uint32_t slot) {
  return {player.instrumentOutput[slot][0], player.instrumentOutput[slot][1]};
}

void dispatch(Instrument* instrument, const NoteEvent& event) {
  if (event.note == 0 || instrument == nullptr) return;
  if (event.velocity == 0) {
    noteOff(*instrument, event.note);
  } else {
    noteOn(*instrument, event.note, event.velocity);
  }
}

// A track whose times never decrease (none is NaN) has its window's events in one run,
// starting where the last window's ended; any other is searched whole every window.
void seekCursors(Player& player, float start) {
  for (uint32_t i = 0; i < player.instrumentCount; ++i) {
    const NoteEvent* events = elements<NoteEvent>(player.tracks[i]);
    const uint32_t n = player.tracks[i].count;
    bool ordered = true;
    uint32_t next = n;
    for (uint32_t k = 0; k < n; ++k) {
      const float time = events[k].time;
      if (!(time == time) || (k > 0 && time < events[k - 1].time)) ordered = false;
      if (next == n && !(time < start)) next = k;
    }
    player.timesOrdered[i] = ordered;
    player.nextEvent[i] = next;
  }
  player.cursorsSet = true;
}

// Opens the window from the play time to blockEnd: the cursors hold where the last
// window ended, unless the play time moved.
void openWindow(Player& player, float blockEnd) {
  if (!player.cursorsSet || player.playTime != player.dispatchedUntil)
    seekCursors(player, player.playTime);
  player.dispatchedUntil = blockEnd;
}

// The track's events with start <= time < blockEnd, in stored order.
void dispatchTrack(Player& player, uint32_t track, float blockEnd) {
  Instrument* instrument = player.instruments[track];
  const NoteEvent* events = elements<NoteEvent>(player.tracks[track]);
  const uint32_t n = player.tracks[track].count;
  if (player.timesOrdered[track]) {
    uint32_t k = player.nextEvent[track];
    for (; k < n && events[k].time < blockEnd; ++k) dispatch(instrument, events[k]);
    player.nextEvent[track] = k;
    return;
  }
  const float start = player.playTime;
  for (uint32_t k = 0; k < n; ++k) {
    if (start <= events[k].time && events[k].time < blockEnd) dispatch(instrument, events[k]);
  }
}

// Every event of the window up to blockEnd, track by track in slot order.
void dispatchEvents(Player& player, float blockEnd) {
  openWindow(player, blockEnd);
  for (uint32_t i = 0; i < player.instrumentCount; ++i) dispatchTrack(player, i, blockEnd);
}

// The block's instruments on one thread: the whole road over all of them (their voices'
// filters share passes), then the mix of the outputs heard (applySilence, which every
// block's way calls first, gathers them).
void renderInstruments(Player& player) {
  InstrumentBlock blocks[MAX_INSTRUMENTS];
  InstrumentBlock* road[MAX_INSTRUMENTS];
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    Instrument* instrument = player.instruments[slot];
    if (instrument == nullptr) continue;
    InstrumentBlock& block = blocks[count];
    block.instrument = instrument;
    gatherVoices(*instrument, block.voices);
    block.output = &player.outputs[slot];
    road[count] = &block;
    ++count;
  }
  renderInstrument(player.tables, road, count, WHOLE_ROAD, BLOCK_FRAMES);
  mixBlock(player.heardOutputs, player.heardCount, INSTRUMENT_MIX_PARAMETER, mixBuffer(player),
           player.masterVolume * PCM_GAIN_FACTOR, player.pcmBlock, BLOCK_FRAMES);
}

// The end of the block that starts at the play time: also the next play time.
float nextBlockEnd(const Player& player) {
  return nextBlockStart(player.playTime, player.tables.sampleRate);
}

void finishBlock(Player& player, float blockEnd, const int16_t** block) {
  *block = player.pcmBlock;
  player.playTime = blockEnd;
}

// The mask onto the instruments that the song holds now, and the outputs heard in the
// mix: a silenced instrument's chain still runs, and its tails stay out (silenced from
// the start it holds zeros, whose add would change no sum).
void applySilence(Player& player) {
  uint32_t heard = 0;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    Instrument* instrument = player.instruments[slot];
    if (instrument == nullptr) continue;
    instrument->silenced = (player.silencedSlots >> slot) & 1u;
    if (!instrument->silenced) player.heardOutputs[heard++] = player.outputs[slot].buffer;
  }
  player.heardCount = heard;
}

void renderBlockHere(Player& player, const int16_t** block) {
  if (!player.playing) return;
  applySilence(player);
  if (player.moving != nullptr) {
    player.movingPlay->renderBlock(player);
    *block = player.pcmBlock;
    return;
  }
  const float blockEnd = nextBlockEnd(player);
  dispatchEvents(player, blockEnd);
  renderInstruments(player);
  finishBlock(player, blockEnd, block);
}

void storeBlock(int16_t* pcm, uint32_t index, const int16_t* block) {
  copyBytes(pcm + static_cast<size_t>(index) * BLOCK_VALUES, block, BLOCK_BYTES);
}

void renderBlocksHere(Player& player, int16_t* pcm, uint32_t from, uint32_t blocks,
                      RenderProgress progress) {
  for (uint32_t b = from; b < blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlockHere(player, &block);
    storeBlock(pcm, b, block);
    if (progress != nullptr) progress(b + 1, blocks);
  }
}

// Every occupied slot's state made at the first block; false when the heap was short of
// one, whose chain then draws from the counter again later.
[[gnu::always_inline]] inline bool settleFirstBlock(Player& player) {
  bool whole = true;
  for (Instrument* instrument : player.instruments) {
    if (instrument != nullptr && !settleInstrumentEffects(*instrument)) whole = false;
  }
  return whole;
}

// Where the flow's dispatches stand: its calls come block by block, slot by slot.
struct FlowWindow {
  Player* player;
  uint32_t block;
  float blockEnd;
};

void dispatchFlowLane(void* context, uint32_t block, uint32_t slot) {
  FlowWindow& window = *static_cast<FlowWindow*>(context);
  Player& player = *window.player;
  if (block != window.block) {
    // The last block's end is this one's start.
    player.playTime = window.blockEnd;
    window.blockEnd = nextBlockEnd(player);
    window.block = block;
    openWindow(player, window.blockEnd);
  }
  if (slot < player.instrumentCount) dispatchTrack(player, slot, window.blockEnd);
}

// The song as a flow of jobs on the workers. Every counter read belongs to a note start
// or to the effect states made at the first block: the first block's events and states
// are made here, the later blocks' events are dispatched in the flow in the order of a
// render on one thread. A chain that could not make its state would read the counter
// inside the flow; such a song renders here block by block, as does one without
// instruments.
void renderSongOn(Player& player, InstrumentWorkers& workers, int16_t* pcm, uint32_t blocks,
                  RenderProgress progress) {
  const float blockEnd = nextBlockEnd(player);
  dispatchEvents(player, blockEnd);
  const bool settled = settleFirstBlock(player);
  FlowWindow window = {&player, 0, blockEnd};
  const SongFlow song = {player.instruments, MAX_INSTRUMENTS, INSTRUMENT_MIX_PARAMETER,
                         player.masterVolume * PCM_GAIN_FACTOR, pcm, blocks,
                         dispatchFlowLane, &window, progress, nullptr};
  if (settled && renderFlow(workers, player.tables, song) == FLOW_DONE) {
    player.playTime = window.blockEnd;
    return;
  }
  const int16_t* block = nullptr;
  renderInstruments(player);
  finishBlock(player, blockEnd, &block);
  storeBlock(pcm, 0, block);
  if (progress != nullptr) progress(1, blocks);
  renderBlocksHere(player, pcm, 1, blocks, progress);
}

// Where a streamed render's blocks go: a ring of pcmBlocks emptied into the sink a
// stretch at a time. Rendered here the stretches take the ring's first half only.
struct StreamTarget {
  int16_t* pcm;
  uint32_t blocks;
  uint32_t pcmBlocks;
  uint32_t stretchBlocks;
  SongSink sink;
  void* sinkContext;
  RenderProgress progress;
  const BlockWatch* watch;
};

// A block rendered here, shown to the watch as the flow shows its blocks.
void watchBlock(const Player& player, const BlockWatch* watch, uint32_t block) {
#ifdef BR_NO_LIBRARY_HOOKS
  (void)player;
  (void)watch;
  (void)block;
  return;
#endif
  if (watch == nullptr) return;
  for (uint32_t slot = 0; slot < MAX_INSTRUMENTS; ++slot) {
    const Instrument* instrument = player.instruments[slot];
    if (instrument == nullptr) continue;
    watch->voices(watch->context, block, slot, *instrument);
    watch->output(watch->context, block, slot, player.outputs[slot].buffer);
  }
}

// Stores block b and, at the end of a stretch or of the song, hands the stretch on.
bool streamBlock(const Player& player, const StreamTarget& target, uint32_t b, const int16_t* block) {
  watchBlock(player, target.watch, b);
  const uint32_t at = b % target.stretchBlocks;
  storeBlock(target.pcm, at, block);
  if (target.progress != nullptr) target.progress(b + 1, target.blocks);
  if (at + 1 < target.stretchBlocks && b + 1 < target.blocks) return true;
  return target.sink(target.sinkContext, target.pcm, (at + 1) * BLOCK_VALUES);
}

bool streamBlocksHere(Player& player, const StreamTarget& target, uint32_t from) {
  for (uint32_t b = from; b < target.blocks; ++b) {
    const int16_t* block = nullptr;
    renderBlockHere(player, &block);
    if (!streamBlock(player, target, b, block)) return false;
  }
  return true;
}

// renderSongOn's way, into the ring. A flow stopped by the sink may still run jobs that
// dispatch through the window: the threads end while it is there.
bool streamSongOn(Player& player, InstrumentWorkers*& workers, const StreamTarget& target) {
  const float blockEnd = nextBlockEnd(player);
  dispatchEvents(player, blockEnd);
  const bool settled = settleFirstBlock(player);
  FlowWindow window = {&player, 0, blockEnd};
  const SongFlow song = {player.instruments, MAX_INSTRUMENTS, INSTRUMENT_MIX_PARAMETER,
                         player.masterVolume * PCM_GAIN_FACTOR, target.pcm, target.blocks,
                         dispatchFlowLane, &window, target.progress, target.watch};
  const FlowSink sink = {target.pcmBlocks, target.stretchBlocks, target.sink, target.sinkContext};
  const FlowResult result = settled ? streamFlow(*workers, player.tables, song, sink) : FLOW_NO_INSTRUMENTS;
  if (result == FLOW_SINK_STOPPED) destroyInstrumentWorkers(workers);
  if (result != FLOW_NO_INSTRUMENTS) {
    player.playTime = window.blockEnd;
    return result == FLOW_DONE;
  }
  const int16_t* block = nullptr;
  renderInstruments(player);
  finishBlock(player, blockEnd, &block);
  return streamBlock(player, target, 0, block) && streamBlocksHere(player, target, 1);
}

}  // namespace

void initPlayer(Player& player, const RandomSource& random) {
  player.random = random;
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    init(player.tracks[i], sizeof(NoteEvent));
    player.instruments[i] = nullptr;
    player.outputs[i] = {instrumentBuffer(player, i), false, false};
  }
  fillTables(player.tables, player.random);
  player.instrumentCount = 0;
  player.tempo = 0;
  player.masterVolume = INITIAL_MASTER_VOLUME;
  player.playTime = 0.0f;
  player.playing = false;
  player.cursorsSet = false;
  player.dispatchedUntil = 0.0f;
  player.silencedSlots = 0;
  player.moving = nullptr;
  player.movingPlay = nullptr;
  player.songGain = 1.0f;
  fillBytes(player.mix, 0, sizeof player.mix);
  fillBytes(player.instrumentOutput, 0, sizeof player.instrumentOutput);
  fillBytes(player.pcmBlock, 0, sizeof player.pcmBlock);
}

void destroyPlayer(Player& player) {
  if (player.moving != nullptr) player.movingPlay->release(player);
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    destroyInstrument(player.instruments[i]);
    release(player.tracks[i]);
  }
  player.instrumentCount = 0;
}

void setSampleRate(Player& player, uint32_t rate) { player.tables.sampleRate = rate; }

void silenceSlots(Player& player, uint32_t mask) { player.silencedSlots = mask; }

void startPlayback(Player& player, float seconds) {
  player.playTime = seconds;
  player.cursorsSet = false;
  player.playing = true;
}

void stopPlayback(Player& player) {
  player.playing = false;
  for (uint32_t i = 0; i < MAX_INSTRUMENTS; ++i) {
    if (player.instruments[i] != nullptr) allNotesOff(*player.instruments[i]);
  }
}

float songLength(const Player& player) {
  if (player.moving != nullptr) return player.movingPlay->length(player);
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

void renderBlock(Player& player, const int16_t** block) { renderBlockHere(player, block); }

uint32_t songBlockCount(const Player& player, float length) {
  const double frames = static_cast<double>(length) * static_cast<double>(player.tables.sampleRate);
  // Also rejects a negative or NaN length; an infinite one fails the upper bound.
  if (!(length >= 0.0f) || !(frames < MAX_FRAMES)) return 0;
  const uint32_t blocks = static_cast<uint32_t>(roundToInt(frames)) / BLOCK_FRAMES + 1;
  if (static_cast<uint64_t>(blocks) * BLOCK_BYTES > MAX_BUFFER_BYTES) return 0;
  return blocks;
}

uint32_t songPcmBytes(const Player& player, float length) {
  return static_cast<uint32_t>(uint64_t{songBlockCount(player, length)} * BLOCK_BYTES);
}

uint32_t renderSong(Player& player, float length, int16_t** buffer, RenderProgress progress,
                    uint32_t threads) {
  *buffer = nullptr;
  const uint32_t blocks = songBlockCount(player, length);
  if (blocks == 0) return 0;
  int16_t* pcm = static_cast<int16_t*>(heapAlloc(static_cast<size_t>(blocks) * BLOCK_BYTES));
  if (pcm == nullptr) return 0;
  // Without workers (one thread asked for, or none to be had) everything renders here.
  // A moving song's blocks render here: its steps follow each instrument's notes.
  InstrumentWorkers* workers = player.moving == nullptr ? createInstrumentWorkers(threads) : nullptr;
  startPlayback(player, 0.0f);
  applySilence(player);
  if (workers != nullptr) {
    renderSongOn(player, *workers, pcm, blocks, progress);
  } else {
    renderBlocksHere(player, pcm, 0, blocks, progress);
  }
  stopPlayback(player);
  destroyInstrumentWorkers(workers);
  *buffer = pcm;
  return blocks * BLOCK_VALUES;
}

bool streamSong(Player& player, float length, uint32_t stretchBlocks, SongSink sink,
                void* sinkContext, RenderProgress progress, uint32_t threads,
                const BlockWatch* watch) {
  const uint32_t blocks = songBlockCount(player, length);
  if (blocks == 0 || stretchBlocks == 0) return false;
  if (stretchBlocks > blocks) stretchBlocks = blocks;
  // A power of two, so that the flow finds a block's place in the ring with a mask.
  while (stretchBlocks & (stretchBlocks - 1)) stretchBlocks &= stretchBlocks - 1;
  const uint32_t pcmBlocks = 2 * stretchBlocks;
  int16_t* pcm = static_cast<int16_t*>(heapAlloc(static_cast<size_t>(pcmBlocks) * BLOCK_BYTES));
  if (pcm == nullptr) return false;
  const StreamTarget target = {pcm, blocks, pcmBlocks, stretchBlocks, sink, sinkContext, progress, watch};
  InstrumentWorkers* workers = player.moving == nullptr ? createInstrumentWorkers(threads) : nullptr;
  startPlayback(player, 0.0f);
  applySilence(player);
  const bool whole = workers != nullptr ? streamSongOn(player, workers, target)
                                        : streamBlocksHere(player, target, 0);
  destroyInstrumentWorkers(workers);
  stopPlayback(player);
  heapFree(pcm);
  return whole;
}
