// Equalizer: three bands split by two cascades of four one-pole low-passes (880 Hz and
// 5,000 Hz), weighted and summed. At unit gains the sum is the input three samples late.
// setEqualizer decodes the three band gains and the split coefficients; processEqualizer
// reads it and processes a block.
#pragma once
#include <cstdint>
#include <xmmintrin.h>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr int EQUALIZER_STAGES = 4;
constexpr int EQUALIZER_HISTORY = 3;

// Every vector: left channel in lane 3, right in lane 2, lanes 0 and 1 zero.
struct Equalizer {
  __m128 low[EQUALIZER_STAGES];        // 880 Hz cascade
  __m128 high[EQUALIZER_STAGES];       // 5,000 Hz cascade
  __m128 previous[EQUALIZER_HISTORY];  // inputs one, two and three samples back
};

// 2p up to 0.5 (0 .. 1), then 10 (2p - 1)^2 + 1 (up to 11 at p = 1).
float equalizerGain(float parameter);

// One block's gains and cascade coefficients, decoded from the parameters, each in every
// lane of its vector.
struct EqualizerSettings {
  __m128 gainLow;
  __m128 gainMid;
  __m128 gainHigh;
  __m128 lowCoefficient;    // of each stage of the 880 Hz cascade
  __m128 highCoefficient;   // of the 5,000 Hz cascade
};
EqualizerSettings setEqualizer(uint32_t sampleRate, const InstrumentParams& params);

void* createEqualizer();
void processEqualizer(void* state, uint32_t sampleRate, const InstrumentParams& params,
                      StereoBuffer buffer, uint32_t frames);
