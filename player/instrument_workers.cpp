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
// part in the round (5) and the round's job count (10). The round number only tells
// rounds apart while a thread looks; the jobs' tickets hold it too.
constexpr uint32_t JOB_BITS = 10;
constexpr uint32_t JOB_MASK = (1u << JOB_BITS) - 1;
constexpr uint32_t HELPERS_SHIFT = JOB_BITS;
constexpr uint32_t HELPERS_MASK = 0x1Fu;
constexpr uint32_t ROUND_SHIFT = 25;
constexpr uint32_t ROUND_MASK = 0x7Fu;
static_assert(MAX_ROUND_JOBS <= JOB_MASK, "a job count must fit its bits");
static_assert(MAX_RENDER_THREADS - 1 <= HELPERS_MASK, "the helper count must fit its bits");
constexpr size_t RECORD_ALIGNMENT = 16;
// Busy-waiting is cheapest while rounds follow each other closely; past this many
// spins a waiting thread hands its processor to others, which matters when there are
// more threads than free processors.
constexpr uint32_t SPINS_BEFORE_YIELD = 2000;
// A thread left out of this many rounds in a row sleeps between its looks at the claim
// word: on a machine busy with other work a thread that only yields still takes its
// share of the processors from those that render. Rounds come some twenty a
// millisecond, and a sleeping thread that gets jobs again answers up to a sleep late,
// so only a thread left out for tens of milliseconds sleeps.
constexpr uint32_t IDLE_ROUNDS_BEFORE_SLEEP = 512;
constexpr uint32_t IDLE_SLEEP_MILLISECONDS = 1;
// In the units of the render cost guesses: about a tenth of the mix of twelve lanes.
constexpr float MIX_COST_PER_LANE = 4.0f;
constexpr uint8_t NO_HOME = 0xFF;
// Jobs stay on their threads while the busiest thread then has at most this much more
// than a fresh placement would give it: moving an instrument's state to another
// processor costs more than a guess of this size is worth.
constexpr float KEPT_HOMES_TOLERANCE = 1.2f;

uint32_t roundOf(uint32_t claim) { return claim >> ROUND_SHIFT; }
uint32_t countOf(uint32_t claim) { return claim & JOB_MASK; }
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
  for (uint32_t lane = 0; lane < workers.laneCount; ++lane)
    mixInto(mix, laneOutput(workers, lane, output), BLOCK_FRAMES, workers.mixParameter, lane == 0);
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
  renderVoicesTogether(*workers.tables, workers.bucketInstruments[bucket],
                       workers.bucketVoices[bucket], size, BLOCK_FRAMES);
  for (uint32_t k = 0; k < size; ++k) mixLaneVoices(workers, workers.bucketLanes[bucket][k]);
}

void runJob(InstrumentWorkers& workers, const RoundJob& job) {
  if (job.kind == JOB_MIX) return runMix(workers);
  if (job.kind == JOB_EFFECTS) return runChain(workers, job.lane);
  if (job.kind == JOB_VOICE_BUCKET) return runBucket(workers, job.group);
  InstrumentLane& lane = workers.lanes[job.lane];
  Instrument& instrument = *lane.instrument;
  renderVoiceGroup(*workers.tables, instrument, lane.voices, job.group, BLOCK_FRAMES);
  // The group that finishes last sees every voice of the block rendered.
  if (lane.groupsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) mixLaneVoices(workers, job.lane);
}

uint32_t openTicket(uint32_t round) { return round << 1; }

// The tickets and the threads' lists are plain words that threads read and write
// atomically, through the compiler's atomic operations.
template <typename Word>
Word loadRelaxed(const Word& word) {
  return __atomic_load_n(&word, __ATOMIC_RELAXED);
}
template <typename Word>
void storeWord(Word& word, Word value, int order) {
  __atomic_store_n(&word, value, order);
}

