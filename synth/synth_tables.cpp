/*
 * Computes the lookup tables used in rendering. One local generator, seeded once, feeds three of
 * them in turn: 4096 sine angles, 256 plain values, then 65536 noise samples. Adding, dropping or
 * moving a draw therefore changes the random entries that come after it. The other tables draw
 * nothing, and stageTwiddles fills the transform's factors one stage per call.
 */
#include "synth/synth_tables.h"

#include "runtime/numeric.h"
#include "synth/random.h"

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float SINE_STEP = 0.0015339808f;        // 2 pi / 4096
constexpr float DECAY_STEP = -0.001220703125f;    // -5 / 4096, exact
constexpr double LOWEST_NOTE_HZ = 8.1758000497865364;
constexpr double SEMITONE = 1.0594631433486938;   // 2^(1/12) as a float, used in double
constexpr double NOISE_SCALE = 2.0001220703125;   // 2 + 2^-13
constexpr double NOISE_OFFSET = 0.999969482421875;  // 1 - 2^-15
constexpr float PI = 3.14159265358979323846f;

}  // namespace

void stageTwiddles(int sign, uint32_t half, double* re, double* im) {
  const float theta = PI / static_cast<float>(half);
  float stepSine, stepCosine;
  mathSinCos(theta, stepSine, stepCosine);
  const double wpRe = stepCosine;
  const double wpIm = static_cast<double>(sign) * static_cast<double>(stepSine);
  double wRe = 1.0, wIm = 0.0;
  for (uint32_t m = 0; m < half; ++m) {
    re[m] = wRe;
    im[m] = wIm;
    // Both new parts need the old wRe, so it is overwritten last.
    const double nextRe = wRe * wpRe - wIm * wpIm;
    wIm = wRe * wpIm + wIm * wpRe;
    wRe = nextRe;
  }
}

void fillTables(SynthTables& tables, RandomSource& source) {
  Random random;
  // A seeded source moves on by one here, however many values are drawn below.
  seedFromCounter(random, source);

  // Only the random sines draw here, so they take the generator's first 4096 values.
  for (uint32_t i = 0; i < TABLE_SIZE; ++i) {
    float angle = static_cast<float>(range(random, 0.0f, TWO_PI));
    tables.randomSines[i] = mathSin(angle);
    float index = static_cast<float>(i);
    // Entry 1024 is a quarter period; entry 4095 stops one step short of the full one.
    tables.sine[i] = mathSin(index * SINE_STEP);
    tables.expDecay[i] = mathExp(index * DECAY_STEP);
  }

  // The running product stays in double so the top notes carry no accumulated drift.
  double frequency = LOWEST_NOTE_HZ;
  for (uint32_t i = 0; i < NOTE_COUNT; ++i) {
    tables.noteFrequency[i] = static_cast<float>(frequency);
    frequency *= SEMITONE;
  }

  for (uint32_t i = 0; i < RANDOM_VALUE_COUNT; ++i) {
    tables.randomValues[i] = static_cast<float>(range(random, 0.0f, 1.0f));
  }

  // Stage half 1 fills entry 0, half 2 entries 1 and 2, and half 256 entries 255 to 510.
  for (uint32_t half = 1; half < WAVE_TRANSFORM_SIZE; half <<= 1)
    stageTwiddles(+1, half, tables.waveTwiddleRe + half - 1, tables.waveTwiddleIm + half - 1);
  for (uint32_t i = 0; i < WAVE_TRANSFORM_SIZE; ++i) {
    uint32_t reversed = 0;
    // Bit 0 lands in bit 8, so index 1 gives 256 and index 3 gives 384.
    for (uint32_t bit = 0; bit < WAVE_TRANSFORM_BITS; ++bit)
      reversed |= ((i >> bit) & 1u) << (WAVE_TRANSFORM_BITS - 1 - bit);
    tables.waveBitReversal[i] = static_cast<uint16_t>(reversed);
  }

  for (uint32_t i = 0; i < NOISE_TABLE_SIZE; ++i) {
    // Draws from 0 to 1 map to about -0.99997 to 1.00015, so a sample can slightly exceed 1.
    double sample = range(random, 0.0f, 1.0f) * NOISE_SCALE - NOISE_OFFSET;
    tables.noise[i] = static_cast<float>(sample);
  }
}
