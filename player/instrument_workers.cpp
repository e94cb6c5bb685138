#include "player/instrument_workers.h"

#include <emmintrin.h>

#include "audio/thread.h"
#include "player/block_mix.h"
#include "player/render_cost.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "synth/instrument.h"
#include "synth/synth_tables.h"

namespace {

constexpr size_t RECORD_ALIGNMENT = CACHE_LINE;
constexpr uint32_t QUEUE_MASK = JOB_QUEUE_SIZE - 1;
// A job word: the strand in the high byte, the group (or CHAIN_JOB) in the low one.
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
#ifndef _WIN32
const FlowTimer* flowTimer = nullptr;

// Times one job when a timer is set: a start on construction, the record on finish.
struct JobTiming {
  const FlowTimer* timer;
  uint64_t start;

  JobTiming()
      : timer(__atomic_load_n(&flowTimer, __ATOMIC_ACQUIRE)),
        start(timer ? timer->now(timer->context) : 0) {}
  void finish(FlowJobKind kind, uint32_t strand, uint32_t block, uint32_t group = 0) const {
    if (timer == nullptr) return;
    const FlowJobTime job = {kind, strand, block, group, start, timer->now(timer->context)};
    timer->record(timer->context, job);
  }
};
#else
// The Windows program has no benchmark to time it, and its size limit no room to spare.
struct JobTiming {
  void finish(FlowJobKind, uint32_t, uint32_t, uint32_t = 0) const {}
};
#endif

uint32_t renderThreads(const InstrumentWorkers& workers) {
  return __atomic_load_n(&workers.threadCount, __ATOMIC_RELAXED) + 1;
}

uint16_t jobWord(uint32_t strand, uint32_t group) {
  return static_cast<uint16_t>(strand << 8 | group);
}

InstrumentOutput& strandOutput(InstrumentStrand& strand, uint32_t block) {
  return strand.outputs[block % STRAND_OUTPUTS];
}

// Parts of the road the jobs run: a share of one block's voice groups, or all of the
// groups of the blocks rendered together; the voices' mix; the chain.
RoadPart voicePart(uint32_t firstGroup, uint8_t groups) {
  return {ROAD_VOICES, ROAD_VOICES, static_cast<uint8_t>(firstGroup), groups, FUSE_LONE_VOICE};
}
constexpr RoadPart VOICES_MIX = {ROAD_MIX_VOICES, ROAD_MIX_VOICES, 0, ALL_GROUPS, FUSE_LONE_VOICE};
constexpr RoadPart CHAIN = {ROAD_CHAIN, ROAD_CHAIN, 0, ALL_GROUPS, FUSE_LONE_VOICE};

void runRoad(InstrumentWorkers& workers, InstrumentBlock* block, RoadPart part) {
  InstrumentBlock* const blocks[] = {block};
  renderInstrument(*workers.tables, blocks, 1, part, BLOCK_FRAMES);
}

// Splits a strand's voices over more groups when they alone would take more than a
// thread's share of a block. Smaller groups leave filter lanes empty, so only the
// dearest strands are split, and only as far as the threads can use.
void chooseGroupSize(VoiceBlock& voices, float cost, float share, uint32_t threads) {
  if (voices.count == 0 || !(cost > share)) return;
  uint32_t groups = static_cast<uint32_t>(cost / share) + 1;
  if (groups > voices.count) groups = voices.count;
  if (groups > threads) groups = threads;
  const uint32_t size = (voices.count + groups - 1) / groups;
  if (size < voices.groupSize) voices.groupSize = size;
}

// The strand's voices as they stand after its block, before its next events.
void watchVoices(const InstrumentWorkers& workers, const InstrumentStrand& strand) {
#ifndef BR_NO_LIBRARY_HOOKS
  const BlockWatch* watch = workers.watch;
  if (watch != nullptr) watch->voices(watch->context, strand.blockIndex, strand.slot, *strand.block.instrument);
#else
  (void)workers;
  (void)strand;
#endif
}

// The strand's events of the block, its voices gathered and grouped, the groups queued.
void dispatchStrand(InstrumentWorkers& workers, uint32_t index, uint32_t block) {
  InstrumentStrand& strand = workers.strands[index];
  Instrument& instrument = *strand.block.instrument;
  if (block > 0) workers.dispatch(workers.dispatchContext, block, strand.slot);
  VoiceBlock& voices = strand.block.voices;
  gatherVoices(instrument, voices);
  strand.blockIndex = block;
  strand.block.output = &strandOutput(strand, block);
  const float cost = voicesCost(instrument, voices.count);
  workers.voicesCost += cost - strand.voiceCost;
  strand.voiceCost = cost;
  const uint32_t threads = renderThreads(workers);
  chooseGroupSize(voices, cost, workers.voicesCost / static_cast<float>(threads), threads);
  if (voices.count == 0) {
    strand.block.output->voicesRendered = false;
    watchVoices(workers, strand);
    store(strand.counters.voicesMixed, block + 1);
    put(workers.queues[strand.home], jobWord(index, CHAIN_JOB));
    return;
  }
  // The groups of a split strand go to the threads from its home on.
  const uint32_t groups = groupCount(voices);
  store(strand.counters.groupsLeft, groups);
  for (uint32_t g = 0; g < groups; ++g)
    put(workers.queues[(strand.home + g) % threads], jobWord(index, g));
}

// Runs every dispatch that is due, in order: the strand's voices of the block before
// mixed, and the output its block goes to read by the mix.
void tryDispatch(InstrumentWorkers& workers) {
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t next = load(flow.dispatchClaimed);
    if (load(flow.dispatchDone) != next) return;   // one runs; it looks again when done
    const uint32_t block = next / workers.strandCount;
    const uint32_t index = next % workers.strandCount;
    if (block >= workers.blocks) return;
    if (load(workers.strands[index].counters.voicesMixed) < block) return;
    if (load(flow.mixDone) + STRAND_OUTPUTS < block + 1) return;
    if (!claim(flow.dispatchClaimed, next)) continue;
    const JobTiming timing;
    dispatchStrand(workers, index, block);
    timing.finish(FLOW_DISPATCH, index, block);
    store(flow.dispatchDone, next + 1);
  }
}

