// The shared lookup tables every rendering operation receives first.
#pragma once
#include <cstdint>

struct RandomSource;

constexpr uint32_t TABLE_SIZE = 4096;
constexpr uint32_t NOTE_COUNT = 128;
constexpr uint32_t RANDOM_VALUE_COUNT = 256;
constexpr uint32_t NOISE_TABLE_SIZE = 65536;
// The wave's transform: 512 points, stages of half 1, 2, ..., 256.
constexpr uint32_t WAVE_TRANSFORM_SIZE = 512;
constexpr uint32_t WAVE_TWIDDLE_COUNT = WAVE_TRANSFORM_SIZE - 1;   // 1 + 2 + ... + 256
constexpr uint32_t WAVE_TRANSFORM_BITS = 9;
static_assert(1u << WAVE_TRANSFORM_BITS == WAVE_TRANSFORM_SIZE, "the wave transform's index bits");

struct SynthTables {
  uint32_t sampleRate;
  float randomSines[TABLE_SIZE];      // sine of a random angle each
  float sine[TABLE_SIZE];             // one period
  float expDecay[TABLE_SIZE];         // e^(-5 i / 4096)
  float noteFrequency[NOTE_COUNT];    // equal temperament, note 69 = 440 Hz
  float randomValues[RANDOM_VALUE_COUNT];  // uniform in [0, 1]
  float noise[NOISE_TABLE_SIZE];      // uniform in about [-1, 1]
  // The wave transform's twiddle factors (sign +1), stage by stage: those of half h at
  // [h - 1, 2 h - 1). They depend on nothing else, so no transform makes them again.
  double waveTwiddleRe[WAVE_TWIDDLE_COUNT];
  double waveTwiddleIm[WAVE_TWIDDLE_COUNT];
  uint16_t waveBitReversal[WAVE_TRANSFORM_SIZE];   // each index with its 9 bits reversed
};

// A transform stage's twiddle factors w_0 = 1, w_m = w_(m-1) x step for m < half, in
// double, where step is the rotation by the float angle pi / half through the float
// sine and cosine (its sine signed by sign).
void stageTwiddles(int sign, uint32_t half, double* re, double* im);

// Fills every table but the sample rate, drawing from one generator seeded from the
// player's source.
void fillTables(SynthTables& tables, RandomSource& random);
