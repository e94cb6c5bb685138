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
// groups of a split instrument are jobs of their own.
enum RoundJobKind : uint8_t { JOB_VOICE_BUCKET, JOB_VOICE_GROUP, JOB_EFFECTS, JOB_MIX };

struct RoundJob {
  uint8_t lane;
  uint8_t kind;
  uint8_t group;   // of a voice group job; the bucket of a bucket job
};

struct InstrumentWorkers {
  InstrumentLane lanes[MAX_INSTRUMENTS];
  float mix[2][BLOCK_FRAMES];
  uint32_t laneCount;
  uint8_t bucketLanes[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  Instrument* bucketInstruments[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  VoiceBlock* bucketVoices[MAX_RENDER_THREADS][MAX_INSTRUMENTS];
  uint32_t bucketSize[MAX_RENDER_THREADS];
  float bucketCost[MAX_RENDER_THREADS];
  // Bucket b is the job of one thread first (the caller's bucket 0, worker w's bucket
  // w + 1), so that an instrument's state stays on one processor from block to block;
  // an idle thread takes over a bucket still open. A bucket is open while its
  // ticket reads 2 r (r the round's number), taken once it reads 2 r + 1; every bucket
  // of a finished round is taken, so an old ticket never reads open.
  std::atomic<uint32_t> bucketTicket[MAX_RENDER_THREADS];
  uint32_t bucketCount;    // buckets of the round, the first ones
  uint32_t sharedJobs;     // the jobs any thread claims, first in claimOrder
  // Each instrument's bucket of the round before, or NO_BUCKET: an instrument keeps its
  // bucket while that costs the round little.
  uint8_t laneBucket[MAX_INSTRUMENTS];
  bool chainsInBuckets;    // a bucket runs its instruments' chains of the block before too
  int16_t* mixTarget;      // where the round's mix goes, when it has one
  float mixParameter;      // of each instrument's add into the mix
  float pcmGain;
  RoundJob jobs[MAX_ROUND_JOBS];
  uint32_t jobCount;
  // The jobs any thread claims, in the order threads claim them: the dearest first, so
  // that the round's longest job starts at once and the short ones fill in around it.
  uint32_t claimOrder[MAX_ROUND_JOBS];
  const SynthTables* tables;
  uint32_t voiceOutput;    // the outputs this round's voices go to
  // The round's number, its job count and its next unclaimed job in one word, so that a
  // thread still busy with an earlier round can never claim a job of this one.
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
