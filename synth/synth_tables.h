// The shared lookup tables every rendering operation receives first.
#pragma once
#include <cstdint>

constexpr uint32_t TABLE_SIZE = 4096;
constexpr uint32_t NOTE_COUNT = 128;
constexpr uint32_t RANDOM_VALUE_COUNT = 256;
constexpr uint32_t NOISE_TABLE_SIZE = 65536;

struct SynthTables {
  uint32_t sampleRate;
  float randomSines[TABLE_SIZE];      // sine of a random angle each
  float sine[TABLE_SIZE];             // one period
  float expDecay[TABLE_SIZE];         // e^(-5 i / 4096)
  float noteFrequency[NOTE_COUNT];    // equal temperament, note 69 = 440 Hz
  float randomValues[RANDOM_VALUE_COUNT];  // uniform in [0, 1]
  float noise[NOISE_TABLE_SIZE];      // uniform in about [-1, 1]
};

// Fills every table but the sample rate, drawing from one counter-seeded generator.
void fillTables(SynthTables& tables);
