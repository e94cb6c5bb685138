// Whole songs: the embedded song's export as a multiple of real time and its memory
// peak, its slowest block and release tails, and the slowest block of the stress song.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <string>
#include <limits>
#include <vector>

#include "bench_support.h"
#include "heap_peak.h"
#include "platform/platform.h"
#include "player/instrument_workers.h"
#include "runtime/vector_form.h"
#include "runtime/memory.h"
#include "song/lumentide.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double MEGABYTE = 1024.0 * 1024.0;
constexpr uint32_t STRESS_BLOCKS = 400;   // about 4.6 s of held notes

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The export as the program runs it: load, render the whole song into one buffer, on
// the given number of threads (0: one per processor, as the program does). Other work
// on the machine only ever slows a run down, so the fastest of several runs is the
// figure; the median run is shown beside it.
constexpr int EXPORT_RUNS = 5;

void exportRow(benchmark::State& state, uint32_t threads) {
  std::vector<double> seconds;
  double songSeconds = 0.0;
  size_t peakBytes = 0;
  for (auto _ : state) {
    resetHeapPeak();
    const size_t before = heapHeld();
    auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
    const float length = songLength(*player);
    int16_t* samples = nullptr;
    const auto start = Clock::now();
    const uint32_t values = renderSong(*player, length, &samples, nullptr, threads);
    seconds.push_back(secondsSince(start));
    peakBytes = std::max(peakBytes, heapPeak() - before);
    songSeconds = double(values / 2) / SAMPLE_RATE;
    heapFree(samples);
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["x_realtime"] = songSeconds / seconds.front();
  state.counters["x_realtime_median"] = songSeconds / seconds[seconds.size() / 2];
  state.counters["heap_peak_MB"] = double(peakBytes) / MEGABYTE;
}
void BM_Export(benchmark::State& state) {
  exportRow(state, state.range(0) == 0 ? platformProcessorCount()
                                       : static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_Export)->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)
    ->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

// The one-thread export with the lane kernels held to one form, side by side.
void BM_ExportInForm(benchmark::State& state, VectorForm form) {
  const VectorForm before = vectorForm();
  if (!forceVectorForm(form)) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  exportRow(state, 1);
  forceVectorForm(before);
}
BENCHMARK_CAPTURE(BM_ExportInForm, threads1/sse2, VECTOR_SSE2)
    ->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportInForm, threads1/avx2, VECTOR_AVX2)
    ->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

// Every solo of the embedded song from one render on one thread (renderSongSolos), as a
// report of all instruments needs them; each block's PCM is only summed.
void BM_SongSolos(benchmark::State& state) {
  std::vector<double> seconds;
  uint64_t sum = 0;
  for (auto _ : state) {
    auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
    const auto start = Clock::now();
    renderSongSolos(*player, songLength(*player),
                    [](void* context, uint32_t, uint32_t, const int16_t* pcm) {
                      *static_cast<uint64_t*>(context) += uint16_t(pcm[0]);
                    },
                    &sum);
    seconds.push_back(secondsSince(start));
  }
  benchmark::DoNotOptimize(sum);
  state.counters["seconds"] = *std::min_element(seconds.begin(), seconds.end());
}
BENCHMARK(BM_SongSolos)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The flow's job timings of one all-cores export, kept as the threads report them: each
// thread into a log of its own, so that the timings add no contended write to the jobs.
struct JobLog {
  std::mutex lock;
  std::vector<std::unique_ptr<std::vector<FlowJobTime>>> threads;
  Clock::time_point origin = Clock::now();
  size_t reserve = 0;
  uint32_t generation = 0;   // a new log per export, so no thread keeps a stale one

  std::vector<FlowJobTime> all() {
    std::vector<FlowJobTime> jobs;
    for (auto& thread : threads) jobs.insert(jobs.end(), thread->begin(), thread->end());
    return jobs;
  }
};

