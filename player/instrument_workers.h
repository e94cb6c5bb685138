// Threads that render the export as a flow of jobs. Each instrument (a lane) goes
// through the blocks on its own: the events of its next block are dispatched as soon as
// its voices of the block before are mixed, its voices render in groups, its chain runs
// once its voices are mixed, and the 16-bit mix of a block runs once every lane's chain
// of that block is done. So no block waits for the dearest instrument of the block
// before it. The dispatches happen one at a time in the order of a render on one thread
// (block by block, slot by slot), since a note start reads the counter; each lane's
// block goes into an output of its own, and the mix adds them in slot order, so the file
// is the one a single thread renders.
#pragma once
#include <cstdint>
#include "player/player.h"
#include "synth/voice_pipeline.h"

class WorkerThread;

// Threads beyond one per voice of a full song would find nothing to do.
constexpr uint32_t MAX_RENDER_THREADS = 32;
// Blocks of one lane between its voices and the mix: its voices may run this many
// blocks ahead of the mix.
constexpr uint32_t LANE_OUTPUTS = 4;
// Jobs waiting at once in one thread's queue: every group of every lane's block in
// flight and every chain.
constexpr uint32_t JOB_QUEUE_SIZE = 1024;
static_assert(JOB_QUEUE_SIZE >= MAX_INSTRUMENTS * (VOICE_COUNT_MAX + 1), "every job fits");
static_assert((JOB_QUEUE_SIZE & (JOB_QUEUE_SIZE - 1)) == 0, "positions wrap by masking");
constexpr uint32_t CACHE_LINE = 64;

// Dispatches the events of one lane's block (every block but the first, which the
// caller dispatches before the flow starts): called in the order of a render on one
// thread, on whichever thread's turn it is.
using DispatchLane = void (*)(void* context, uint32_t block, uint32_t slot);

// Counters that other threads read and write, each kind on lines of its own; plain
// words reached through the compiler's atomic operations (arrays of std::atomic would be
// cleared by their constructors, which the heap's zero-filled record needs not).
struct alignas(CACHE_LINE) LaneCounters {
  uint32_t voicesMixed;     // blocks whose voices are mixed into their outputs
  uint32_t chainsClaimed;   // chains taken
  uint32_t chainsDone;      // chains finished
  uint32_t groupsLeft;      // groups of the block in flight still rendering
};

struct InstrumentLane {
  float outputs[LANE_OUTPUTS][2][BLOCK_FRAMES];   // block b in outputs[b % LANE_OUTPUTS]
  Instrument* instrument;
  uint32_t slot;
  uint32_t block;                 // of the voices in flight
  VoiceBlock voices;              // the rendering voices of that block
  bool rendered[LANE_OUTPUTS];    // whether any voice rendered into the output
  // Whether the output holds zeros: no voice rendered, and the chain slept. A silent
  // lane then needs no clearing of an output that left the processor's caches.
  bool zeroed[LANE_OUTPUTS];
  float voiceCost;                // of its last block's voices, in the render cost guesses
  uint32_t home;                  // the thread whose queue gets its jobs
  LaneCounters counters;
};

// Jobs of one thread, which others take over once out of work of their own: a group of
// a lane's voices, or a look at a lane's chain. A ring whose cells carry the position
// they may be taken at, so several threads put and take without a lock.
struct JobQueue {
  alignas(CACHE_LINE) uint32_t putAt;
  alignas(CACHE_LINE) uint32_t takeAt;
  alignas(CACHE_LINE) uint32_t sequence[JOB_QUEUE_SIZE];
  uint16_t jobs[JOB_QUEUE_SIZE];
};

struct alignas(CACHE_LINE) FlowCounters {
  uint32_t dispatchClaimed;   // lane blocks taken, in order: block × lanes + lane
  uint32_t dispatchDone;
  uint32_t mixClaimed;        // blocks whose mix was taken
  uint32_t mixDone;
  uint32_t chainsLeft[LANE_OUTPUTS];       // lanes whose chain of the output's block runs yet
  uint32_t chainsComplete[LANE_OUTPUTS];   // 1 + the last block whose chains all finished
};

struct InstrumentWorkers {
  InstrumentLane lanes[MAX_INSTRUMENTS];
  // One per thread, the caller's first: each lane's jobs go to its home thread, so that
  // its state (a chain's delay lines, its voices' waves) stays on one processor.
  JobQueue queues[MAX_RENDER_THREADS];
  FlowCounters flow;
  float mix[2][BLOCK_FRAMES];
  uint32_t laneCount;
  uint32_t blocks;
  int16_t* pcm;
  float mixParameter;      // of each lane's add into the mix
  float pcmGain;
  float voicesCost;        // of every lane's last voices
  const SynthTables* tables;
  DispatchLane dispatch;
  void* dispatchContext;
  uint32_t stopRequested;
  uint32_t threadCount;   // worker threads running, beside the caller's own
  WorkerThread* threads[MAX_RENDER_THREADS - 1];
};

// threads counts the caller's thread too; null when threads is below 2 or memory is short.
// Fewer threads run when the system makes fewer.
InstrumentWorkers* createInstrumentWorkers(uint32_t threads);
// Stops and joins the threads and frees the record; null is allowed.
void destroyInstrumentWorkers(InstrumentWorkers*& workers);

// What one export renders: its instruments in slot order (null slots passed over), the
// gains of the mix, and where the blocks go.
struct SongFlow {
  Instrument* const* instruments;
  uint32_t slots;
  float mixParameter;
  float pcmGain;
  int16_t* pcm;            // blocks × 2 × BLOCK_FRAMES values
  uint32_t blocks;
  DispatchLane dispatch;
  void* dispatchContext;
  RenderProgress progress;   // on the caller's thread, once per block mixed; may be null
};

// Renders every block, the first one's events already dispatched and its effect states
// made; returns when the last block is mixed. The record serves one export. False, with
// nothing rendered, when no slot holds an instrument.
bool renderFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song);
