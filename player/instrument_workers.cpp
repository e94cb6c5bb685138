#include "player/instrument_workers.h"

#include <emmintrin.h>

#include "audio/thread.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/render_cost.h"
#include "synth/synth_tables.h"

namespace {

constexpr size_t RECORD_ALIGNMENT = CACHE_LINE;
constexpr uint32_t QUEUE_MASK = JOB_QUEUE_SIZE - 1;
// A job word: the lane in the high byte, the group (or CHAIN_JOB) in the low one.
constexpr uint16_t CHAIN_JOB = 0xFF;
constexpr uint32_t NO_JOB = 0xFFFFFFFFu;
// Busy-waiting is cheapest while jobs follow each other closely; past this many spins
// a waiting thread hands its processor to others, which matters when there are more
// threads than free processors.
constexpr uint32_t SPINS_BEFORE_YIELD = 2000;
// A thread that found nothing for this many yields in a row (a millisecond or more)
// sleeps between its looks: on a machine busy with other work a thread that only
// yields still takes its share of the processors from those that render.
constexpr uint32_t YIELDS_BEFORE_SLEEP = 1000;
constexpr uint32_t IDLE_SLEEP_MILLISECONDS = 1;
constexpr uint32_t BLOCK_VALUES = 2 * BLOCK_FRAMES;

// Every counter goes through sequentially consistent operations: a thread that makes a
// job ready stores and then looks at the other condition, the thread that made the other
// condition did the same the other way round, and so at least one of them sees both and
// runs the job.
uint32_t load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
void store(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_SEQ_CST); }
bool claim(uint32_t& word, uint32_t seen) {
  return __atomic_compare_exchange_n(&word, &seen, seen + 1, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}
uint32_t decrement(uint32_t& word) { return __atomic_sub_fetch(&word, 1, __ATOMIC_SEQ_CST); }

void put(JobQueue& queue, uint16_t job) {
  uint32_t at = __atomic_load_n(&queue.putAt, __ATOMIC_RELAXED);
  for (;;) {
    const uint32_t ready = __atomic_load_n(&queue.sequence[at & QUEUE_MASK], __ATOMIC_ACQUIRE);
    if (ready == at) {
      if (__atomic_compare_exchange_n(&queue.putAt, &at, at + 1, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED))
        break;
    } else {
      at = __atomic_load_n(&queue.putAt, __ATOMIC_RELAXED);   // another thread put first
    }
  }
  queue.jobs[at & QUEUE_MASK] = job;
  __atomic_store_n(&queue.sequence[at & QUEUE_MASK], at + 1, __ATOMIC_RELEASE);
}

// NO_JOB when the queue is empty.
uint32_t take(JobQueue& queue) {
  uint32_t at = __atomic_load_n(&queue.takeAt, __ATOMIC_RELAXED);
  for (;;) {
    const uint32_t ready = __atomic_load_n(&queue.sequence[at & QUEUE_MASK], __ATOMIC_ACQUIRE);
    const int32_t ahead = static_cast<int32_t>(ready - (at + 1));
    if (ahead == 0) {
      if (__atomic_compare_exchange_n(&queue.takeAt, &at, at + 1, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED))
        break;
    } else if (ahead < 0) {
      return NO_JOB;
    } else {
      at = __atomic_load_n(&queue.takeAt, __ATOMIC_RELAXED);   // another thread took first
    }
  }
  const uint16_t job = queue.jobs[at & QUEUE_MASK];
  __atomic_store_n(&queue.sequence[at & QUEUE_MASK], at + JOB_QUEUE_SIZE, __ATOMIC_RELEASE);
  return job;
}

// The threads that render, the caller's among them. Workers look while later ones still
// start, so the count is read and written atomically; until then the queues of threads
// not yet counted are empty.
uint32_t renderThreads(const InstrumentWorkers& workers) {
  return __atomic_load_n(&workers.threadCount, __ATOMIC_RELAXED) + 1;
}

uint16_t jobWord(uint32_t lane, uint32_t group) { return static_cast<uint16_t>(lane << 8 | group); }

StereoBuffer laneOutput(InstrumentLane& lane, uint32_t block) {
  float (*output)[BLOCK_FRAMES] = lane.outputs[block % LANE_OUTPUTS];
  return {output[0], output[1]};
}

void clear(StereoBuffer buffer) {
  fillBytes(buffer.left, 0, BLOCK_FRAMES * sizeof(float));
  fillBytes(buffer.right, 0, BLOCK_FRAMES * sizeof(float));
}

// Splits a lane's voices over more groups when they alone would take more than a
// thread's share of a block. Smaller groups leave filter lanes empty, so only the
// dearest lanes are split, and only as far as the threads can use.
void chooseGroupSize(VoiceBlock& voices, float cost, float share, uint32_t threads) {
  if (voices.count == 0 || !(cost > share)) return;
  uint32_t groups = static_cast<uint32_t>(cost / share) + 1;
  if (groups > voices.count) groups = voices.count;
  if (groups > threads) groups = threads;
  const uint32_t size = (voices.count + groups - 1) / groups;
  if (size < voices.groupSize) voices.groupSize = size;
}

// The lane's events of the block, its voices gathered and grouped, the groups queued.
void dispatchLane(InstrumentWorkers& workers, uint32_t index, uint32_t block) {
  InstrumentLane& lane = workers.lanes[index];
  if (block > 0) workers.dispatch(workers.dispatchContext, block, lane.slot);
  gatherVoices(*lane.instrument, lane.voices);
  lane.block = block;
  const float cost = voicesCost(*lane.instrument, lane.voices.count);
  workers.voicesCost += cost - lane.voiceCost;
  lane.voiceCost = cost;
  const uint32_t threads = renderThreads(workers);
  chooseGroupSize(lane.voices, cost, workers.voicesCost / static_cast<float>(threads), threads);
  if (lane.voices.count == 0) {
    lane.rendered[block % LANE_OUTPUTS] = false;
    store(lane.counters.voicesMixed, block + 1);
    put(workers.queues[lane.home], jobWord(index, CHAIN_JOB));
    return;
  }
  // The groups of a split lane go to the threads from its home on.
  const uint32_t groups = groupCount(lane.voices);
  store(lane.counters.groupsLeft, groups);
  for (uint32_t g = 0; g < groups; ++g)
    put(workers.queues[(lane.home + g) % threads], jobWord(index, g));
}

// Runs every dispatch that is due, in order: the lane's voices of the block before
// mixed, and the output its block goes to read by the mix.
void tryDispatch(InstrumentWorkers& workers) {
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t next = load(flow.dispatchClaimed);
    if (load(flow.dispatchDone) != next) return;   // one runs; it looks again when done
    const uint32_t block = next / workers.laneCount;
    const uint32_t index = next % workers.laneCount;
    if (block >= workers.blocks) return;
    if (load(workers.lanes[index].counters.voicesMixed) < block) return;
    if (load(flow.mixDone) + LANE_OUTPUTS < block + 1) return;
    if (!claim(flow.dispatchClaimed, next)) continue;
    dispatchLane(workers, index, block);
    store(flow.dispatchDone, next + 1);
  }
}

