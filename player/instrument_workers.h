// Threads that render the export in rounds. Round b holds every instrument's voice
// groups of block b, every instrument's effect chain of block b - 1 and the mix of block
// b - 2: an instrument's voices never wait for its chain, and the groups of one
// instrument render side by side. Each instrument's block goes into an output of its
// own, and the mix adds them in slot order, so it is the one a single thread renders.
#pragma once
#include <atomic>
#include <cstdint>
#include "player/player.h"
#include "synth/voice_pipeline.h"

class WorkerThread;

// Threads beyond one per job of a full round would find nothing to do.
constexpr uint32_t MAX_RENDER_THREADS = 32;
// Every voice of every instrument on its own, every chain and the mix.
constexpr uint32_t MAX_ROUND_JOBS = MAX_INSTRUMENTS * (VOICE_COUNT_MAX + 1) + 1;
// A block passes through three outputs: its voices, its chain, its mix.
constexpr uint32_t ROUND_OUTPUTS = 3;

// One instrument's part of the rounds. The voices of block b are mixed into
// outputs[b % 3], where its chain runs in the next round and the mix reads it in the one
// after.
struct InstrumentLane {
  float outputs[ROUND_OUTPUTS][2][BLOCK_FRAMES];
  Instrument* instrument;
  VoiceBlock voices;                     // the rendering voices of the round's block
  bool rendered[ROUND_OUTPUTS];          // whether any voice rendered into the output
  std::atomic<uint32_t> groupsLeft;      // the last group to finish mixes the voices
};

// A bucket holds the voices of whole instruments, their filters run together; the
// groups of a split instrument and every chain are jobs of their own.
enum RoundJobKind : uint8_t { JOB_VOICE_BUCKET, JOB_VOICE_GROUP, JOB_EFFECTS, JOB_MIX };

struct RoundJob {
  uint8_t lane;
  uint8_t kind;
  uint8_t group;   // of a voice group job; the bucket (its thread) of a bucket job
};

struct InstrumentWorkers {
  InstrumentLane lanes[MAX_INSTRUMENTS];
  float mix[2][BLOCK_FRAMES];
  uint32_t laneCount;
  uint8_t bucketLanes[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  Instrument* bucketInstruments[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  VoiceBlock* bucketVoices[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  uint32_t bucketSize[MAX_RENDER_THREADS];
  // Every job is first the job of one thread (thread 0 the caller, thread w + 1 worker
  // w), and whole instruments go into that thread's bucket, so that an instrument's
  // state stays on one processor from block to block; a thread out of work takes over
  // jobs still open. A job is open while its ticket reads 2 r (r the round's number),
  // taken once it reads 2 r + 1.
  // (Plain words that threads reach through atomic operations: arrays of std::atomic
  // would be cleared by their constructors, which the heap's zero-filled record needs
  // not.)
  uint32_t jobTicket[MAX_ROUND_JOBS];
  uint8_t jobThread[MAX_ROUND_JOBS];
  uint16_t homeJobs[MAX_RENDER_THREADS][MAX_ROUND_JOBS];
  uint32_t homeCount[MAX_RENDER_THREADS];
  // The thread of the round before, by what the job does: a whole instrument's voices
  // (its chain goes with them), a group of a split one's voices, a split one's chain, the
  // mix.
  uint8_t laneHome[MAX_INSTRUMENTS];
  uint8_t groupHome[MAX_INSTRUMENTS][VOICE_COUNT_MAX];
  uint8_t chainHome[MAX_INSTRUMENTS];
  uint8_t mixHome;
  int16_t* mixTarget;      // where the round's mix goes, when it has one
  float mixParameter;      // of each instrument's add into the mix
  float pcmGain;
  RoundJob jobs[MAX_ROUND_JOBS];
  uint32_t jobCount;
  const SynthTables* tables;
  uint32_t voiceOutput;    // the outputs this round's voices go to
  // The round's number, the threads that take part and its job count in one word,
  // which starts the round.
  std::atomic<uint32_t> claim;
  std::atomic<uint32_t> jobsDone;
  std::atomic<bool> stopRequested;
  uint32_t round;
  uint32_t threadCount;   // worker threads running, beside the caller's own
  uint32_t helpers;       // worker threads that take part in the coming round
  WorkerThread* threads[MAX_RENDER_THREADS - 1];
};

// threads counts the caller's thread too; null when threads is below 2 or memory is short.
// Fewer threads run when the system makes fewer.
InstrumentWorkers* createInstrumentWorkers(uint32_t threads);
// Stops and joins the threads and frees the record; null is allowed.
void destroyInstrumentWorkers(InstrumentWorkers*& workers);
// The instruments of the rounds to come, in slot order, and the gains of their mix.
void setLanes(InstrumentWorkers& workers, Instrument* const* instruments, uint32_t count,
              float mixParameter, float pcmGain);
// One round: with voices, every lane's voices of the coming block (its events
// dispatched); with effects, every lane's chain of the block before; with a mix target,
// the 16-bit mix of the block before that. Returns when all is done; allocates and locks
// nothing.
void renderRound(InstrumentWorkers& workers, const SynthTables& tables, bool voices,
                 bool effects, int16_t* mixTarget);
