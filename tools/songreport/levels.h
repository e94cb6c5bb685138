// Levels of 16-bit stereo PCM: peak, RMS and the samples at full scale, per span of
// frames, in decibels relative to full scale.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/songreport/pcm.h"

constexpr int16_t PCM_LIMIT = 32767;  // the converter's clamp: a sample here has clipped

struct Levels {
  double sumOfSquares = 0.0;
  uint64_t samples = 0;   // values, both channels counted
  uint64_t atLimit = 0;   // values at +-PCM_LIMIT or beyond
  int32_t peak = 0;       // largest magnitude
};

// Interleaved stereo frames [firstFrame, endFrame) of pcm (clamped to its length).
Levels measure(const Pcm& pcm, size_t firstFrame, size_t endFrame);
void add(Levels& total, const Levels& part);
double rmsDbfs(const Levels& levels);    // -infinity for silence
double peakDbfs(const Levels& levels);
double limitShare(const Levels& levels); // share of values at the limit, 0..1
double toDbfs(double amplitude);         // amplitude in 16-bit steps
