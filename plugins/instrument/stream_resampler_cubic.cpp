// The stream resampled by cubic (Catmull-Rom) interpolation: the Windows builds, for
// which Debian carries no libsamplerate. Plainer than the Linux builds' sinc at rates
// other than the engine's; at the engine's own rate no build resamples.
#include <new>

#include "plugins/instrument/stream_resampler.h"

namespace {
constexpr uint32_t HISTORY = 3;   // frames kept from the previous block
}

struct StreamResampler {
  double step;       // input frames per output frame
  double position;   // of the next output, in frames from the history's first
  float history[HISTORY * 2];
};

StreamResampler* createStreamResampler(double ratio) {
  StreamResampler* resampler = new (std::nothrow) StreamResampler;
  if (resampler == nullptr) return nullptr;
  resampler->step = 1.0 / ratio;
  resetStreamResampler(resampler);
  return resampler;
}

void destroyStreamResampler(StreamResampler* resampler) { delete resampler; }

void resetStreamResampler(StreamResampler* resampler) {
  resampler->position = 1.0;
  for (float& sample : resampler->history) sample = 0.0f;
}

uint32_t resampleStream(StreamResampler* r, const float* in, uint32_t frames, float* out,
                        uint32_t capacity) {
  // Frame i of the history followed by the block.
  auto at = [&](uint32_t i, uint32_t channel) {
    return i < HISTORY ? r->history[2 * i + channel] : in[2 * (i - HISTORY) + channel];
  };
  const uint32_t total = HISTORY + frames;
  uint32_t produced = 0;
  while (produced < capacity && r->position + 2.0 < static_cast<double>(total)) {
    const uint32_t i = static_cast<uint32_t>(r->position);
    const float t = static_cast<float>(r->position - i);
    for (uint32_t c = 0; c < 2; ++c) {
      const float p0 = at(i - 1, c), p1 = at(i, c), p2 = at(i + 1, c), p3 = at(i + 2, c);
      const float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
      const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
      const float d = -0.5f * p0 + 0.5f * p2;
      out[2 * produced + c] = ((a * t + b) * t + d) * t + p1;
    }
    ++produced;
    r->position += r->step;
  }
  float kept[HISTORY * 2];
  for (uint32_t k = 0; k < HISTORY; ++k)
    for (uint32_t c = 0; c < 2; ++c) kept[2 * k + c] = at(total - HISTORY + k, c);
  for (uint32_t k = 0; k < HISTORY * 2; ++k) r->history[k] = kept[k];
  r->position -= static_cast<double>(frames);
  return produced;
}
