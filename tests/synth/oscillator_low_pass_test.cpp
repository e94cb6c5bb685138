/*
 * Compares two ways to render the same block: renderOscillator followed by processFilter, and
 * renderOscillatorWithLowPass, which does both in one call. Each combination of copy count, block
 * length, frequency and velocity gives both ways the same phases, gains, filter state and buffer
 * contents. Afterwards the samples, the filter record and the unison phases must agree byte for
 * byte, so the combined call can replace the separate ones at any block without a change in sound.
 */
#include "synth/oscillator_low_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/synth_fixture.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"
#include "synth/unison_oscillator.h"

namespace {

constexpr uint32_t N = 512;
constexpr float RATE = 44100.0f;

class OscillatorLowPassTest : public SynthFixture {
 protected:
  void SetUp() override {
    params[OSC_LEVEL] = 0.25f;
    params[OSC_PAN] = 0.5f;
    params[OSC_OCTAVE] = 0.5f;
  }

  WavetableGenerator& gen() { return voice->oscillator; }

  // Called anew for each way of rendering, after the gains are back at their starting values, so
  // both receive a block derived from equal input.
  OscillatorBlock setBlock(float velocity, uint32_t frames) {
    return setOscillator(*tables, params, voice->modMatrix, voice->frequency,
                         voice->channelGain, velocity, frames);
  }

  InstrumentParams params{};
  std::vector<float> left, right;
};

// The low-pass runs inside the oscillator's frame loop where it can; every
// sample and the record's state must be those of the oscillator followed by the filter,
// for copy counts in one, two and three vectors (run beside the copies) and beyond,
// blocks of whole and partial chunks, phases that may wrap twice, and a silent block.
TEST_F(OscillatorLowPassTest, GivesTheOscillatorThenTheFilter) {
  // The fixed seed repeats the same values on each run, so a failing combination can be
  // reproduced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f), phase(0.0f, 1.0f);
  for (Complex& c : gen().wave) c = {sample(rng), 0.0f};
  params[UNISON_SPREAD] = 0.5f;
  Filter* apart = createFilter();
  Filter* inside = createFilter();
  ASSERT_NE(apart, nullptr);
  ASSERT_NE(inside, nullptr);
  setFilterCoefficients(*tables, *apart, 0.35f, 0.8f, FILTER_LOWPASS);
  std::vector<float> warmLeft(N), warmRight(N);
  for (uint32_t j = 0; j < N; ++j) warmLeft[j] = sample(rng), warmRight[j] = sample(rng);
  // Gives the filter a history before the first comparison. From empty state, an error in loading
  // the state into the combined loop could go unnoticed.
  processFilter(*apart, FILTER_LOWPASS, {warmLeft.data(), warmRight.data()}, N);
  for (uint32_t copies : {1u, 2u, 5u, 6u, 7u, 10u}) {
    // Maps 1 to 10 copies onto 0 to 1: 1 copy gives 0, 7 copies give 6/9 and 10 copies give 1.
    params[UNISON_COUNT] = static_cast<float>(copies - 1) / 9.0f;
    for (uint32_t frames : {512u, 300u, 100u}) {
      // The second frequency is 143325 Hz, more than three times the sample rate, and puts the
      // phase wrapping under stress.
      for (float hz : {441.0f, 3.25f * RATE}) {
        for (float velocity : {1.0f, 0.0f}) {
          voice->frequency = hz;
          for (auto& p : gen().unisonPhases) p[0] = phase(rng), p[1] = phase(rng);
          voice->channelGain[0] = velocity * 0.03f;
          voice->channelGain[1] = velocity * 0.06f;
          *inside = *apart;
          // Taken after the random phases are set and before the first rendering, which moves them
          // on; the second way must start from this copy.
          const WavetableGenerator start = gen();
          const float gains[2] = {voice->channelGain[0], voice->channelGain[1]};
          std::vector<float> noiseLeft(frames), noiseRight(frames);
          for (uint32_t j = 0; j < frames; ++j) noiseLeft[j] = sample(rng), noiseRight[j] = sample(rng);

          std::vector<float> expectedLeft = noiseLeft, expectedRight = noiseRight;
          renderOscillator(setBlock(velocity, frames), gen(), voice->channelGain,
                           {expectedLeft.data(), expectedRight.data()}, frames);
          processFilter(*apart, FILTER_LOWPASS, {expectedLeft.data(), expectedRight.data()},
                        frames);
          const WavetableGenerator expected = gen();

          // Everything the first way has changed is put back: generator, gains and buffers. The
          // filter needs no such step, because each way has its own record.
          gen() = start;
          voice->channelGain[0] = gains[0];
          voice->channelGain[1] = gains[1];
          left = noiseLeft;
          right = noiseRight;
          renderOscillatorWithLowPass(setBlock(velocity, frames), gen(), voice->channelGain,
                                      *inside, {left.data(), right.data()}, frames);
          const auto where = ::testing::Message() << copies << " copies, " << frames
                                                  << " frames, " << hz << " Hz, velocity "
                                                  << velocity;
          // Comparing bytes is stricter than comparing floats, since 0 and -0 count as different.
          // Equal filter records and phases also mean that the next block would start alike.
          EXPECT_EQ(0, std::memcmp(left.data(), expectedLeft.data(), frames * sizeof(float)))
              << where;
          EXPECT_EQ(0, std::memcmp(right.data(), expectedRight.data(), frames * sizeof(float)))
              << where;
          EXPECT_EQ(0, std::memcmp(inside, apart, sizeof(Filter))) << where;
          EXPECT_EQ(0, std::memcmp(gen().unisonPhases, expected.unisonPhases,
                                   sizeof(expected.unisonPhases)))
              << where;
        }
      }
    }
  }
  destroyFilter(apart);
  destroyFilter(inside);
}

}  // namespace