void runMix(InstrumentWorkers& workers, uint32_t block) {
  StereoBuffer outputs[MAX_INSTRUMENTS];
  for (uint32_t k = 0; k < workers.strandCount; ++k)
    outputs[k] = strandOutput(workers.strands[k], block).buffer;
  mixBlock(outputs, workers.strandCount, workers.mixParameter, {workers.mix[0], workers.mix[1]},
           workers.pcmGain, workers.pcm + static_cast<size_t>(block & workers.pcmMask) * BLOCK_VALUES,
           BLOCK_FRAMES);
}

// Runs every mix that is due, in block order: every strand's chain of its block finished.
// A mix frees its outputs for the strands' blocks STRAND_OUTPUTS on.
void tryMix(InstrumentWorkers& workers) {
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t block = load(flow.mixClaimed);
    if (load(flow.mixDone) != block) return;
    if (block >= load(flow.mixLimit)) return;
    if (load(flow.chainsComplete[block % STRAND_OUTPUTS]) != block + 1) return;
    if (!claim(flow.mixClaimed, block)) continue;
    const JobTiming timing;
    runMix(workers, block);
    timing.finish(FLOW_MIX, 0, block);
    store(flow.chainsLeft[block % STRAND_OUTPUTS], workers.strandCount);
    store(flow.mixDone, block + 1);
    tryDispatch(workers);
  }
}

// The chain of one block, which its output holds; the voices in flight may be of a
// later block.
void runChain(InstrumentWorkers& workers, InstrumentStrand& strand, uint32_t block) {
  InstrumentBlock chained;
  chained.instrument = strand.block.instrument;
  chained.voices.count = 0;
  chained.output = &strandOutput(strand, block);
  runRoad(workers, &chained, CHAIN);
#ifndef BR_NO_LIBRARY_HOOKS
  const BlockWatch* watch = workers.watch;
  if (watch != nullptr) watch->output(watch->context, block, strand.slot, chained.output->buffer);
#endif
}

// Runs every chain of the strand that is due, in block order: its voices mixed.
void tryChain(InstrumentWorkers& workers, uint32_t index) {
  StrandCounters& counters = workers.strands[index].counters;
  FlowCounters& flow = workers.flow;
  for (;;) {
    const uint32_t block = load(counters.chainsClaimed);
    if (load(counters.chainsDone) != block) return;
    if (block >= workers.blocks || load(counters.voicesMixed) < block + 1) return;
    if (!claim(counters.chainsClaimed, block)) continue;
    const JobTiming timing;
    runChain(workers, workers.strands[index], block);
    timing.finish(FLOW_CHAIN, index, block);
    store(counters.chainsDone, block + 1);
    if (decrement(flow.chainsLeft[block % STRAND_OUTPUTS]) == 0) {
      store(flow.chainsComplete[block % STRAND_OUTPUTS], block + 1);
      tryMix(workers);
    }
  }
}

