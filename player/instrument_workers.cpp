#include "player/instrument_workers.h"

#include <emmintrin.h>

#include "audio/thread.h"
#include "synth/render_cost.h"
#include "runtime/bytes.h"
#include "runtime/memory.h"
#include "synth/voice_pipeline.h"

namespace {

// The claim word, from the top: block number (11 bits), how many worker threads take
// part in the block (5), the block's job count (8) and its next unclaimed job (8).
constexpr uint32_t JOB_BITS = 8;
constexpr uint32_t JOB_MASK = (1u << JOB_BITS) - 1;
constexpr uint32_t COUNT_SHIFT = JOB_BITS;
constexpr uint32_t HELPERS_SHIFT = 2 * JOB_BITS;
constexpr uint32_t HELPERS_MASK = 0x1Fu;
constexpr uint32_t BLOCK_SHIFT = 21;
constexpr uint32_t BLOCK_MASK = 0x7FFu;
static_assert(MAX_INSTRUMENTS <= JOB_MASK, "a job index must fit its bits");
static_assert(MAX_RENDER_THREADS - 1 <= HELPERS_MASK, "the helper count must fit its bits");
constexpr size_t RECORD_ALIGNMENT = 16;
// Busy-waiting is cheapest while blocks follow each other closely; past this many
// rounds a waiting thread hands its processor to others, which matters when there are
// more threads than free processors.
constexpr uint32_t SPINS_BEFORE_YIELD = 2000;
// A thread left out of this many blocks in a row sleeps between its looks at the claim
// word: on a machine busy with other work a thread that only yields still takes its
// share of the processors from those that render.
constexpr uint32_t IDLE_BLOCKS_BEFORE_SLEEP = 8;
constexpr uint32_t IDLE_SLEEP_MILLISECONDS = 1;

uint32_t blockOf(uint32_t claim) { return claim >> BLOCK_SHIFT; }
uint32_t countOf(uint32_t claim) { return (claim >> COUNT_SHIFT) & JOB_MASK; }
uint32_t helpersOf(uint32_t claim) { return (claim >> HELPERS_SHIFT) & HELPERS_MASK; }

void renderJob(InstrumentWorkers& workers, uint32_t job) {
  fillBytes(workers.outputs[job], 0, sizeof workers.outputs[job]);
  renderInstrument(*workers.tables, *workers.jobs[job], jobOutput(workers, job), BLOCK_FRAMES);
}

// Claims and renders jobs of the given block until none is left unclaimed. Every
// decision comes from the claim word alone: a word that shows a free job is a valid
// claim whenever it holds, so even a thread that slept through many blocks claims only
// a job whose data has been published with that word.
void workOn(InstrumentWorkers& workers, uint32_t block) {
  uint32_t claim = workers.claim.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t job = claim & JOB_MASK;
    if (blockOf(claim) != block || job >= countOf(claim)) return;
    if (!workers.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
      continue;
    renderJob(workers, workers.claimOrder[job]);
    workers.jobsDone.fetch_add(1, std::memory_order_release);
    claim = workers.claim.load(std::memory_order_acquire);
  }
}

void pause(uint32_t& spins) {
  if (spins < SPINS_BEFORE_YIELD) {
    ++spins;
    _mm_pause();
  } else {
    platformYield();
  }
}

}  // namespace

class WorkerThread : public Thread {
 public:
  WorkerThread(InstrumentWorkers& workers, uint32_t index) : workers(workers), index(index) {}

  int run() override {
    uint32_t seen = blockOf(workers.claim.load(std::memory_order_acquire));
    uint32_t spins = 0;
    uint32_t idleBlocks = 0;
    while (!workers.stopRequested.load(std::memory_order_acquire)) {
      const uint32_t claim = workers.claim.load(std::memory_order_acquire);
      const uint32_t block = blockOf(claim);
      if (block == seen) {
        if (idleBlocks >= IDLE_BLOCKS_BEFORE_SLEEP) {
          platformSleep(IDLE_SLEEP_MILLISECONDS);
        } else {
          pause(spins);
        }
        continue;
      }
      seen = block;
      if (index < helpersOf(claim)) {
        spins = 0;
        idleBlocks = 0;
        workOn(workers, block);
      } else {
        spins = SPINS_BEFORE_YIELD;   // left out: no reason to keep a processor busy
        ++idleBlocks;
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
  workers->jobCount = 0;
  workers->tables = nullptr;
  workers->claim.store(0);
  workers->jobsDone.store(0);
  workers->stopRequested.store(false);
  workers->block = 0;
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

StereoBuffer jobOutput(InstrumentWorkers& workers, uint32_t job) {
  return {workers.outputs[job][0], workers.outputs[job][1]};
}

void orderJobs(InstrumentWorkers& workers) {
  float cost[MAX_INSTRUMENTS];
  float total = 0.0f;
  for (uint32_t k = 0; k < workers.jobCount; ++k) {
    cost[k] = renderCost(*workers.jobs[k]);
    total += cost[k];
    // Insertion, dearest first; equal costs keep slot order.
    uint32_t at = k;
    while (at > 0 && cost[workers.claimOrder[at - 1]] < cost[k]) {
      workers.claimOrder[at] = workers.claimOrder[at - 1];
      --at;
    }
    workers.claimOrder[at] = k;
  }
  // The block takes at least as long as its dearest job: threads beyond what fills that
  // time only wait for it, and on a busy machine each thread more is one more that can
  // be preempted while it holds a job. One spare thread absorbs a wrong guess.
  // Instruments that cost nothing (silent, their chains asleep) are done at once here.
  uint32_t helpers = 0;
  const float dearest = workers.jobCount > 0 ? cost[workers.claimOrder[0]] : 0.0f;
  if (dearest > 0.0f) {
    const float useful = total / dearest;
    helpers = workers.threadCount;
    if (useful < static_cast<float>(helpers)) helpers = static_cast<uint32_t>(useful) + 1;
  }
  workers.helpers = helpers < workers.threadCount ? helpers : workers.threadCount;
}

void renderJobs(InstrumentWorkers& workers, const SynthTables& tables) {
  workers.tables = &tables;
  workers.jobsDone.store(0, std::memory_order_relaxed);
  workers.block = (workers.block + 1) & BLOCK_MASK;
  // Publishes the jobs, their order, the tables and the cleared count with the word.
  workers.claim.store(workers.block << BLOCK_SHIFT | workers.helpers << HELPERS_SHIFT |
                          workers.jobCount << COUNT_SHIFT,
                      std::memory_order_release);
  workOn(workers, workers.block);
  uint32_t spins = 0;
  while (workers.jobsDone.load(std::memory_order_acquire) != workers.jobCount) pause(spins);
}