uint64_t logNow(void* context) {
  const JobLog& log = *static_cast<JobLog*>(context);
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - log.origin).count());
}

void logJob(void* context, const FlowJobTime& job) {
  JobLog& log = *static_cast<JobLog*>(context);
  thread_local std::vector<FlowJobTime>* mine = nullptr;
  thread_local const JobLog* of = nullptr;
  thread_local uint32_t generation = 0;
  if (of != &log || generation != log.generation) {
    std::lock_guard<std::mutex> hold(log.lock);
    log.threads.push_back(std::make_unique<std::vector<FlowJobTime>>());
    mine = log.threads.back().get();
    mine->reserve(log.reserve);
    of = &log;
    generation = log.generation;
  }
  mine->push_back(job);
}

// The longest chain of jobs that must run in order, with as many threads as there are
// jobs ready, from the jobs' own durations: a strand's dispatches in the flow's order
// (block by block, slot by slot, one at a time), each after the strand's voices of the
// block before are mixed and once the mix of STRAND_OUTPUTS blocks back freed its output;
// its voice groups after its dispatch, their mix after the last group, its chain after
// that and after its chain of the block before; a block's mix after every chain of it
// and after the mix before. Also says what that path is made of.
struct CriticalPath {
  double seconds;
  std::string bound;
};

CriticalPath criticalPath(const std::vector<FlowJobTime>& jobs, uint32_t strands, uint32_t blocks) {
  const size_t cells = size_t(strands) * blocks;
  std::vector<double> dispatch(cells, 0), voices(cells, 0), voicesMix(cells, 0), chain(cells, 0);
  std::vector<double> mix(blocks, 0);
  for (const FlowJobTime& job : jobs) {
    const double d = double(job.end - job.start) * 1e-9;
    if (job.block >= blocks || job.strand >= strands) continue;
    const size_t at = size_t(job.block) * strands + job.strand;
    switch (job.kind) {
      case FLOW_DISPATCH: dispatch[at] += d; break;
      case FLOW_VOICES: voices[at] = std::max(voices[at], d); break;   // groups side by side
      case FLOW_VOICES_MIX: voicesMix[at] += d; break;
      case FLOW_CHAIN: chain[at] += d; break;
      case FLOW_MIX: mix[job.block] += d; break;
    }
  }
  // Finish times, and for each its predecessor on the longest path (what it waited on).
  std::vector<double> dispatchEnd(cells), mixedEnd(cells), chainEnd(cells), mixEnd(blocks);
  double lastDispatch = 0;
  double strandTotal[64] = {}, chainTotal[64] = {};
  double dispatchOf[64] = {}, voicesOf[64] = {}, voicesMixOf[64] = {};
  double dispatchTotal = 0, mixTotal = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t s = 0; s < strands; ++s) {
      const size_t at = size_t(b) * strands + s;
      double ready = lastDispatch;
      if (b > 0) ready = std::max(ready, mixedEnd[at - strands]);
      if (b >= STRAND_OUTPUTS) ready = std::max(ready, mixEnd[b - STRAND_OUTPUTS]);
      dispatchEnd[at] = ready + dispatch[at];
      lastDispatch = dispatchEnd[at];
      mixedEnd[at] = dispatchEnd[at] + voices[at] + voicesMix[at];
      chainEnd[at] = std::max(mixedEnd[at], b > 0 ? chainEnd[at - strands] : 0.0) + chain[at];
      if (s < 64) {
        strandTotal[s] += dispatch[at] + voices[at] + voicesMix[at];
        dispatchOf[s] += dispatch[at];
        voicesOf[s] += voices[at];
        voicesMixOf[s] += voicesMix[at];
        chainTotal[s] += chain[at];
      }
      dispatchTotal += dispatch[at];
    }
    double ready = b > 0 ? mixEnd[b - 1] : 0.0;
    for (uint32_t s = 0; s < strands; ++s) ready = std::max(ready, chainEnd[size_t(b) * strands + s]);
    mixEnd[b] = ready + mix[b];
    mixTotal += mix[b];
  }
  // The largest of the lower bounds names what holds the path up.
  std::string bound = "the dispatches in order";
  double most = dispatchTotal;
  for (uint32_t s = 0; s < strands && s < 64; ++s) {
    if (strandTotal[s] > most) {
      most = strandTotal[s];
      char parts[120];
      std::snprintf(parts, sizeof parts, " (dispatch %.0f%%, voices %.0f%%, their mix %.0f%%)",
                    100.0 * dispatchOf[s] / most, 100.0 * voicesOf[s] / most,
                    100.0 * voicesMixOf[s] / most);
      bound = "strand " + std::to_string(s) + "'s voices block after block" + parts;
    }
    if (chainTotal[s] > most) {
      most = chainTotal[s];
      bound = "strand " + std::to_string(s) + "'s effect chain block after block";
    }
  }
  if (mixTotal > most) bound = "the mix block after block";
  char text[240];
  std::snprintf(text, sizeof text, "%s, %.0f%% of the path", bound.c_str(),
                100.0 * std::max(most, mixTotal) / mixEnd[blocks - 1]);
  return {mixEnd[blocks - 1], text};
}

