// Distortion: a memoryless power-curve waveshaper read from a table. setDistortion takes
// the amount and keeps the curve; renderDistortion takes the curve and shapes a block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr uint32_t DISTORTION_CURVE_SIZE = 32768;

struct Distortion {
  float curveExponent;   // exponent the curve was built for; -1 until the first block
  float curve[DISTORTION_CURVE_SIZE];   // (i / 32768) ^ curveExponent
};

// The curve's exponent for an amount.
inline float distortionExponent(float amount) { return 1.0f - amount; }

void* createDistortion();
// Builds the curve for the amount, unless it is built for it already.
void setDistortion(Distortion& distortion, float amount);
void renderDistortion(const Distortion& distortion, StereoBuffer buffer, uint32_t frames);
// The chain's entry: the two above with the instrument's amount.
void processDistortion(void* state, uint32_t sampleRate, const InstrumentParams& params,
                       StereoBuffer buffer, uint32_t frames);
