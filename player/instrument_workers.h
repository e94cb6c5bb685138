// Threads that render the export as a flow of jobs, each job a part of the road of an
// instrument's block (synth/voice_pipeline.h). Each instrument goes through the blocks
// on a strand of its own: the events of its next block are dispatched as soon as its
// voices of the block before are mixed, its voices render in groups, its chain runs once
// its voices are mixed, and the block's mix (player/block_mix.h) runs once every
// strand's chain of that block is done. So no block waits for the dearest instrument of
// the block before it. The dispatches happen one at a time in the order of a render on
// one thread (block by block, slot by slot), since a note start reads the counter; each
// strand's block goes into an output of its own, and the mix adds them in slot order,
// so the file is the one a single thread renders.
#pragma once
#include <cstdint>
#include "player/player.h"
#include "synth/voice_pipeline.h"

class WorkerThread;

// Threads beyond one per voice of a full song would find nothing to do.
constexpr uint32_t MAX_RENDER_THREADS = 32;
// Blocks of one strand between its voices and the mix: its voices may run this many
// blocks ahead of the mix.
constexpr uint32_t STRAND_OUTPUTS = 4;
// Jobs waiting at once in one thread's queue: every group of every strand's block in
// flight and every chain.
constexpr uint32_t JOB_QUEUE_SIZE = 1024;
static_assert(JOB_QUEUE_SIZE >= MAX_INSTRUMENTS * (VOICE_COUNT_MAX + 1), "every job fits");
static_assert((JOB_QUEUE_SIZE & (JOB_QUEUE_SIZE - 1)) == 0, "positions wrap by masking");
constexpr uint32_t CACHE_LINE = 64;

// Dispatches the events of one strand's block (every block but the first, which the
// caller dispatches before the flow starts): called in the order of a render on one
// thread, on whichever thread's turn it is.
using DispatchStrand = void (*)(void* context, uint32_t block, uint32_t slot);

// Counters that other threads read and write, each kind on lines of its own; plain
// words reached through the compiler's atomic operations (arrays of std::atomic would be
// cleared by their constructors, which the heap's zero-filled record needs not).
struct alignas(CACHE_LINE) StrandCounters {
  uint32_t voicesMixed;     // blocks whose voices are mixed into their outputs
  uint32_t chainsClaimed;   // chains taken
  uint32_t chainsDone;      // chains finished
  uint32_t groupsLeft;      // groups of the block in flight still rendering
};

// One instrument's way through the blocks. Its block b goes into output b %
// STRAND_OUTPUTS; one that holds the zeros of a sleeping chain needs no clearing of
// samples that left the processor's caches.
struct InstrumentStrand {
  float samples[STRAND_OUTPUTS][2][BLOCK_FRAMES];
  InstrumentOutput outputs[STRAND_OUTPUTS];
  InstrumentBlock block;          // the block whose voices are in flight
  uint32_t slot;
  uint32_t blockIndex;            // of that block
  float voiceCost;                // of its last block's voices, in the render cost guesses
  uint32_t home;                  // the thread whose queue gets its jobs
  StrandCounters counters;
};

// Jobs of one thread, which others take over once out of work of their own: a group of
// a strand's voices, or a look at a strand's chain. A ring whose cells carry the position
// they may be taken at, so several threads put and take without a lock.
struct JobQueue {
  alignas(CACHE_LINE) uint32_t putAt;
  alignas(CACHE_LINE) uint32_t takeAt;
  alignas(CACHE_LINE) uint32_t sequence[JOB_QUEUE_SIZE];
  uint16_t jobs[JOB_QUEUE_SIZE];
};

struct alignas(CACHE_LINE) FlowCounters {
  uint32_t dispatchClaimed;   // strand blocks taken, in order: block × strands + strand
  uint32_t dispatchDone;
  uint32_t mixClaimed;        // blocks whose mix was taken
  uint32_t mixDone;
  uint32_t mixLimit;          // blocks that may be mixed: all, or as many as the sink's ring holds
  uint32_t chainsLeft[STRAND_OUTPUTS];       // strands whose chain of the output's block runs yet
  uint32_t chainsComplete[STRAND_OUTPUTS];   // 1 + the last block whose chains all finished
};

struct InstrumentWorkers {
  InstrumentStrand strands[MAX_INSTRUMENTS];
  // One per thread, the caller's first: each strand's jobs go to its home thread, so that
  // its state (a chain's delay lines, its voices' waves) stays on one processor.
  JobQueue queues[MAX_RENDER_THREADS];
  FlowCounters flow;
  float mix[2][BLOCK_FRAMES];
  uint32_t strandCount;
  uint32_t blocks;
  int16_t* pcm;
  uint32_t pcmMask;        // a block's place in pcm: all bits, or a ring's size less one
  float mixParameter;      // of each strand's add into the mix
  float pcmGain;
  float voicesCost;        // of every strand's last voices
  const SynthTables* tables;
  DispatchStrand dispatch;
  void* dispatchContext;
  const BlockWatch* watch;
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
  int16_t* pcm;            // blocks (or a sink's ring) × 2 × BLOCK_FRAMES values
  uint32_t blocks;
  DispatchStrand dispatch;
  void* dispatchContext;
  RenderProgress progress;   // on the caller's thread, once per block mixed; may be null
  const BlockWatch* watch;   // may be null
};

// The flow's own timings, for measuring how far more threads could take it: each job's
// kind, strand (its index in slot order), block, group and its start and end on the
// timer's clock. Off (null) unless a benchmark sets it; the timer's functions are called
// on the rendering threads and must not touch the song.
enum FlowJobKind : uint8_t {
  FLOW_DISPATCH = 0,     // a strand's events of a block, its voices gathered
  FLOW_VOICES = 1,       // a group of a strand's voices (a batch of whole strands each)
  FLOW_VOICES_MIX = 2,   // a strand's voices into its output
  FLOW_CHAIN = 3,        // a strand's effect chain
  FLOW_MIX = 4,          // a block's mix (strand 0)
};
struct FlowJobTime {
  FlowJobKind kind;
  uint32_t strand;
  uint32_t block;
  uint32_t group;
  uint64_t start;
  uint64_t end;
};
struct FlowTimer {
  uint64_t (*now)(void* context);
  void (*record)(void* context, const FlowJobTime& job);
  void* context;
};
// For every flow started from now on; null turns the timings off. (The Windows program
// keeps no timings.)
void setFlowTimer(const FlowTimer* timer);

// Where a streamed flow's blocks go: pcm (SongFlow's) is a ring of pcmBlocks = 2 ×
// stretchBlocks blocks, a power of two; each stretch mixed goes to the sink on the
// caller's thread while the threads fill the other half, and no block is mixed over one
// the sink has not taken.
struct FlowSink {
  uint32_t pcmBlocks;
  uint32_t stretchBlocks;
  SongSink sink;
  void* context;
};

enum FlowResult : uint32_t { FLOW_DONE, FLOW_NO_INSTRUMENTS, FLOW_SINK_STOPPED };

// Renders every block, the first one's events already dispatched and its effect states
// made; returns when the last block is mixed. The record serves one export.
// FLOW_NO_INSTRUMENTS, with nothing rendered, when no slot holds an instrument.
// renderFlow fills the whole buffer; streamFlow hands the stretches to the sink
// and returns once the last is taken, or FLOW_SINK_STOPPED when the sink refused one:
// work may still be in flight, so the workers are destroyed before the instruments are
// touched again.
FlowResult renderFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song);
FlowResult streamFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song,
                      const FlowSink& sink);