void runMix(InstrumentWorkers& workers, uint32_t block) {
  const StereoBuffer mix = {workers.mix[0], workers.mix[1]};
  // The first lane goes onto what would be a cleared mix.
  for (uint32_t lane = 0; lane < workers.laneCount; ++lane)
    mixInto(mix, laneOutput(workers.lanes[lane], block), BLOCK_FRAMES, workers.mixParameter,
            lane == 0);
  toPcm16(mix, workers.pcm + static_cast<size_t>(block) * BLOCK_VALUES, workers.pcmGain,
          BLOCK_FRAMES);
}

// Runs every mix that is due, in block order: every lane's chain of its block finished.
// A mix frees its outputs for the lanes' blocks LANE_OUTPUTS on.
void tryMix(InstrumentWorkers& workers) {
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t block = load(flow.mixClaimed);
    if (load(flow.mixDone) != block) return;
    if (block >= workers.blocks) return;
    if (load(flow.chainsComplete[block % LANE_OUTPUTS]) != block + 1) return;
    if (!claim(flow.mixClaimed, block)) continue;
    runMix(workers, block);
    store(flow.chainsLeft[block % LANE_OUTPUTS], workers.laneCount);
    store(flow.mixDone, block + 1);
    tryDispatch(workers);
  }
}

void runChain(InstrumentWorkers& workers, InstrumentLane& lane, uint32_t block) {
  const uint32_t output = block % LANE_OUTPUTS;
  const StereoBuffer buffer = laneOutput(lane, block);
  const bool rendered = lane.rendered[output];
  if (!rendered && !lane.zeroed[output]) clear(buffer);   // no voice wrote it
  const bool asleep = !rendered && effectsAsleep(*lane.instrument);
  runInstrumentEffects(*lane.instrument, workers.tables->sampleRate, rendered, buffer,
                       BLOCK_FRAMES);
  lane.zeroed[output] = asleep;
}

// Runs every chain of the lane that is due, in block order: its voices mixed.
void tryChain(InstrumentWorkers& workers, uint32_t index) {
  LaneCounters& counters = workers.lanes[index].counters;
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t block = load(counters.chainsClaimed);
    if (load(counters.chainsDone) != block) return;
    if (block >= workers.blocks || load(counters.voicesMixed) < block + 1) return;
    if (!claim(counters.chainsClaimed, block)) continue;
    runChain(workers, workers.lanes[index], block);
    store(counters.chainsDone, block + 1);
    if (decrement(flow.chainsLeft[block % LANE_OUTPUTS]) == 0) {
      store(flow.chainsComplete[block % LANE_OUTPUTS], block + 1);
      tryMix(workers);
    }
  }
}