// The all-cores export beside its critical path, in pairs of runs: one timed job by job
// for the path, one plain for the export's speed. x_bound is the song's seconds over the
// path's, fraction_of_bound the export's speed over that, each the best of its runs.
void BM_ExportCriticalPath(benchmark::State& state) {
  const uint32_t threads = platformProcessorCount();
  double bestExport = 1e30, bestPath = 1e30, songSeconds = 0.0;
  std::string bound;
  for (auto _ : state) {
    auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
    const float length = songLength(*player);
    const uint32_t blocks = songBlockCount(*player, length);
    uint32_t strands = 0;
    for (Instrument* instrument : player->instruments) strands += instrument != nullptr;
    static uint32_t exports = 0;
    JobLog log;
    log.reserve = size_t(blocks) * (strands * 4 + 1);
    log.generation = ++exports;
    const FlowTimer timer = {logNow, logJob, &log};
    setFlowTimer(&timer);
    int16_t* samples = nullptr;
    renderSong(*player, length, &samples, nullptr, threads);
    setFlowTimer(nullptr);
    heapFree(samples);
    // The export itself from a fresh player without the timings, whose clock reads would
    // slow it down.
    player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
    const auto start = Clock::now();
    const uint32_t values = renderSong(*player, length, &samples, nullptr, threads);
    const double seconds = secondsSince(start);
    heapFree(samples);
    songSeconds = double(values / 2) / SAMPLE_RATE;
    const CriticalPath path = criticalPath(log.all(), strands, blocks);
    bestExport = std::min(bestExport, seconds);
    if (path.seconds < bestPath) {
      bestPath = path.seconds;
      bound = path.bound;
    }
  }
  state.counters["x_realtime"] = songSeconds / bestExport;
  state.counters["x_bound"] = songSeconds / bestPath;
  state.counters["fraction_of_bound"] = bestPath / bestExport;
  state.SetLabel("bound: " + bound);
}
BENCHMARK(BM_ExportCriticalPath)->Unit(benchmark::kSecond)->Iterations(EXPORT_RUNS)->UseRealTime();

// Times every block of a render; the slowest decides whether listening glitches. The
// song renders several times from its start, the same samples each time, and each
// block counts with its fastest pass: a pass that other work on the machine
// interrupted says nothing of the block. The first block of the first pass, which also
// creates the effect states, is reported on its own; the slowest block of the first
// pass alone is shown too.
constexpr int BLOCK_PASSES = 3;

struct BlockTimes {
  double first = 0.0;
  double slowest = 0.0;
  double slowestOnePass = 0.0;
  double total = 0.0;
};

