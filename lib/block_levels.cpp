#include "lib/block_levels.h"

#include <xmmintrin.h>

#include "synth/instrument.h"

namespace {

constexpr float PCM_FULL_SCALE = 32767.0f;

float squareRoot(float value) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(value))); }

float magnitude(float value) { return value < 0.0f ? -value : value; }

}  // namespace

float outputScale(const Player& player) {
  return mixGain(INSTRUMENT_MIX_PARAMETER) * player.masterVolume * PCM_GAIN_FACTOR / PCM_FULL_SCALE;
}

void outputLevels(StereoBuffer output, float scale, BlockLevels& levels) {
  double squares = 0.0;
  float peak = 0.0f;
  for (uint32_t i = 0; i < BLOCK_FRAMES; ++i) {
    const float left = output.left[i] * scale;
    const float right = output.right[i] * scale;
    squares += static_cast<double>(left) * left + static_cast<double>(right) * right;
    if (magnitude(left) > peak) peak = magnitude(left);
    if (magnitude(right) > peak) peak = magnitude(right);
  }
  levels.rms = squareRoot(static_cast<float>(squares / (2.0 * BLOCK_FRAMES)));
  levels.peak = peak;
}

float latestEnvelope(const Instrument& instrument) {
  // The least age; the higher voice on a tie.
  int32_t chosen = -1;
  for (int32_t v = 0; v < VOICE_COUNT_MAX; ++v) {
    const Voice& voice = instrument.voices[v];
    if (voice.sounding && (chosen < 0 || voice.age <= instrument.voices[chosen].age)) chosen = v;
  }
  return chosen < 0 ? 0.0f : instrument.voices[chosen].modMatrix.env1.level;
}

void pcmLevels(const int16_t* pcm, BlockLevels& levels) {
  // Whole numbers: the sum is exact whatever the order. Signed, as 32-bit x86 converts
  // those to double without a runtime.
  int64_t squares = 0;
  int32_t peak = 0;
  for (uint32_t i = 0; i < BLOCK_FRAMES * 2; ++i) {
    const int32_t value = pcm[i];
    squares += value * value;
    const int32_t size = value < 0 ? -value : value;
    if (size > peak) peak = size;
  }
  const float mean = static_cast<float>(static_cast<double>(squares) / (2.0 * BLOCK_FRAMES));
  levels.rms = squareRoot(mean) / PCM_FULL_SCALE;
  levels.peak = static_cast<float>(peak) / PCM_FULL_SCALE;
  levels.envelope = 0.0f;
}