// The last group of a lane's block mixes its voices in voice order; its next block may
// then be dispatched, and its chain of this one run on its home thread.
void finishVoices(InstrumentWorkers& workers, uint32_t index, uint32_t thread) {
  InstrumentLane& lane = workers.lanes[index];
  lane.rendered[lane.block % LANE_OUTPUTS] =
      mixVoices(*lane.instrument, lane.voices, laneOutput(lane, lane.block), BLOCK_FRAMES);
  store(lane.counters.voicesMixed, lane.block + 1);
  tryDispatch(workers);
  if (thread == lane.home) {
    tryChain(workers, index);
  } else {
    put(workers.queues[lane.home], jobWord(index, CHAIN_JOB));
  }
}

// The thread's own jobs first, then those still waiting for other threads; queue is
// where the job came from.
uint32_t takeAny(InstrumentWorkers& workers, uint32_t thread, uint32_t& queue) {
  const uint32_t threads = renderThreads(workers);
  for (uint32_t k = 0; k < threads; ++k) {
    queue = (thread + k) % threads;
    const uint32_t job = take(workers.queues[queue]);
    if (job != NO_JOB) return job;
  }
  return NO_JOB;
}

// A group that is all of its lane's voices.
bool wholeLane(const InstrumentWorkers& workers, uint32_t job) {
  const uint32_t group = job & 0xFF;
  return group == 0 && groupCount(workers.lanes[job >> 8].voices) == 1;
}

// Whole lanes waiting together in one queue render together, each filter stage over all
// their voices at once (a few voices leave most of a pass's lanes empty); one alone
// renders as its group. first is a whole lane; returns the job after them that is not
// one, or NO_JOB.
uint32_t renderLanes(InstrumentWorkers& workers, uint32_t first, uint32_t queue, uint32_t thread) {
  uint32_t indices[MAX_INSTRUMENTS];
  Instrument* instruments[MAX_INSTRUMENTS];
  VoiceBlock* blocks[MAX_INSTRUMENTS];
  uint32_t count = 0;
  uint32_t job = first;
  do {
    InstrumentLane& lane = workers.lanes[job >> 8];
    indices[count] = job >> 8;
    instruments[count] = lane.instrument;
    blocks[count] = &lane.voices;
    ++count;
    job = take(workers.queues[queue]);
  } while (job != NO_JOB && wholeLane(workers, job) && count < MAX_INSTRUMENTS);
  if (count == 1) {
    renderVoiceGroup(*workers.tables, *instruments[0], *blocks[0], 0, BLOCK_FRAMES);
  } else {
    renderVoicesTogether(*workers.tables, instruments, blocks, count, BLOCK_FRAMES);
  }
  for (uint32_t k = 0; k < count; ++k) {
    InstrumentLane& lane = workers.lanes[indices[k]];
    if (decrement(lane.counters.groupsLeft) == 0) finishVoices(workers, indices[k], thread);
  }
  return job;
}

void runJob(InstrumentWorkers& workers, uint32_t job, uint32_t thread) {
  const uint32_t index = job >> 8;
  const uint32_t group = job & 0xFF;
  if (group == CHAIN_JOB) return tryChain(workers, index);
  InstrumentLane& lane = workers.lanes[index];
  renderVoiceGroup(*workers.tables, *lane.instrument, lane.voices, group, BLOCK_FRAMES);
  if (decrement(lane.counters.groupsLeft) == 0) finishVoices(workers, index, thread);
}

bool runOneJob(InstrumentWorkers& workers, uint32_t thread) {
  uint32_t queue = 0;
  uint32_t job = takeAny(workers, thread, queue);
  if (job == NO_JOB) return false;
  if (wholeLane(workers, job)) job = renderLanes(workers, job, queue, thread);
  if (job != NO_JOB) runJob(workers, job, thread);
  return true;
}

// Spins first, then yields, then sleeps between looks.
struct IdleWait {
  uint32_t spins = 0;
  uint32_t yields = 0;

  void reset() { spins = yields = 0; }
  void wait() {
    if (spins < SPINS_BEFORE_YIELD) {
      ++spins;
      _mm_pause();
    } else if (yields < YIELDS_BEFORE_SLEEP) {
      ++yields;
      platformYield();
    } else {
      platformSleep(IDLE_SLEEP_MILLISECONDS);
    }
  }
};