BlockTimes timeBlocks(Player& player, uint32_t blocks) {
  BlockTimes times;
  std::vector<double> fastest(blocks, std::numeric_limits<double>::infinity());
  for (int pass = 0; pass < BLOCK_PASSES; ++pass) {
    startPlayback(player, 0.0f);
    for (uint32_t b = 0; b < blocks; ++b) {
      const int16_t* block = nullptr;
      const auto start = Clock::now();
      renderBlock(player, &block);
      const double took = secondsSince(start);
      benchmark::DoNotOptimize(block);
      fastest[b] = std::min(fastest[b], took);
      if (pass > 0) continue;
      if (b == 0) {
        times.first = took;
      } else {
        times.slowestOnePass = std::max(times.slowestOnePass, took);
      }
    }
    stopPlayback(player);
  }
  for (uint32_t b = 1; b < blocks; ++b) times.slowest = std::max(times.slowest, fastest[b]);
  for (uint32_t b = 0; b < blocks; ++b) times.total += fastest[b];
  return times;
}

void reportBlocks(benchmark::State& state, const BlockTimes& times, uint32_t blocks) {
  state.counters["first_block_ms"] = times.first * 1e3;
  state.counters["slowest_block_ms"] = times.slowest * 1e3;
  state.counters["slowest_pct_of_play"] = 100.0 * times.slowest / BLOCK_SECONDS;
  state.counters["slowest_one_pass_ms"] = times.slowestOnePass * 1e3;
  state.counters["mean_block_ms"] = times.total / blocks * 1e3;
}

