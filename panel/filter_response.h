// A filter's response curve as the engine plays it: the filter the voice would set from
// the patch's cutoff and resonance (unmodulated), fed a quiet sine at each frequency, its
// steady output level against the input's, in decibels.
#pragma once
#include <cstdint>
#include <vector>

#include "synth/filter.h"

struct ResponsePoint {
  float hz;
  float db;
};

constexpr float RESPONSE_LOW_HZ = 20.0f;
constexpr float RESPONSE_HIGH_HZ = 20000.0f;
// points >= 2, spaced evenly on a logarithmic scale from RESPONSE_LOW_HZ to RESPONSE_HIGH_HZ.
std::vector<ResponsePoint> filterResponse(const uint8_t* params, FilterMode mode, uint32_t points);
// The same at given frequencies.
std::vector<ResponsePoint> filterResponseAt(const uint8_t* params, FilterMode mode,
                                            const std::vector<float>& hz);
