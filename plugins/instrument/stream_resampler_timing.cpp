/*
 * Times a resampler by experiment: a throwaway one gets an impulse on the left channel, then
 * silence, for 64 blocks. The loudest output frame gives the delay, the worst shortfall against
 * the frames due gives the lag, and both are 0 if none can be made.
 */
#include <cmath>
#include <cstring>

#include "plugins/instrument/stream_resampler.h"

ResamplerTiming measureStreamResampler(double ratio, uint32_t block) {
  ResamplerTiming timing = {0, 0};
  StreamResampler* probe = createStreamResampler(ratio);
  if (probe == nullptr) return timing;
  constexpr uint32_t BLOCKS = 64;
  constexpr uint32_t MAX_BLOCK = 512;
  constexpr uint32_t OUT_FRAMES = 8192;
  static float in[MAX_BLOCK * 2];
  static float out[OUT_FRAMES * 2];
  if (block > MAX_BLOCK) block = MAX_BLOCK;
  uint64_t produced = 0;
  float peak = 0.0f;
  for (uint32_t b = 0; b < BLOCKS; ++b) {
    std::memset(in, 0, sizeof in);
    if (b == 0) in[0] = 1.0f;
    const uint32_t got = resampleStream(probe, in, block, out, OUT_FRAMES);
    for (uint32_t i = 0; i < got; ++i) {
      if (std::fabs(out[2 * i]) > peak) {
        peak = std::fabs(out[2 * i]);
        timing.delay = static_cast<uint32_t>(produced + i);
      }
    }
    produced += got;
    // At ratio 2 with blocks of 100, 200 frames are due after the first; 150 produced means a lag
    // of 50.
    const double due = std::ceil((b + 1) * block * ratio);
    if (due > static_cast<double>(produced) && due - produced > timing.lag)
      timing.lag = static_cast<uint32_t>(due - produced);
  }
  destroyStreamResampler(probe);
  return timing;
}