void BM_EmbeddedSongBlocks(benchmark::State& state) {
  auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  const uint32_t blocks = songBlockCount(*player, songLength(*player));
  BlockTimes times;
  for (auto _ : state) times = timeBlocks(*player, blocks);
  reportBlocks(state, times, blocks);
}
BENCHMARK(BM_EmbeddedSongBlocks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StressSongBlocks(benchmark::State& state) {
  const std::vector<uint8_t> song = stressSong();
  auto player = makePlayer(song.data(), static_cast<uint32_t>(song.size()));
  BlockTimes times;
  for (auto _ : state) times = timeBlocks(*player, STRESS_BLOCKS);
  reportBlocks(state, times, STRESS_BLOCKS);
}
BENCHMARK(BM_StressSongBlocks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The stress song's blocks with the lane kernels held to the SSE2 form, beside the row
// above in the form the processor chose.
void BM_StressSongBlocksSse2(benchmark::State& state) {
  const VectorForm before = vectorForm();
  forceVectorForm(VECTOR_SSE2);
  BM_StressSongBlocks(state);
  forceVectorForm(before);
}
BENCHMARK(BM_StressSongBlocksSse2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The song's last seconds and then its release tails: the time per block must stay
// flat while the tails decay towards denormal range (flush-to-zero keeps it so).
void BM_ReleaseTail(benchmark::State& state) {
  constexpr int TAIL_BLOCKS = 1000;
  constexpr int WINDOW = 100;
  auto player = makePlayer(LUMENTIDE_SONG, LUMENTIDE_SONG_SIZE);
  const float length = songLength(*player);
  for (auto _ : state) {
    startPlayback(*player, length - 4.0f);
    const int16_t* block = nullptr;
    while (player->playTime < length) renderBlock(*player, &block);
    double early = 0.0, late = 0.0;
    for (int b = 0; b < TAIL_BLOCKS; ++b) {
      const auto start = Clock::now();
      renderBlock(*player, &block);
      const double took = secondsSince(start);
      if (b < WINDOW) early += took;
      if (b >= TAIL_BLOCKS - WINDOW) late += took;
    }
    stopPlayback(*player);
    state.counters["early_tail_us_per_block"] = early / WINDOW * 1e6;
    state.counters["late_tail_us_per_block"] = late / WINDOW * 1e6;
  }
}
BENCHMARK(BM_ReleaseTail)->Unit(benchmark::kMillisecond)->Iterations(1);

// The embedded song's events played over and over for half an hour, as song bytes: the
// same instruments and notes, a length no song buffer would suit.
std::vector<uint8_t> loopedEmbeddedSong(double minutes) {
  const uint8_t* in = LUMENTIDE_SONG;
  auto u16 = [](const uint8_t* at) { return uint32_t(at[0] | at[1] << 8); };
  const uint32_t count = u16(in), tempo = u16(in + 2);
  std::vector<uint32_t> events(count);
  for (uint32_t t = 0; t < count; ++t) events[t] = u16(in + 4 + 2 * t);
  const uint8_t* params = in + 4 + 2 * count + 4;
  const uint8_t* track = params + 112 * count + 4;
  // Ticks of four a beat; the loop is as long as the longest track, rounded up to a bar.
  std::vector<std::vector<uint32_t>> ticks(count);
  uint32_t loop = 0;
  const uint8_t* at = track;
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t tick = 0;
    for (uint32_t k = 0; k < events[t]; ++k) ticks[t].push_back(tick += u16(at + 2 * k));
    if (!ticks[t].empty()) loop = std::max(loop, ticks[t].back());
    at += 4 * events[t];
  }
  loop = (loop / 16 + 1) * 16;
  const double loopSeconds = loop * (60.0 / (4.0 * tempo));
  uint32_t maxEvents = 1;
  for (uint32_t n : events) maxEvents = std::max(maxEvents, n);
  const uint32_t repeats = std::min<uint32_t>(uint32_t(minutes * 60.0 / loopSeconds) + 1, 65535 / maxEvents);
  std::vector<uint8_t> out(in, in + 4);
  auto put = [&](uint32_t value) { out.insert(out.end(), {uint8_t(value), uint8_t(value >> 8)}); };
  for (uint32_t n : events) put(n * repeats);
  out.insert(out.end(), in + 4 + 2 * count, track);
  at = track;
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t previous = 0;
    for (uint32_t r = 0; r < repeats; ++r)
      for (uint32_t k = 0; k < events[t]; ++k) {
        put(r * loop + ticks[t][k] - previous);
        previous = r * loop + ticks[t][k];
      }
    for (int part = 1; part <= 2; ++part)
      for (uint32_t r = 0; r < repeats; ++r)
        out.insert(out.end(), at + 2 * events[t] + (part - 1) * events[t], at + 2 * events[t] + part * events[t]);
    at += 4 * events[t];
  }
  out.insert(out.end(), {'E', 'N', 'D', 'S'});
  return out;
}

// brrender's way for a long song: streamed a stretch at a time on every processor, so
// the heap holds the instruments and one ring of blocks whatever the length (the goal:
// the process stays under 128 MB resident).
void BM_LongStreamedRender(benchmark::State& state) {
  const std::vector<uint8_t> song = loopedEmbeddedSong(30.0);
  double songSeconds = 0.0, seconds = 0.0;
  size_t peakBytes = 0;
  for (auto _ : state) {
    resetHeapPeak();
    const size_t before = heapHeld();
    auto player = makePlayer(song.data(), static_cast<uint32_t>(song.size()));
    uint64_t values = 0;
    auto sink = [](void* context, const int16_t*, uint32_t count) {
      *static_cast<uint64_t*>(context) += count;
      return true;
    };
    const auto start = Clock::now();
    streamSong(*player, songLength(*player), 256, sink, &values, nullptr, platformProcessorCount());
    seconds = secondsSince(start);
    peakBytes = heapPeak() - before;
    songSeconds = double(values / 2) / SAMPLE_RATE;
  }
  state.counters["song_minutes"] = songSeconds / 60.0;
  state.counters["x_realtime"] = songSeconds / seconds;
  state.counters["heap_peak_MB"] = double(peakBytes) / MEGABYTE;
}
BENCHMARK(BM_LongStreamedRender)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

}  // namespace bench