// Runs the job if it is open in the round and no other thread took it first.
void runJobIfOpen(InstrumentWorkers& workers, uint32_t job, uint32_t round) {
  uint32_t& ticket = workers.jobTicket[job];
  uint32_t open = openTicket(round);
  if (loadRelaxed(ticket) != open) return;
  if (!__atomic_compare_exchange_n(&ticket, &open, open + 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_RELAXED))
    return;
  runJob(workers, workers.jobs[job]);
  workers.jobsDone.fetch_add(1, std::memory_order_release);
}

// Runs the thread's own jobs of the round, then any job still open, the dearest first.
// Every claim comes from a ticket alone: a ticket that reads open is a valid claim
// whenever it holds (every ticket of a finished round reads taken), so even a thread
// that slept through many rounds claims only a job whose data has been published with
// that ticket. The lists it reads may already be the next round's: their jobs then do
// not read open for this one.
void workOn(InstrumentWorkers& workers, uint32_t round, uint32_t jobCount, uint32_t home) {
  const uint32_t own = loadRelaxed(workers.homeCount[home]);
  for (uint32_t k = 0; k < own && k < MAX_ROUND_JOBS; ++k) {
    const uint32_t job = loadRelaxed(workers.homeJobs[home][k]);
    if (job < MAX_ROUND_JOBS) runJobIfOpen(workers, job, round);
  }
  for (uint32_t job = 0; job < jobCount; ++job) runJobIfOpen(workers, job, round);
}

void pause(uint32_t& spins) {
  if (spins < SPINS_BEFORE_YIELD) {
    ++spins;
    _mm_pause();
  } else {
    platformYield();
  }
}

// Something a round must do, before it becomes a job of one thread: an instrument's
// voices and chain (which go into the thread's bucket), a group of a split instrument's
// voices, a split instrument's chain, or the mix. Home is where the thread that had it
// the round before is remembered.
struct RoundItem {
  float cost;        // of the item, a whole instrument's chain included
  float chainCost;   // of a whole instrument's chain, which becomes a job of its own
  uint8_t kind;
  uint8_t lane;
  uint8_t group;
  bool withChain;
  uint8_t* home;
};

struct RoundPlan {
  RoundItem items[MAX_ROUND_JOBS];
  uint32_t count;
  float total;
};

void addItem(RoundPlan& plan, float cost, RoundJobKind kind, uint32_t lane, uint32_t group,
             uint8_t* home, bool withChain = false, float chainCost = 0.0f) {
  // Insertion, dearest first; equal costs keep their order.
  uint32_t at = plan.count++;
  while (at > 0 && plan.items[at - 1].cost < cost) {
    plan.items[at] = plan.items[at - 1];
    --at;
  }
  plan.items[at] = {cost, chainCost, static_cast<uint8_t>(kind), static_cast<uint8_t>(lane),
                    static_cast<uint8_t>(group), withChain, home};
  plan.total += cost;
}

