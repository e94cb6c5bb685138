/*
 * Both entry points sum the outputs through mixOutputs, then finish differently: one converts the
 * mix to PCM, the other rescales it in place.
 */
#include "player/block_mix.h"

#include "runtime/bytes.h"

namespace {

constexpr float PCM_FULL_SCALE_INVERSE = 1.0f / 32768.0f;

// Inlined: the Windows program, which has only mixBlock, keeps it as small as it was.
[[gnu::always_inline]] inline void mixOutputs(const StereoBuffer* outputs, uint32_t count, float mixParameter,
                StereoBuffer mix, uint32_t frames) {
  // Only output 0 passes true, so old samples in mix need no clearing first.
  for (uint32_t i = 0; i < count; ++i) mixInto(mix, outputs[i], frames, mixParameter, i == 0);
  // With no outputs the loop writes nothing, and the mix's old samples would remain.
  if (count == 0) {
    fillBytes(mix.left, 0, frames * sizeof(float));
    fillBytes(mix.right, 0, frames * sizeof(float));
  }
}

}  // namespace

void mixBlock(const StereoBuffer* outputs, uint32_t count, float mixParameter, StereoBuffer mix,
              float pcmGain, int16_t* pcm, uint32_t frames) {
  mixOutputs(outputs, count, mixParameter, mix, frames);
  toPcm16(mix, pcm, pcmGain, frames);
}

void mixBlockToFullScale(const StereoBuffer* outputs, uint32_t count, float mixParameter,
                         StereoBuffer mix, float pcmGain, uint32_t frames) {
  mixOutputs(outputs, count, mixParameter, mix, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    // A sample of 1.5 at gain 32768 becomes 49152, then 1.5 again.
    mix.left[i] = mix.left[i] * pcmGain * PCM_FULL_SCALE_INVERSE;
    mix.right[i] = mix.right[i] * pcmGain * PCM_FULL_SCALE_INVERSE;
  }
}
