// The last step of every block, whoever rendered its instruments: their outputs into the
// mix in slot order, and the mix into 16-bit PCM.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

// Adds count outputs into mix, each with the gain curve's parameter mixParameter, the
// first onto what would be a cleared mix (no outputs: a cleared mix), then converts it
// into interleaved PCM at pcmGain.
void mixBlock(const StereoBuffer* outputs, uint32_t count, float mixParameter, StereoBuffer mix,
              float pcmGain, int16_t* pcm, uint32_t frames);
// mixBlock for a face that plays floats: the mix becomes the values toPcm16 would round
// at pcmGain, over 16-bit full scale (exact, as 32768 is a power of two), unclipped.
void mixBlockToFullScale(const StereoBuffer* outputs, uint32_t count, float mixParameter,
                         StereoBuffer mix, float pcmGain, uint32_t frames);
