/*
 * Sums one block's instrument outputs in float, then converts the sum to PCM.
 */
#include "player/block_mix.h"

#include "runtime/bytes.h"

void mixBlock(const StereoBuffer* outputs, uint32_t count, float mixParameter, StereoBuffer mix,
              float pcmGain, int16_t* pcm, uint32_t frames) {
  for (uint32_t i = 0; i < count; ++i) mixInto(mix, outputs[i], frames, mixParameter, i == 0);
  // Here no output has overwritten the mix's old samples, which would otherwise be converted.
  if (count == 0) {
    fillBytes(mix.left, 0, frames * sizeof(float));
    fillBytes(mix.right, 0, frames * sizeof(float));
  }
  toPcm16(mix, pcm, pcmGain, frames);
}
