// The plugin's stream from the engine's rate to the host's: stereo, interleaved, fed a
// block at a time. Made and measured outside the audio thread; resample and reset are
// for it.
#pragma once
#include <cstdint>

struct StreamResampler;

StreamResampler* createStreamResampler(double ratio);   // host rate / engine rate
void destroyStreamResampler(StreamResampler* resampler);  // null is allowed
void resetStreamResampler(StreamResampler* resampler);
// Feeds `frames` frames, writes what comes out (at most `capacity` frames) and returns
// how many frames that is.
uint32_t resampleStream(StreamResampler* resampler, const float* in, uint32_t frames,
                        float* out, uint32_t capacity);

// How late an impulse comes out (delay) and how far the output falls behind a block's
// share of host frames at worst (lag), in host frames, streaming blocks of `block`.
struct ResamplerTiming {
  uint32_t delay;
  uint32_t lag;
};
ResamplerTiming measureStreamResampler(double ratio, uint32_t block);
