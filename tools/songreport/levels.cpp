/*
 * Gathers plain sums over a span of samples and converts to decibels only when asked, so spans
 * measured apart can be merged with add and still give the exact RMS of the whole.
 */
#include "tools/songreport/levels.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double FULL_SCALE = 32768.0;

}  // namespace

Levels measure(const Pcm& pcm, size_t firstFrame, size_t endFrame) {
  Levels levels;
  size_t end = endFrame * 2 < pcm.size() ? endFrame * 2 : pcm.size();
  for (size_t i = firstFrame * 2; i < end; ++i) {
    // Widened before the abs, so -32768 yields 32768 and counts as at the limit.
    int32_t value = pcm[i];
    int32_t magnitude = std::abs(value);
    levels.sumOfSquares += double(value) * value;
    levels.atLimit += magnitude >= PCM_LIMIT ? 1 : 0;
    if (magnitude > levels.peak) levels.peak = magnitude;
  }
  // The comparison keeps the unsigned subtraction from wrapping when the span starts beyond the
  // end of pcm.
  levels.samples = end > firstFrame * 2 ? end - firstFrame * 2 : 0;
  return levels;
}

void add(Levels& total, const Levels& part) {
  total.sumOfSquares += part.sumOfSquares;
  total.samples += part.samples;
  total.atLimit += part.atLimit;
  if (part.peak > total.peak) total.peak = part.peak;
}

double toDbfs(double amplitude) {
  // Written as a negation so that NaN also ends up here.
  if (!(amplitude > 0.0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(amplitude / FULL_SCALE);
}

double rmsDbfs(const Levels& levels) {
  if (levels.samples == 0) return toDbfs(0.0);
  return toDbfs(std::sqrt(levels.sumOfSquares / double(levels.samples)));
}

double peakDbfs(const Levels& levels) { return toDbfs(levels.peak); }

double limitShare(const Levels& levels) {
  return levels.samples == 0 ? 0.0 : double(levels.atLimit) / double(levels.samples);
}