// The last group of a strand's block mixes its voices in voice order; its next block may
// then be dispatched, and its chain of this one run on its home thread.
void finishVoices(InstrumentWorkers& workers, uint32_t index, uint32_t thread) {
  InstrumentStrand& strand = workers.strands[index];
  const JobTiming timing;
  runRoad(workers, &strand.block, VOICES_MIX);
  timing.finish(FLOW_VOICES_MIX, index, strand.blockIndex);
  watchVoices(workers, strand);
  store(strand.counters.voicesMixed, strand.blockIndex + 1);
  tryDispatch(workers);
  if (thread == strand.home) {
    tryChain(workers, index);
  } else {
    put(workers.queues[strand.home], jobWord(index, CHAIN_JOB));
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

// A group that is all of its strand's voices.
bool wholeStrand(const InstrumentWorkers& workers, uint32_t job) {
  const uint32_t group = job & 0xFF;
  return group == 0 && groupCount(workers.strands[job >> 8].block.voices) == 1;
}

// Whole strands waiting together in one queue render together, each filter stage over
// all their voices at once (a few voices leave most of a pass's lanes empty). first is a
// whole strand; returns the job after them that is not one, or NO_JOB.
uint32_t renderStrands(InstrumentWorkers& workers, uint32_t first, uint32_t queue, uint32_t thread) {
  uint32_t indices[MAX_INSTRUMENTS];
  InstrumentBlock* blocks[MAX_INSTRUMENTS];
  uint32_t count = 0;
  uint32_t job = first;
  do {
    indices[count] = job >> 8;
    blocks[count] = &workers.strands[job >> 8].block;
    ++count;
    job = take(workers.queues[queue]);
  } while (job != NO_JOB && wholeStrand(workers, job) && count < MAX_INSTRUMENTS);
  const JobTiming timing;
  renderInstrument(*workers.tables, blocks, count, voicePart(0, ALL_GROUPS), BLOCK_FRAMES);
  // Each strand of the batch is given the batch's time: an upper bound of its own.
  for (uint32_t k = 0; k < count; ++k)
    timing.finish(FLOW_VOICES, indices[k], workers.strands[indices[k]].blockIndex);
  for (uint32_t k = 0; k < count; ++k) {
    InstrumentStrand& strand = workers.strands[indices[k]];
    if (decrement(strand.counters.groupsLeft) == 0) finishVoices(workers, indices[k], thread);
  }
  return job;
}

void runJob(InstrumentWorkers& workers, uint32_t job, uint32_t thread) {
  const uint32_t index = job >> 8;
  const uint32_t group = job & 0xFF;
  if (group == CHAIN_JOB) return tryChain(workers, index);
  InstrumentStrand& strand = workers.strands[index];
  const JobTiming timing;
  runRoad(workers, &strand.block, voicePart(group, 1));
  timing.finish(FLOW_VOICES, index, strand.blockIndex, group);
  if (decrement(strand.counters.groupsLeft) == 0) finishVoices(workers, index, thread);
}

bool runOneJob(InstrumentWorkers& workers, uint32_t thread) {
  uint32_t queue = 0;
  uint32_t job = takeAny(workers, thread, queue);
  if (job == NO_JOB) return false;
  if (wholeStrand(workers, job)) job = renderStrands(workers, job, queue, thread);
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

// Every strand's home: dearest first, each on the thread with the least so far, by a
// guess of its voices and its chain. Threads out of work take over what this leaves
// uneven.
void placeHomes(InstrumentWorkers& workers) {
  constexpr float VOICES_GUESSED = 2.0f;
  const uint32_t threads = renderThreads(workers);
  float cost[MAX_INSTRUMENTS];
  bool placed[MAX_INSTRUMENTS];
  float load[MAX_RENDER_THREADS];
  for (uint32_t t = 0; t < threads; ++t) load[t] = 0.0f;
  for (uint32_t i = 0; i < workers.strandCount; ++i) {
    const Instrument& instrument = *workers.strands[i].block.instrument;
    cost[i] = VOICES_GUESSED * voicesCost(instrument, 1) + chainCost(instrument);
    placed[i] = false;
  }
  for (uint32_t n = 0; n < workers.strandCount; ++n) {
    uint32_t dearest = 0;
    while (placed[dearest]) ++dearest;
    for (uint32_t i = dearest + 1; i < workers.strandCount; ++i)
      if (!placed[i] && cost[i] > cost[dearest]) dearest = i;
    uint32_t lightest = 0;
    for (uint32_t t = 1; t < threads; ++t)
      if (load[t] < load[lightest]) lightest = t;
    workers.strands[dearest].home = lightest;
    load[lightest] += cost[dearest];
    placed[dearest] = true;
  }
}

}  // namespace

class WorkerThread : public Thread {
 public:
  WorkerThread(InstrumentWorkers& workers, uint32_t thread) : workers(workers), thread(thread) {}

  int run() override {
    // The mix runs here too, outside the road that sets the mode.
    setFloatMode(FLOAT_MODE_FLUSH_TO_ZERO);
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

void setFlowTimer(const FlowTimer* timer) {
#ifndef _WIN32
  __atomic_store_n(&flowTimer, timer, __ATOMIC_RELEASE);
#else
  (void)timer;
#endif
}

namespace {

// The caller's part of a flow: it works as one of the threads and reports each block
// mixed; streaming, it also hands each stretch to the sink. Two instances, so that a
// program that never streams carries none of the sink's code.
template <bool STREAMS>
FlowResult runFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song,
                   const FlowSink* sink) {
  workers.strandCount = 0;
  for (uint32_t slot = 0; slot < song.slots; ++slot) {
    if (song.instruments[slot] == nullptr) continue;
    InstrumentStrand& strand = workers.strands[workers.strandCount++];
    strand.block.instrument = song.instruments[slot];
    strand.slot = slot;
    for (uint32_t k = 0; k < STRAND_OUTPUTS; ++k)
      strand.outputs[k] = {{strand.samples[k][0], strand.samples[k][1]}, false, false};
  }
  if (workers.strandCount == 0) return FLOW_NO_INSTRUMENTS;
  placeHomes(workers);
  workers.tables = &tables;
  workers.blocks = song.blocks;
  workers.pcm = song.pcm;
  workers.pcmMask = STREAMS ? sink->pcmBlocks - 1 : ~0u;
  workers.mixParameter = song.mixParameter;
  workers.pcmGain = song.pcmGain;
  workers.dispatch = song.dispatch;
  workers.dispatchContext = song.dispatchContext;
#ifndef BR_NO_LIBRARY_HOOKS
  workers.watch = song.watch;
#endif
  for (uint32_t& left : workers.flow.chainsLeft) store(left, workers.strandCount);
  store(workers.flow.mixLimit, STREAMS && sink->pcmBlocks < song.blocks ? sink->pcmBlocks : song.blocks);
  // Publishes the record with the first dispatches, whose jobs the threads then take.
  tryDispatch(workers);
  uint32_t reported = 0;
  uint32_t sunk = 0;
  IdleWait idle;
  for (;;) {
    const uint32_t mixed = load(workers.flow.mixDone);
    while (reported < mixed) {
      ++reported;
      if (song.progress != nullptr) song.progress(reported, song.blocks);
    }
    if (STREAMS) {
      // A whole stretch, or the last one, goes to the sink; its half of the ring is then free.
      while (sunk < mixed && (mixed - sunk >= sink->stretchBlocks || mixed == song.blocks)) {
        const uint32_t count = mixed - sunk < sink->stretchBlocks ? mixed - sunk : sink->stretchBlocks;
        const int16_t* values = song.pcm + static_cast<size_t>(sunk & workers.pcmMask) * BLOCK_VALUES;
        if (!sink->sink(sink->context, values, count * BLOCK_VALUES)) return FLOW_SINK_STOPPED;
        sunk += count;
        const uint32_t limit = sunk + sink->pcmBlocks;
        store(workers.flow.mixLimit, limit < song.blocks ? limit : song.blocks);
        tryMix(workers);
        idle.reset();
      }
      if (sunk == song.blocks) return FLOW_DONE;
    } else if (mixed == song.blocks) {
      return FLOW_DONE;
    }
    if (runOneJob(workers, 0)) {
      idle.reset();
    } else {
      idle.wait();
    }
  }
}

}  // namespace

FlowResult renderFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song) {
  return runFlow<false>(workers, tables, song, nullptr);
}

FlowResult streamFlow(InstrumentWorkers& workers, const SynthTables& tables, const SongFlow& song,
                      const FlowSink& sink) {
  return runFlow<true>(workers, tables, song, &sink);
}
