// Distortion: a memoryless power-curve waveshaper read from a table.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct InstrumentParams;

constexpr uint32_t DISTORTION_CURVE_SIZE = 32768;

struct Distortion {
  float curveExponent;   // exponent the curve was built for; -1 until the first block
  float curve[DISTORTION_CURVE_SIZE];   // (i / 32768) ^ curveExponent
};

void* createDistortion();
void processDistortion(void* state, uint32_t sampleRate, const InstrumentParams& params,
                       StereoBuffer buffer, uint32_t frames);
