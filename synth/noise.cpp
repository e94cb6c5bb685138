/*
 * Plays stereo noise by looping over one shared table with a read position for each channel, then
 * narrows it to a band with a low-pass and a high-pass. Setup derives the level and the filter
 * corners, and rendering carries the positions on from block to block. The filters run only on
 * what setup decided, so setup has to come between a reset and the first audible block.
 */
#include "synth/noise.h"

#include "runtime/bytes.h"
#include "synth/filter.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/random.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t START_RANGE = NOISE_TABLE_SIZE / 2;   // both reads start in the first half
// Wraps a position by masking, which works only while the table size is a power of two.
constexpr uint32_t READ_MASK = NOISE_TABLE_SIZE - 1;
constexpr float UNFILTERED_WIDTH = 0.99f;
constexpr float BAND_RESONANCE = 0.05f;
constexpr float SILENT_LEVEL = 0.01f;

}  // namespace

bool initNoise(NoiseGenerator& noise) {
  noise.readPosLeft = 0;
  noise.readPosRight = 0;
  noise.filterOn = false;
  noise.level = 0.0f;
  noise.lowPass = createFilter();
  noise.highPass = createFilter();
  // After a false return the generator still owns whichever filter was made.
  return noise.lowPass && noise.highPass;
}

void destroyNoise(NoiseGenerator& noise) {
  destroyFilter(noise.lowPass);
  destroyFilter(noise.highPass);
}

void resetNoise(NoiseGenerator& noise, RandomSource& source) {
  Random random;
  seedFromCounter(random, source);
  // Separate draws let the channels read different stretches of the table, so they do not sound as
  // one centred source.
  noise.readPosLeft = rangeInt(random, 0, START_RANGE);
  noise.readPosRight = rangeInt(random, 0, START_RANGE);
  noise.level = 0.0f;
  noise.filterOn = false;
}

void setupNoise(const SynthTables& tables, const InstrumentParams& params,
                NoiseGenerator& noise, const ModMatrix& matrix, float velocityFactor) {
  // A generator whose filters could not be allocated plays its noise unfiltered.
  const bool haveFilters = noise.lowPass && noise.highPass;
  noise.filterOn = params[NOISE_WIDTH] < UNFILTERED_WIDTH && haveFilters;
  noise.level = params[NOISE_LEVEL] * velocityFactor * modValue(matrix, TARGET_NOISE_LEVEL);
  if (noise.filterOn && noise.level > 0.0f) {
    const float centre = params[NOISE_FREQ];
    const float width = params[NOISE_WIDTH];
    // The band runs from centre - width to centre + width: 0.5 and 0.2 put the high-pass at 0.3
    // and the low-pass at 0.7.
    setFilterCoefficients(tables, *noise.highPass, centre - width, BAND_RESONANCE,
                          FILTER_HIGHPASS);
    setFilterCoefficients(tables, *noise.lowPass, centre + width, BAND_RESONANCE,
                          FILTER_LOWPASS);
  }
}

void writeNoise(const SynthTables& tables, NoiseGenerator& noise, StereoBuffer buffer,
                uint32_t frames) {
  // Written as a negation so that a level that is not a number gives zeros too. The read positions
  // stand still meanwhile.
  if (!(noise.level > SILENT_LEVEL)) {
    fillBytes(buffer.left, 0, frames * sizeof(float));
    fillBytes(buffer.right, 0, frames * sizeof(float));
    return;
  }
  const float level = noise.level;
  uint32_t left = noise.readPosLeft & READ_MASK;
  uint32_t right = noise.readPosRight & READ_MASK;
  for (uint32_t j = 0; j < frames; ++j) {
    buffer.left[j] = tables.noise[left] * level;
    left = (left + 1) & READ_MASK;
    buffer.right[j] = tables.noise[right] * level;
    right = (right + 1) & READ_MASK;
  }
  noise.readPosLeft = left;
  noise.readPosRight = right;
}

bool noiseFilterDue(const NoiseGenerator& noise) {
  return noise.filterOn && noise.level > SILENT_LEVEL;
}

void renderNoise(const SynthTables& tables, NoiseGenerator& noise, StereoBuffer buffer,
                 uint32_t frames) {
  writeNoise(tables, noise, buffer, frames);
  if (noiseFilterDue(noise)) {
    processFilter(*noise.lowPass, FILTER_LOWPASS, buffer, frames);
    processFilter(*noise.highPass, FILTER_HIGHPASS, buffer, frames);
  }
}