// Every lane's home: dearest first, each on the thread with the least so far, by a
// guess of its voices and its chain. Threads out of work take over what this leaves
// uneven.
void placeHomes(InstrumentWorkers& workers) {
  constexpr float VOICES_GUESSED = 2.0f;
  const uint32_t threads = renderThreads(workers);
  float cost[MAX_INSTRUMENTS];
  bool placed[MAX_INSTRUMENTS];
  float load[MAX_RENDER_THREADS];
  for (uint32_t t = 0; t < threads; ++t) load[t] = 0.0f;
  for (uint32_t i = 0; i < workers.laneCount; ++i) {
    const Instrument& instrument = *workers.lanes[i].instrument;
    cost[i] = VOICES_GUESSED * voicesCost(instrument, 1) + chainCost(instrument);
    placed[i] = false;
  }
  for (uint32_t n = 0; n < workers.laneCount; ++n) {
    uint32_t dearest = 0;
    while (placed[dearest]) ++dearest;
    for (uint32_t i = dearest + 1; i < workers.laneCount; ++i)
      if (!placed[i] && cost[i] > cost[dearest]) dearest = i;
    uint32_t lightest = 0;
    for (uint32_t t = 1; t < threads; ++t)
      if (load[t] < load[lightest]) lightest = t;
    workers.lanes[dearest].home = lightest;
    load[lightest] += cost[dearest];
    placed[dearest] = true;
  }
}

}  // namespace

class WorkerThread : public Thread {
 public:
  WorkerThread(InstrumentWorkers& workers, uint32_t thread) : workers(workers), thread(thread) {}

  int run() override {
    IdleWait idle;
    while (load(workers.stopRequested) == 0) {
      if (runOneJob(workers, thread)) {
        idle.reset();
      } else {
        idle.wait();
      }
    }
    return 0;
  }

 private:
  InstrumentWorkers& workers;
  const uint32_t thread;   // 1 for the first worker, the caller's being 0
};

InstrumentWorkers* createInstrumentWorkers(uint32_t threads) {
  if (threads < 2) return nullptr;
  if (threads > MAX_RENDER_THREADS) threads = MAX_RENDER_THREADS;
  // The heap's blocks come zero-filled: every counter starts at 0.
  void* memory = alignedAlloc(sizeof(InstrumentWorkers), RECORD_ALIGNMENT);
  if (memory == nullptr) return nullptr;
  InstrumentWorkers* workers = new (memory) InstrumentWorkers;
  for (JobQueue& queue : workers->queues)
    for (uint32_t k = 0; k < JOB_QUEUE_SIZE; ++k) queue.sequence[k] = k;
  workers->threadCount = 0;
  for (uint32_t i = 0; i + 1 < threads; ++i) {
    WorkerThread* thread = newObject<WorkerThread>(*workers, workers->threadCount + 1);
    if (thread == nullptr) break;
    thread->start(THREAD_CODE_NORMAL);
    if (thread->handle == nullptr) {
      deleteObject(thread);
      break;
    }
    workers->threads[workers->threadCount] = thread;
    __atomic_store_n(&workers->threadCount, workers->threadCount + 1, __ATOMIC_RELAXED);
  }
  if (workers->threadCount == 0) destroyInstrumentWorkers(workers);
  return workers;
}

void destroyInstrumentWorkers(InstrumentWorkers*& workers) {
  if (workers == nullptr) return;
  store(workers->stopRequested, 1);
  // Joined before destruction, so that no thread still runs while its object is torn down.
  for (uint32_t i = 0; i < workers->threadCount; ++i) {
    workers->threads[i]->join();
    deleteObject(workers->threads[i]);
  }
  workers->~InstrumentWorkers();
  alignedFree(workers);
  workers = nullptr;
}

bool renderFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song) {
  workers.laneCount = 0;
  for (uint32_t slot = 0; slot < song.slots; ++slot) {
    if (song.instruments[slot] == nullptr) continue;
    InstrumentLane& lane = workers.lanes[workers.laneCount++];
    lane.instrument = song.instruments[slot];
    lane.slot = slot;
  }
  if (workers.laneCount == 0) return false;
  placeHomes(workers);
  workers.tables = &tables;
  workers.blocks = song.blocks;
  workers.pcm = song.pcm;
  workers.mixParameter = song.mixParameter;
  workers.pcmGain = song.pcmGain;
  workers.dispatch = song.dispatch;
  workers.dispatchContext = song.dispatchContext;
  for (uint32_t& left : workers.flow.chainsLeft) store(left, workers.laneCount);
  // Publishes the record with the first dispatches, whose jobs the threads then take.
  tryDispatch(workers);
  uint32_t reported = 0;
  IdleWait idle;
  for (;;) {
    const uint32_t mixed = load(workers.flow.mixDone);
    while (reported < mixed) {
      ++reported;
      if (song.progress != nullptr) song.progress(reported, song.blocks);
    }
    if (mixed == song.blocks) return true;
    if (runOneJob(workers, 0)) {
      idle.reset();
    } else {
      idle.wait();
    }
  }
}