// Places the items, dearest first, on the threads: each on the one with the least so
// far, or with keep on its thread of the round before where it had one that takes part.
// Returns the most any thread got.
float placeItems(const RoundPlan& plan, uint32_t threads, bool keep, uint8_t* placed) {
  float load[MAX_RENDER_THREADS];
  for (uint32_t t = 0; t < threads; ++t) load[t] = 0.0f;
  float most = 0.0f;
  for (uint32_t k = 0; k < plan.count; ++k) {
    uint32_t thread = keep ? *plan.items[k].home : NO_HOME;
    if (thread >= threads) {
      thread = 0;
      for (uint32_t t = 1; t < threads; ++t)
        if (load[t] < load[thread]) thread = t;
    }
    placed[k] = static_cast<uint8_t>(thread);
    load[thread] += plan.items[k].cost;
    most = maxf(most, load[thread]);
  }
  return most;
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

// Every lane's voices of the coming block, gathered here in voice order before any
// thread renders one, then grouped. An instrument that is not split has its chain on the
// thread that renders its voices, so that the chain's state stays there too.
void planVoices(InstrumentWorkers& workers, RoundPlan& plan, bool effects) {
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
  const float share = total / static_cast<float>(workers.threadCount + 1);
  for (uint32_t index = 0; index < workers.laneCount; ++index) {
    InstrumentLane& lane = workers.lanes[index];
    lane.rendered[workers.voiceOutput] = false;
    chooseGroupSize(workers, lane.voices, voiceCost[index], share);
    if (lane.voices.groupSize < VOICE_GROUP_SIZE) {
      const uint32_t groups = groupCount(lane.voices);
      lane.groupsLeft.store(groups, std::memory_order_relaxed);
      for (uint32_t g = 0; g < groups; ++g)
        addItem(plan, voicesCost(*lane.instrument, groupVoices(lane.voices, g)), JOB_VOICE_GROUP,
                index, g, &workers.groupHome[index][g]);
      if (effects) addItem(plan, chainCost[index], JOB_EFFECTS, index, 0, &workers.chainHome[index]);
      continue;
    }
    addItem(plan, voiceCost[index] + chainCost[index], JOB_VOICE_BUCKET, index, 0,
            &workers.laneHome[index], effects, chainCost[index]);
  }
}

void addJob(InstrumentWorkers& workers, float* costs, float cost, RoundJobKind kind,
            uint32_t lane, uint32_t group, uint32_t thread) {
  // Insertion, dearest first, so that a thread out of work takes the dearest open job.
  uint32_t at = workers.jobCount++;
  while (at > 0 && costs[at - 1] < cost) {
    costs[at] = costs[at - 1];
    workers.jobs[at] = workers.jobs[at - 1];
    workers.jobThread[at] = workers.jobThread[at - 1];
    --at;
  }
  costs[at] = cost;
  workers.jobs[at] = {static_cast<uint8_t>(lane), static_cast<uint8_t>(kind),
                      static_cast<uint8_t>(group)};
  workers.jobThread[at] = static_cast<uint8_t>(thread);
}

// Gives every item of the plan a thread: where it was the round before while that costs
// the round little, and no more threads than the dearest item leaves useful (one spare,
// which absorbs a wrong guess; on a busy machine each thread more is one more that can
// be preempted while it holds a job). Whole instruments go into their thread's bucket.
// Then the jobs, dearest first, and each thread's list of its own.
void assignJobs(InstrumentWorkers& workers, const RoundPlan& plan) {
  uint32_t threads = workers.threadCount + 1;
  const float dearest = plan.count > 0 ? plan.items[0].cost : 0.0f;
  if (!(dearest > 0.0f)) {
    threads = 1;
  } else if (plan.total / dearest < static_cast<float>(threads)) {
    threads = static_cast<uint32_t>(plan.total / dearest) + 1;
  }
  uint8_t fresh[MAX_ROUND_JOBS], kept[MAX_ROUND_JOBS];
  const float freshMost = placeItems(plan, threads, false, fresh);
  const float keptMost = placeItems(plan, threads, true, kept);
  const uint8_t* chosen = keptMost <= freshMost * KEPT_HOMES_TOLERANCE ? kept : fresh;

  float bucketCost[MAX_RENDER_THREADS];
  for (uint32_t t = 0; t < threads; ++t) {
    workers.bucketSize[t] = 0;
    bucketCost[t] = 0.0f;
  }
  float costs[MAX_ROUND_JOBS];
  workers.jobCount = 0;
  for (uint32_t k = 0; k < plan.count; ++k) {
    const RoundItem& item = plan.items[k];
    const uint32_t thread = chosen[k];
    *item.home = static_cast<uint8_t>(thread);
    if (item.kind != JOB_VOICE_BUCKET) {
      addJob(workers, costs, item.cost, static_cast<RoundJobKind>(item.kind), item.lane,
             item.group, thread);
      continue;
    }
    const uint32_t at = workers.bucketSize[thread]++;
    InstrumentLane& lane = workers.lanes[item.lane];
    workers.bucketLanes[thread][at] = item.lane;
    workers.bucketInstruments[thread][at] = lane.instrument;
    workers.bucketVoices[thread][at] = &lane.voices;
    bucketCost[thread] += item.cost - item.chainCost;
    // The chain goes with the instrument's voices; a thread out of work may take it over.
    if (item.withChain) addJob(workers, costs, item.chainCost, JOB_EFFECTS, item.lane, 0, thread);
  }
  for (uint32_t t = 0; t < threads; ++t)
    if (workers.bucketSize[t] > 0)
      addJob(workers, costs, bucketCost[t], JOB_VOICE_BUCKET, 0, t, t);

  uint32_t own[MAX_RENDER_THREADS];
  for (uint32_t t = 0; t <= workers.threadCount; ++t) own[t] = 0;
  uint32_t helpers = 0;
  for (uint32_t job = 0; job < workers.jobCount; ++job) {
    const uint32_t thread = workers.jobThread[job];
    storeWord(workers.homeJobs[thread][own[thread]++], static_cast<uint16_t>(job),
              __ATOMIC_RELAXED);
    if (thread > helpers) helpers = thread;   // thread t > 0 is worker t - 1
  }
  for (uint32_t t = 0; t <= workers.threadCount; ++t)
    storeWord(workers.homeCount[t], own[t], __ATOMIC_RELAXED);
  workers.helpers = helpers;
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
        workOn(workers, round, countOf(claim), index + 1);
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
  for (uint32_t& ticket : workers->jobTicket) ticket = 1;   // taken
  for (uint32_t& count : workers->homeCount) count = 0;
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
  // A new song starts without homes.
  for (uint32_t lane = 0; lane < MAX_INSTRUMENTS; ++lane) {
    workers.laneHome[lane] = NO_HOME;
    workers.chainHome[lane] = NO_HOME;
    for (uint8_t& home : workers.groupHome[lane]) home = NO_HOME;
  }
  workers.mixHome = NO_HOME;
  for (uint32_t i = 0; i < count; ++i) {
    if (instruments[i] != nullptr) workers.lanes[workers.laneCount++].instrument = instruments[i];
  }
}

void renderRound(InstrumentWorkers& workers, const SynthTables& tables, bool voices,
                 bool effects, int16_t* mixTarget) {
  workers.tables = &tables;
  workers.mixTarget = mixTarget;
  RoundPlan plan;
  plan.count = 0;
  plan.total = 0.0f;
  if (voices) {
    planVoices(workers, plan, effects);
  } else {
    for (uint32_t lane = 0; effects && lane < workers.laneCount; ++lane)
      addItem(plan, effectsCost(*workers.lanes[lane].instrument), JOB_EFFECTS, lane, 0,
              &workers.chainHome[lane]);
  }
  if (mixTarget != nullptr)
    addItem(plan, MIX_COST_PER_LANE * static_cast<float>(workers.laneCount), JOB_MIX, 0, 0,
            &workers.mixHome);
  assignJobs(workers, plan);
  workers.jobsDone.store(0, std::memory_order_relaxed);
  workers.round = (workers.round + 1) & ROUND_MASK;
  // Publishes the jobs, the lists, the tables and the cleared count with the tickets
  // and the word.
  for (uint32_t job = 0; job < workers.jobCount; ++job)
    storeWord(workers.jobTicket[job], openTicket(workers.round), __ATOMIC_RELEASE);
  workers.claim.store(workers.round << ROUND_SHIFT | workers.helpers << HELPERS_SHIFT |
                          workers.jobCount,
                      std::memory_order_release);
  workOn(workers, workers.round, workers.jobCount, 0);
  uint32_t spins = 0;
  while (workers.jobsDone.load(std::memory_order_acquire) != workers.jobCount) pause(spins);
  workers.voiceOutput = (workers.voiceOutput + 1) % ROUND_OUTPUTS;
}
