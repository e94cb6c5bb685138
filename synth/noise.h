// Stereo white-noise layer read from the shared table, optionally band-limited.
// Takes the noise parameters, the modulation and the velocity factor; gives the block.
#pragma once
#include <cstdint>
#include "player/stereo_buffer.h"

struct RandomSource;

struct Filter;
struct SynthTables;
struct InstrumentParams;
struct ModMatrix;

struct NoiseGenerator {
  uint32_t readPosLeft;
  uint32_t readPosRight;
  bool filterOn;
  Filter* highPass;
  Filter* lowPass;
  float level;
};

// Allocates the two filters (low-pass first); false when either is missing, in which
// case the noise plays unfiltered.
bool initNoise(NoiseGenerator& noise);
void destroyNoise(NoiseGenerator& noise);   // frees them in the same order
void resetNoise(NoiseGenerator& noise, RandomSource& random);
void setupNoise(const SynthTables& tables, const InstrumentParams& params,
                NoiseGenerator& noise, const ModMatrix& matrix, float velocityFactor);
// Writes (not adds) every frame of both channels: noise or zeros, band-limited when
// filterOn (writeNoise, then the low-pass and the high-pass).
void renderNoise(const SynthTables& tables, NoiseGenerator& noise, StereoBuffer buffer,
                 uint32_t frames);
// renderNoise in two halves, so that the band filters of several voices can run
// together: the unfiltered samples, and whether the band filters are due on them.
void writeNoise(const SynthTables& tables, NoiseGenerator& noise, StereoBuffer buffer,
                uint32_t frames);
bool noiseFilterDue(const NoiseGenerator& noise);
