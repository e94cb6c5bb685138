// Threads that render the instruments of one block side by side: each instrument's block
// goes into an output of its own, which the player then mixes in slot order, so the mix
// is the one a single thread renders.
#pragma once
#include <atomic>
#include <cstdint>
#include "player/player.h"

class WorkerThread;

// Threads beyond one per instrument slot would find nothing to do.
constexpr uint32_t MAX_RENDER_THREADS = MAX_INSTRUMENTS;

struct InstrumentWorkers {
  // Job k's output, cleared by whoever renders the job.
  float outputs[MAX_INSTRUMENTS][2][BLOCK_FRAMES];
  Instrument* jobs[MAX_INSTRUMENTS];
  uint32_t jobCount;
  // Jobs in the order threads claim them: the dearest first, so that the block's
  // longest render starts at once and the short ones fill in around it.
  uint32_t claimOrder[MAX_INSTRUMENTS];
  const SynthTables* tables;
  // The block's number, its job count and its next unclaimed job in one word, so that a
  // thread still busy with an earlier block can never claim a job of this one.
  std::atomic<uint32_t> claim;
  std::atomic<uint32_t> jobsDone;
  std::atomic<bool> stopRequested;
  uint32_t block;
  uint32_t threadCount;   // worker threads running, beside the caller's own
  uint32_t helpers;       // worker threads that take part in the coming block
  WorkerThread* threads[MAX_RENDER_THREADS - 1];
};

// threads counts the caller's thread too; null when threads is below 2 or memory is short.
// Fewer threads run when the system makes fewer.
InstrumentWorkers* createInstrumentWorkers(uint32_t threads);
// Stops and joins the threads and frees the record; null is allowed.
void destroyInstrumentWorkers(InstrumentWorkers*& workers);
StereoBuffer jobOutput(InstrumentWorkers& workers, uint32_t job);
// Sets claimOrder and helpers from each job's render cost.
void orderJobs(InstrumentWorkers& workers);
// Renders the jobs set in jobs[0 .. jobCount) on the workers and the caller's thread
// and returns when all are done. Allocates and locks nothing.
void renderJobs(InstrumentWorkers& workers, const SynthTables& tables);
