#include "player/instrument_workers.h"

#include <emmintrin.h>

#include "audio/thread.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "synth/instrument.h"
#include "synth/render_cost.h"
#include "synth/synth_tables.h"

namespace {

// The claim word, from the top: round number (7 bits), how many worker threads take
// part in the round (5), the round's job count (10) and its next unclaimed job (10).
// The round number only tells rounds apart while a thread looks: a claim that succeeds
// on a word of a later round with the same number is a claim of that round's job.
constexpr uint32_t JOB_BITS = 10;
constexpr uint32_t JOB_MASK = (1u << JOB_BITS) - 1;
constexpr uint32_t COUNT_SHIFT = JOB_BITS;
constexpr uint32_t HELPERS_SHIFT = 2 * JOB_BITS;
constexpr uint32_t HELPERS_MASK = 0x1Fu;
constexpr uint32_t ROUND_SHIFT = 25;
constexpr uint32_t ROUND_MASK = 0x7Fu;
static_assert(MAX_ROUND_JOBS <= JOB_MASK, "a job index must fit its bits");
static_assert(MAX_RENDER_THREADS - 1 <= HELPERS_MASK, "the helper count must fit its bits");
constexpr size_t RECORD_ALIGNMENT = 16;
// Busy-waiting is cheapest while rounds follow each other closely; past this many
// spins a waiting thread hands its processor to others, which matters when there are
// more threads than free processors.
constexpr uint32_t SPINS_BEFORE_YIELD = 2000;
// A thread left out of this many rounds in a row sleeps between its looks at the claim
// word: on a machine busy with other work a thread that only yields still takes its
// share of the processors from those that render.
constexpr uint32_t IDLE_ROUNDS_BEFORE_SLEEP = 8;
constexpr uint32_t IDLE_SLEEP_MILLISECONDS = 1;
// In the units of the render cost guesses: about a tenth of the mix of twelve lanes.
constexpr float MIX_COST_PER_LANE = 4.0f;
constexpr uint8_t NO_BUCKET = 0xFF;
// Instruments stay in their buckets while the dearest bucket then costs at most this
// much more than a fresh placement's: moving an instrument's state to another processor
// costs more than a guess of this size is worth.
constexpr float KEPT_BUCKETS_TOLERANCE = 1.2f;

uint32_t roundOf(uint32_t claim) { return claim >> ROUND_SHIFT; }
uint32_t countOf(uint32_t claim) { return (claim >> COUNT_SHIFT) & JOB_MASK; }
uint32_t helpersOf(uint32_t claim) { return (claim >> HELPERS_SHIFT) & HELPERS_MASK; }

// The outputs of the blocks one and two rounds back.
uint32_t chainOutput(const InstrumentWorkers& workers) {
  return (workers.voiceOutput + ROUND_OUTPUTS - 1) % ROUND_OUTPUTS;
}
uint32_t mixOutput(const InstrumentWorkers& workers) {
  return (workers.voiceOutput + ROUND_OUTPUTS - 2) % ROUND_OUTPUTS;
}

StereoBuffer laneOutput(InstrumentWorkers& workers, uint32_t lane, uint32_t output) {
  return {workers.lanes[lane].outputs[output][0], workers.lanes[lane].outputs[output][1]};
}

void clear(StereoBuffer buffer) {
  fillBytes(buffer.left, 0, BLOCK_FRAMES * sizeof(float));
  fillBytes(buffer.right, 0, BLOCK_FRAMES * sizeof(float));
}

void runChain(InstrumentWorkers& workers, uint32_t index) {
  InstrumentLane& lane = workers.lanes[index];
  const uint32_t output = chainOutput(workers);
  const StereoBuffer buffer = laneOutput(workers, index, output);
  if (!lane.rendered[output]) clear(buffer);   // no voice wrote it
  runInstrumentEffects(*lane.instrument, workers.tables->sampleRate, lane.rendered[output],
                       buffer, BLOCK_FRAMES);
}

void runMix(InstrumentWorkers& workers) {
  const StereoBuffer mix = {workers.mix[0], workers.mix[1]};
  const uint32_t output = mixOutput(workers);
  // The first lane goes onto what would be a cleared mix.
  if (workers.laneCount == 0) clear(mix);
  for (uint32_t lane = 0; lane < workers.laneCount; ++lane) {
    const StereoBuffer source = laneOutput(workers, lane, output);
    if (lane == 0) {
      mixIntoCleared(mix, source, BLOCK_FRAMES, workers.mixParameter);
    } else {
      mixInto(mix, source, BLOCK_FRAMES, workers.mixParameter);
    }
  }
  toPcm16(mix, workers.mixTarget, workers.pcmGain, BLOCK_FRAMES);
}

void mixLaneVoices(InstrumentWorkers& workers, uint32_t index) {
  InstrumentLane& lane = workers.lanes[index];
  const uint32_t output = workers.voiceOutput;
  const StereoBuffer buffer = laneOutput(workers, index, output);
  lane.rendered[output] = mixVoices(*lane.instrument, lane.voices, buffer, BLOCK_FRAMES);
}

void runBucket(InstrumentWorkers& workers, uint32_t bucket) {
  const uint32_t size = workers.bucketSize[bucket];
  // The chains first: they work on the block before, in outputs the voices leave alone.
  if (workers.chainsInBuckets)
    for (uint32_t k = 0; k < size; ++k) runChain(workers, workers.bucketLanes[bucket][k]);
  renderVoicesTogether(*workers.tables, workers.bucketInstruments[bucket],
                       workers.bucketVoices[bucket], size, BLOCK_FRAMES);
  for (uint32_t k = 0; k < size; ++k) mixLaneVoices(workers, workers.bucketLanes[bucket][k]);
}

// A shared job: buckets are claimed by their tickets.
void runJob(InstrumentWorkers& workers, const RoundJob& job) {
  if (job.kind == JOB_MIX) return runMix(workers);
  if (job.kind == JOB_EFFECTS) return runChain(workers, job.lane);
  InstrumentLane& lane = workers.lanes[job.lane];
  Instrument& instrument = *lane.instrument;
  renderVoiceGroup(*workers.tables, instrument, lane.voices, job.group, BLOCK_FRAMES);
  // The group that finishes last sees every voice of the block rendered.
  if (lane.groupsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) mixLaneVoices(workers, job.lane);
}

uint32_t openTicket(uint32_t round) { return round << 1; }

// Runs the bucket if it is open in the round and no other thread took it first.
void runBucketIfOpen(InstrumentWorkers& workers, uint32_t bucket, uint32_t round) {
  std::atomic<uint32_t>& ticket = workers.bucketTicket[bucket];
  uint32_t open = openTicket(round);
  if (ticket.load(std::memory_order_relaxed) != open) return;
  if (!ticket.compare_exchange_strong(open, open + 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
    return;
  runBucket(workers, bucket);
  workers.jobsDone.fetch_add(1, std::memory_order_release);
}

// Claims and runs jobs of the given round until none is left unclaimed: the thread's
// own bucket, then the shared jobs, then any bucket still open. Every decision comes
// from the claim word or a ticket alone: a word that shows a free job (a ticket that
// reads open) is a valid claim whenever it holds, so even a thread that slept through
// many rounds claims only a job whose data has been published with that word.
void workOn(InstrumentWorkers& workers, uint32_t round, uint32_t home) {
  runBucketIfOpen(workers, home, round);
  uint32_t claim = workers.claim.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t job = claim & JOB_MASK;
    if (roundOf(claim) != round || job >= countOf(claim)) break;
    if (!workers.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
      continue;
    runJob(workers, workers.jobs[workers.claimOrder[job]]);
    workers.jobsDone.fetch_add(1, std::memory_order_release);
    claim = workers.claim.load(std::memory_order_acquire);
  }
  for (uint32_t bucket = 0; bucket <= workers.threadCount; ++bucket)
    if (bucket != home) runBucketIfOpen(workers, bucket, round);
}

void pause(uint32_t& spins) {
  if (spins < SPINS_BEFORE_YIELD) {
    ++spins;
    _mm_pause();
  } else {
    platformYield();
  }
}

float jobCost(const InstrumentWorkers& workers, const RoundJob& job) {
  if (job.kind == JOB_MIX) return MIX_COST_PER_LANE * static_cast<float>(workers.laneCount);
  if (job.kind == JOB_VOICE_BUCKET) return workers.bucketCost[job.group];
  const InstrumentLane& lane = workers.lanes[job.lane];
  if (job.kind == JOB_EFFECTS) return effectsCost(*lane.instrument);
  return voicesCost(*lane.instrument, groupVoices(lane.voices, job.group));
}

// Sets claimOrder (the shared jobs, dearest first), sharedJobs and helpers from each
// job's cost.
void orderJobs(InstrumentWorkers& workers) {
  float cost[MAX_ROUND_JOBS];
  float total = 0.0f;
  uint32_t shared = 0;
  for (uint32_t k = 0; k < workers.jobCount; ++k) {
    cost[k] = jobCost(workers, workers.jobs[k]);
    total += cost[k];
    if (workers.jobs[k].kind == JOB_VOICE_BUCKET) continue;
    // Insertion, dearest first; equal costs keep their order.
    uint32_t at = shared++;
    while (at > 0 && cost[workers.claimOrder[at - 1]] < cost[k]) {
      workers.claimOrder[at] = workers.claimOrder[at - 1];
      --at;
    }
    workers.claimOrder[at] = k;
  }
  workers.sharedJobs = shared;
  float dearest = 0.0f;
  for (uint32_t k = 0; k < workers.jobCount; ++k) dearest = maxf(dearest, cost[k]);
  // The round takes at least as long as its dearest job: threads beyond what fills that
  // time only wait for it, and on a busy machine each thread more is one more that can
  // be preempted while it holds a job. One spare thread absorbs a wrong guess. Jobs that
  // cost nothing (silent instruments, their chains asleep) are done at once here. The
  // owner of every bucket takes part.
  uint32_t helpers = 0;
  if (dearest > 0.0f) {
    const float useful = total / dearest;
    helpers = workers.threadCount;
    if (useful < static_cast<float>(helpers)) helpers = static_cast<uint32_t>(useful) + 1;
  }
  for (uint32_t b = 1; b < workers.bucketCount; ++b)
    if (workers.bucketSize[b] > 0 && helpers < b) helpers = b;
  workers.helpers = helpers < workers.threadCount ? helpers : workers.threadCount;
}

void addJob(InstrumentWorkers& workers, uint32_t lane, RoundJobKind kind, uint32_t group) {
  RoundJob& job = workers.jobs[workers.jobCount++];
  job.lane = static_cast<uint8_t>(lane);
  job.kind = kind;
  job.group = static_cast<uint8_t>(group);
}

// Splits an instrument's voices over more jobs when they alone would take more than a
// thread's share of the round. Smaller groups leave filter lanes empty, so only the
// dearest instruments are split, and only as far as the threads can use.
void chooseGroupSize(InstrumentWorkers& workers, VoiceBlock& voices, float cost, float share) {
  if (voices.count == 0 || !(cost > share)) return;
  uint32_t groups = static_cast<uint32_t>(cost / share) + 1;
  if (groups > voices.count) groups = voices.count;
  const uint32_t threads = workers.threadCount + 1;
  if (groups > threads) groups = threads;
  const uint32_t size = (voices.count + groups - 1) / groups;
  if (size < voices.groupSize) voices.groupSize = size;
}

// Places the instruments whole[0..count), dearest first, into the workers' buckets:
// each into the lightest so far, or with keep into its bucket of the round before where
// it had one. Returns the cost of the dearest bucket.
float placeInBuckets(const InstrumentWorkers& workers, const uint32_t* whole, uint32_t count,
                     const float* cost, bool keep, uint8_t* placed) {
  float load[MAX_RENDER_THREADS];
  const uint32_t buckets = workers.bucketCount;
  for (uint32_t b = 0; b < buckets; ++b) load[b] = 0.0f;
  float most = 0.0f;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t bucket = keep ? workers.laneBucket[whole[k]] : NO_BUCKET;
    if (bucket >= buckets) {
      bucket = 0;
      for (uint32_t b = 1; b < buckets; ++b)
        if (load[b] < load[bucket]) bucket = b;
    }
    placed[k] = static_cast<uint8_t>(bucket);
    load[bucket] += cost[whole[k]];
    most = maxf(most, load[bucket]);
  }
  return most;
}

// Every lane's voices of the coming block, gathered here in voice order before any
// thread renders one, then grouped.
// An instrument that is not split keeps its chain in its bucket: the chain's state then
// stays with the thread that renders the instrument, which costs far less than handing
// the state from one processor to another every block.
void addVoiceJobs(InstrumentWorkers& workers, bool effects) {
  float voiceCost[MAX_INSTRUMENTS];
  float chainCost[MAX_INSTRUMENTS];
  float total = workers.mixTarget != nullptr ? MIX_COST_PER_LANE * workers.laneCount : 0.0f;
  for (uint32_t index = 0; index < workers.laneCount; ++index) {
    InstrumentLane& lane = workers.lanes[index];
    gatherVoices(*lane.instrument, lane.voices);
    voiceCost[index] = voicesCost(*lane.instrument, lane.voices.count);
    chainCost[index] = effects ? effectsCost(*lane.instrument) : 0.0f;
    total += voiceCost[index] + chainCost[index];
  }
  workers.chainsInBuckets = effects;
  const uint32_t threads = workers.threadCount + 1;
  const float share = total / static_cast<float>(threads);
  uint32_t whole[MAX_INSTRUMENTS];
  uint32_t wholeCount = 0;
  for (uint32_t index = 0; index < workers.laneCount; ++index) {
    InstrumentLane& lane = workers.lanes[index];
    lane.rendered[workers.voiceOutput] = false;
    chooseGroupSize(workers, lane.voices, voiceCost[index], share);
    if (lane.voices.groupSize < VOICE_GROUP_SIZE) {
      const uint32_t groups = groupCount(lane.voices);
      lane.groupsLeft.store(groups, std::memory_order_relaxed);
      for (uint32_t g = 0; g < groups; ++g) addJob(workers, index, JOB_VOICE_GROUP, g);
      if (effects) addJob(workers, index, JOB_EFFECTS, 0);
      continue;
    }
    // Dearest first, for the buckets below.
    voiceCost[index] += chainCost[index];
    uint32_t at = wholeCount++;
    while (at > 0 && voiceCost[whole[at - 1]] < voiceCost[index]) {
      whole[at] = whole[at - 1];
      --at;
    }
    whole[at] = index;
  }
  // The other instruments go into buckets, no more than the round's dearest job leaves
  // useful (one spare), each where it was the round before or else to the lightest.
  float dearest = 0.0f;
  for (uint32_t k = 0; k < wholeCount; ++k) dearest = maxf(dearest, voiceCost[whole[k]]);
  for (uint32_t index = 0; index < workers.laneCount; ++index) {
    const VoiceBlock& voices = workers.lanes[index].voices;
    if (voices.groupSize < VOICE_GROUP_SIZE)
      dearest = maxf(dearest, voicesCost(*workers.lanes[index].instrument, voices.groupSize));
  }
  uint32_t buckets = threads;
  if (dearest > 0.0f && total / dearest < static_cast<float>(buckets))
    buckets = static_cast<uint32_t>(total / dearest) + 1;
  workers.bucketCount = buckets;
  uint8_t fresh[MAX_INSTRUMENTS], kept[MAX_INSTRUMENTS];
  const float freshMost = placeInBuckets(workers, whole, wholeCount, voiceCost, false, fresh);
  const float keptMost = placeInBuckets(workers, whole, wholeCount, voiceCost, true, kept);
  const uint8_t* chosen = keptMost <= freshMost * KEPT_BUCKETS_TOLERANCE ? kept : fresh;
  for (uint32_t b = 0; b < buckets; ++b) {
    workers.bucketSize[b] = 0;
    workers.bucketCost[b] = 0.0f;
  }
  for (uint32_t k = 0; k < wholeCount; ++k) {
    const uint32_t b = chosen[k];
    const uint32_t at = workers.bucketSize[b]++;
    InstrumentLane& lane = workers.lanes[whole[k]];
    workers.laneBucket[whole[k]] = static_cast<uint8_t>(b);
    workers.bucketLanes[b][at] = static_cast<uint8_t>(whole[k]);
    workers.bucketInstruments[b][at] = lane.instrument;
    workers.bucketVoices[b][at] = &lane.voices;
    workers.bucketCost[b] += voiceCost[whole[k]];
  }
  for (uint32_t b = 0; b < buckets; ++b)
    if (workers.bucketSize[b] > 0) addJob(workers, 0, JOB_VOICE_BUCKET, b);
}

}  // namespace

class WorkerThread : public Thread {
 public:
  WorkerThread(InstrumentWorkers& workers, uint32_t index) : workers(workers), index(index) {}

