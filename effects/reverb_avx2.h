// The reverb's lane work in eight-lane form (reverb_avx2.cpp, built with AVX2 where the
// build carries it): the same operations in the same order per lane as reverb.cpp's.
#pragma once
#include <cstdint>
#include "effects/reverb.h"

// accumulator[j] = 0 + gain x comb 0's output + ... + gain x comb 7's, in comb order.
void addCombOutputsAvx2(const ReverbComb (&combs)[REVERB_COMB_COUNT], float gain,
                        float* accumulator, uint32_t frames);
// Every comb of both channels, eight to a vector: low-pass and write-back per frame.
void runCombsAvx2(ReverbComb* const (&combs)[2 * REVERB_COMB_COUNT], float damp1, float damp2,
                  float feedback, const float* input, uint32_t frames);
// One all-pass in place, eight frames to a vector.
void runAllpassAvx2(ReverbAllpass& allpass, float feedback, float* samples, uint32_t frames);