  int run() override {
    uint32_t seen = roundOf(workers.claim.load(std::memory_order_acquire));
    uint32_t spins = 0;
    uint32_t idleRounds = 0;
    while (!workers.stopRequested.load(std::memory_order_acquire)) {
      const uint32_t claim = workers.claim.load(std::memory_order_acquire);
      const uint32_t round = roundOf(claim);
      if (round == seen) {
        if (idleRounds >= IDLE_ROUNDS_BEFORE_SLEEP) {
          platformSleep(IDLE_SLEEP_MILLISECONDS);
        } else {
          pause(spins);
        }
        continue;
      }
      seen = round;
      if (index < helpersOf(claim)) {
        spins = 0;
        idleRounds = 0;
        workOn(workers, round, index + 1);
      } else {
        spins = SPINS_BEFORE_YIELD;   // left out: no reason to keep a processor busy
        ++idleRounds;
      }
    }
    return 0;
  }

 private:
  InstrumentWorkers& workers;
  const uint32_t index;   // 0 for the first worker
};

InstrumentWorkers* createInstrumentWorkers(uint32_t threads) {
  if (threads < 2) return nullptr;
  if (threads > MAX_RENDER_THREADS) threads = MAX_RENDER_THREADS;
  void* memory = alignedAlloc(sizeof(InstrumentWorkers), RECORD_ALIGNMENT);
  if (memory == nullptr) return nullptr;
  InstrumentWorkers* workers = new (memory) InstrumentWorkers;
  workers->laneCount = 0;
  workers->jobCount = 0;
  workers->tables = nullptr;
  workers->voiceOutput = 0;
  workers->mixTarget = nullptr;
  workers->chainsInBuckets = false;
  workers->bucketCount = 0;
  workers->sharedJobs = 0;
  for (std::atomic<uint32_t>& ticket : workers->bucketTicket) ticket.store(1);   // taken
  workers->claim.store(0);
  workers->jobsDone.store(0);
  workers->stopRequested.store(false);
  workers->round = 0;
  workers->threadCount = 0;
  workers->helpers = 0;
  for (uint32_t i = 0; i + 1 < threads; ++i) {
    WorkerThread* thread = newObject<WorkerThread>(*workers, workers->threadCount);
    if (thread == nullptr) break;
    thread->start(THREAD_CODE_NORMAL);
    if (thread->handle == nullptr) {
      deleteObject(thread);
      break;
    }
    workers->threads[workers->threadCount++] = thread;
  }
  if (workers->threadCount == 0) destroyInstrumentWorkers(workers);
  return workers;
}

void destroyInstrumentWorkers(InstrumentWorkers*& workers) {
  if (workers == nullptr) return;
  workers->stopRequested.store(true, std::memory_order_release);
  // Joined before destruction, so that no thread still runs while its object is torn down.
  for (uint32_t i = 0; i < workers->threadCount; ++i) {
    workers->threads[i]->join();
    deleteObject(workers->threads[i]);
  }
  workers->~InstrumentWorkers();
  alignedFree(workers);
  workers = nullptr;
}

void setLanes(InstrumentWorkers& workers, Instrument* const* instruments, uint32_t count,
              float mixParameter, float pcmGain) {
  workers.mixParameter = mixParameter;
  workers.pcmGain = pcmGain;
  workers.laneCount = 0;
  for (uint8_t& bucket : workers.laneBucket) bucket = NO_BUCKET;
  for (uint32_t i = 0; i < count; ++i) {
    if (instruments[i] != nullptr) workers.lanes[workers.laneCount++].instrument = instruments[i];
  }
}

void renderRound(InstrumentWorkers& workers, const SynthTables& tables, bool voices,
                 bool effects, int16_t* mixTarget) {
  workers.tables = &tables;
  workers.jobCount = 0;
  workers.mixTarget = mixTarget;
  if (voices) {
    addVoiceJobs(workers, effects);
  } else {
    for (uint32_t lane = 0; effects && lane < workers.laneCount; ++lane)
      addJob(workers, lane, JOB_EFFECTS, 0);
  }
  if (mixTarget != nullptr) addJob(workers, 0, JOB_MIX, 0);
  if (!voices) workers.bucketCount = 0;
  orderJobs(workers);
  workers.jobsDone.store(0, std::memory_order_relaxed);
  workers.round = (workers.round + 1) & ROUND_MASK;
  // Publishes the jobs, their order, the tables and the cleared count with the tickets
  // and the word.
  for (uint32_t b = 0; b < workers.bucketCount; ++b)
    if (workers.bucketSize[b] > 0)
      workers.bucketTicket[b].store(openTicket(workers.round), std::memory_order_release);
  workers.claim.store(workers.round << ROUND_SHIFT | workers.helpers << HELPERS_SHIFT |
                          workers.sharedJobs << COUNT_SHIFT,
                      std::memory_order_release);
  workOn(workers, workers.round, 0);
  uint32_t spins = 0;
  while (workers.jobsDone.load(std::memory_order_acquire) != workers.jobCount) pause(spins);
  workers.voiceOutput = (workers.voiceOutput + 1) % ROUND_OUTPUTS;
}
