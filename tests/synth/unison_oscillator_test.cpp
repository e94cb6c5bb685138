/*
 * Tests the unison oscillator from phase reset to rendered block. The fixture sets a voice and
 * parameters, and its render helper clears two buffers, lets setOscillator turn the parameters
 * into a block, and passes that to renderOscillator. Phases, steps and channel gains live in the
 * voice and carry over between renders, so tests set them again where the start matters. Most
 * cases use a constant wave, which leaves gain, pan and drive visible in the output. The last test
 * compares output and state bit for bit with a plain scalar loop.
 */
#include "synth/unison_oscillator.h"

#include <gtest/gtest.h>

#include "synth/random.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "runtime/numeric.h"
#include "support/synth_fixture.h"
#include "synth/instrument.h"
#include "synth/mod_matrix.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

// A power of two, so dividing a gain ramp by the block length adds no rounding error.
constexpr uint32_t N = 512;
constexpr float RATE = 44100.0f;

// The oscillator's frame loop as written, one unison copy after another, for a block
// with detune 0, unmodulated amounts and centred pan.
struct ReferenceBlock {
  // Steps and spread are in cycles per frame; the targets are the gains reached at the end of the
  // block.
  float drive, spread, stepLeft, stepRight, targetLeft, targetRight;
};

// Rounds to the nearest entry instead of interpolating. A start phase above 1 is held at the last
// entry: 1.05 gives 536.55, then 537, then 511.
float referenceSample(const WavetableGenerator& gen, float phase) {
  uint32_t index = static_cast<uint32_t>(std::lrint(511.0f * phase));
  if (index > 511) index = 511;
  return gen.wave[index].re;
}

// The order of the comparisons matters for NaN: it fails x < 1 and comes out as 1.
float referenceClip(float x) {
  const float upper = x < 1.0f ? x : 1.0f;
  return upper > -1.0f ? upper : -1.0f;
}

// A phase of exactly 1 stays 1, so the last wave entry remains reachable.
float referenceWrap(float phase) {
  while (phase > 1.0f) phase -= 1.0f;
  return phase;
}

// Adds to left and right without clearing them, and updates the generator's phases and steps and
// the gains in place, so the caller can compare the state as well as the sound.
void referenceRender(WavetableGenerator& gen, const ReferenceBlock& b, uint32_t copies,
                     float gains[2], float* left, float* right, uint32_t frames) {
  gen.phaseSteps[0] = b.stepLeft;
  gen.phaseSteps[1] = b.stepRight;
  const float dL = (b.targetLeft - gains[0]) / static_cast<float>(frames);
  const float dR = (b.targetRight - gains[1]) / static_cast<float>(frames);
  for (uint32_t u = 0; u < copies; ++u) {
    // Mirrored before each copy, and the mirrored value carries on. With a right step of 2 and a
    // spread of 3, the copies run at 2, 1 and 2. The subtraction after the last copy is not
    // mirrored.
    if (gen.phaseSteps[0] < 0.0f) gen.phaseSteps[0] = -gen.phaseSteps[0];
    if (gen.phaseSteps[1] < 0.0f) gen.phaseSteps[1] = -gen.phaseSteps[1];
    float pL = gen.unisonPhases[u][0], pR = gen.unisonPhases[u][1];
    // Each copy replays the whole ramp from the block's start gains, which therefore stay
    // unchanged until all copies are done.
    float gL = gains[0], gR = gains[1];
    for (uint32_t j = 0; j < frames; ++j) {
      left[j] += referenceClip(referenceSample(gen, pL) * b.drive) * gL;
      right[j] += referenceClip(referenceSample(gen, pR) * b.drive) * gR;
      pL = referenceWrap(pL + gen.phaseSteps[0]);
      pR = referenceWrap(pR + gen.phaseSteps[1]);
      gL += dL;
      gR += dR;
    }
    gen.unisonPhases[u][0] = pL;
    gen.unisonPhases[u][1] = pR;
    gen.phaseSteps[0] += b.spread;
    gen.phaseSteps[1] -= b.spread;
  }
  // Stores the target itself, since the summed ramp may miss it by rounding.
  gains[0] = b.targetLeft;
  gains[1] = b.targetRight;
}

class UnisonOscillatorTest : public SynthFixture {
 protected:
  void SetUp() override {
    params[OSC_LEVEL] = 0.25f;     // level 1 at full velocity: gain target 0.1
    params[OSC_PAN] = 0.5f;
    params[OSC_OCTAVE] = 0.5f;     // at pitch
    voice->frequency = 441.0f;
    setWave(0.5f);
    for (auto& phase : gen().unisonPhases) phase[0] = phase[1] = 0.0f;
  }

  WavetableGenerator& gen() { return voice->oscillator; }

  // With all entries equal, the output does not depend on phase.
  void setWave(float value) {
    for (Complex& c : gen().wave) c = {value, 0.0f};
  }

  void render(float velocity = 1.0f, uint32_t frames = N) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    oscillate({left.data(), right.data()}, frames, velocity);
  }

  // The set step and the render of one block.
  void oscillate(StereoBuffer out, uint32_t frames, float velocity) {
    const OscillatorBlock block = setOscillator(*tables, params, voice->modMatrix,
                                                voice->frequency, voice->channelGain, velocity,
                                                frames);
    renderOscillator(block, gen(), voice->channelGain, out, frames);
  }

  // The default target is 0.1, so holding 0.1 gives a flat ramp at full velocity and centred pan.
  void holdGains(float g) { voice->channelGain[0] = voice->channelGain[1] = g; }

  // Number of unison voices whose left phase moved in the last render.
  int movedVoices(const WavetableGenerator& before) {
    // A voice counts as moved if its phase ends elsewhere, so the block must not cover whole
    // cycles. At 441 Hz it covers 512 x 0.01 = 5.12.
    int moved = 0;
    for (uint32_t u = 0; u < UNISON_MAX; ++u)
      if (gen().unisonPhases[u][0] != before.unisonPhases[u][0]) ++moved;
    return moved;
  }

  InstrumentParams params{};
  std::vector<float> left, right;
};

TEST(ResetOscillator, DrawsPhasesAndDriftAndClearsSteps) {
  auto voice = std::make_unique<Voice>();
  WavetableGenerator& gen = voice->oscillator;
  gen.phaseSteps[0] = gen.phaseSteps[1] = 3.0f;
  voice->channelGain[0] = 0.7f;
  RandomSource random = MACHINE_COUNTER;
  resetOscillator(gen, random);
  for (uint32_t u = 0; u < UNISON_MAX; ++u) {
    const float l = gen.unisonPhases[u][0], r = gen.unisonPhases[u][1];
    EXPECT_GE(l, 0.0f);
    EXPECT_LE(l, 1.0f);
    // The right phase starts up to 0.1 after the left and is not wrapped, so it may lie above 1.
    // The small margins allow for rounding.
    EXPECT_GE(r - l, -1e-7f);
    EXPECT_LE(r - l, 0.1f + 1e-7f);
  }
  EXPECT_NE(gen.unisonPhases[0][0], gen.unisonPhases[1][0]);
  EXPECT_GE(gen.driftPhase, 0.0f);
  EXPECT_LE(gen.driftPhase, 100.0f);
  EXPECT_EQ(gen.phaseSteps[0], 0.0f);
  EXPECT_EQ(gen.phaseSteps[1], 0.0f);
  // The channel gains belong to the voice, outside the generator, and must survive a reset.
  EXPECT_EQ(voice->channelGain[0], 0.7f);
}

TEST_F(UnisonOscillatorTest, GainsRampFromStartToTargetOverTheBlock) {
  params[OSC_LEVEL] = 0.3125f;   // level 1.25: target 0.125, so every ramp step is exact
  const float g = 0.125f;
  render();
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(right[0], 0.0f);
  EXPECT_EQ(left[256], 0.5f * g * 256.0f / 512.0f);
  // The last frame is one ramp step short of the target; the next block starts on it.
  EXPECT_EQ(left[N - 1], 0.5f * g * 511.0f / 512.0f);
  EXPECT_EQ(right[N - 1], 0.5f * g * 511.0f / 512.0f);
  EXPECT_EQ(voice->channelGain[0], g);
  EXPECT_EQ(voice->channelGain[1], g);

  // A released voice (velocity 0) ramps back down to silence over one block.
  render(0.0f);
  EXPECT_EQ(left[0], 0.5f * g);
  EXPECT_EQ(left[N - 1], 0.5f * g / 512.0f);
  EXPECT_EQ(voice->channelGain[0], 0.0f);

  render(0.0f);   // silent from then on: nothing added
  EXPECT_EQ(left[0], 0.0f);
}

TEST_F(UnisonOscillatorTest, PanLawKeepsTheLouderSideAtFullLevel) {
  struct Case { float pan, left, right; };
  const Case cases[] = {{0.0f, 1, 0},   {0.25f, 1, 0.5f}, {0.5f, 1, 1},
                        {0.75f, 0.5f, 1}, {1.0f, 0, 1},    {1.7f, 0, 1}};
  for (const Case& c : cases) {
    holdGains(0.0f);
    params[OSC_PAN] = c.pan;
    render();
    EXPECT_FLOAT_EQ(voice->channelGain[0], c.left * 0.1f) << c.pan;
    EXPECT_FLOAT_EQ(voice->channelGain[1], c.right * 0.1f) << c.pan;
  }
}

TEST_F(UnisonOscillatorTest, UnisonCountRoundsHalfUpAndStopsAtTen) {
  struct Case { float param; int voices; };
  // The count is 9 x param + 1, rounded: 0.5 gives 5.5, so 6. A parameter of 2.55 would give 23.95
  // and is held at 10.
  const Case cases[] = {{0.0f, 1}, {0.5f, 6}, {1.0f, 10}, {2.55f, 10}};
  for (const Case& c : cases) {
    params[UNISON_COUNT] = c.param;
    const WavetableGenerator before = gen();
    render();
    EXPECT_EQ(movedVoices(before), c.voices) << c.param;
  }
}

TEST_F(UnisonOscillatorTest, UnisonVoicesAddAtFullGain) {
  holdGains(0.1f);
  params[UNISON_COUNT] = 1.0f / 9.0f;   // two voices
  render();
  // Two voices give twice the level, with no division by the count.
  EXPECT_FLOAT_EQ(left[0], 2 * 0.5f * 0.1f);
}

TEST_F(UnisonOscillatorTest, OctaveAndDetuneSetThePhaseSteps) {
  struct Case { float octave, detune, leftHz, rightHz; };
  // Octave moves in whole steps: 0.5625 x 8 = 4.5 rounds up to 5, one octave down, so 220.5 Hz.
  // Detune is cubed and scaled to 10 Hz: 0.5 gives 1.25 Hz, added on the left and taken off on the
  // right.
  const Case cases[] = {
      {0.5f, 0.0f, 441.0f, 441.0f},          {0.0f, 0.0f, 16 * 441.0f, 16 * 441.0f},
      {1.0f, 0.0f, 441.0f / 16, 441.0f / 16}, {2.55f, 0.0f, 441.0f / 16, 441.0f / 16},
      {0.5f, 1.0f, 451.0f, 431.0f},          {0.5625f, 0.5f, 221.75f, 219.25f},
  };
  for (const Case& c : cases) {
    params[OSC_OCTAVE] = c.octave;
    params[OSC_DETUNE] = c.detune;
    render();
    EXPECT_FLOAT_EQ(gen().phaseSteps[0], c.leftHz / RATE) << c.octave << " " << c.detune;
    EXPECT_FLOAT_EQ(gen().phaseSteps[1], c.rightHz / RATE) << c.octave << " " << c.detune;
  }
}

TEST_F(UnisonOscillatorTest, NegativeStepIsMirrored) {
  voice->frequency = 4.0f;
  params[OSC_DETUNE] = 1.0f;   // right channel at 4 - 10 Hz
  render();
  EXPECT_FLOAT_EQ(gen().phaseSteps[1], 6.0f / RATE);
}

TEST_F(UnisonOscillatorTest, FixedFrequencyIgnoresNoteOctaveAndDetune) {
  params[OSC_FIXED_FREQ] = 0.5f;
  params[OSC_OCTAVE] = 0.0f;
  params[OSC_DETUNE] = 1.0f;
  voice->frequency = 1234.0f;
  render();
  EXPECT_FLOAT_EQ(gen().phaseSteps[0], 250.0f / RATE);
  EXPECT_FLOAT_EQ(gen().phaseSteps[1], 250.0f / RATE);

  params[OSC_FIXED_FREQ] = 0.000009f;   // below the switch: the note plays again
  render();
  EXPECT_FLOAT_EQ(gen().phaseSteps[0], (16 * 1234.0f + 10.0f) / RATE);
}

TEST_F(UnisonOscillatorTest, SpreadMovesEachUnisonVoiceApart) {
  params[UNISON_SPREAD] = 1.0f;   // 10 Hz per unison voice
  params[UNISON_COUNT] = 2.0f / 9.0f;
  render();
  // The step is moved on after each of the three voices, so the stored value is 3 x 10 Hz away,
  // one spread past the last voice played.
  EXPECT_NEAR(gen().phaseSteps[0], (441.0f + 30.0f) / RATE, 1e-8f);
  EXPECT_NEAR(gen().phaseSteps[1], (441.0f - 30.0f) / RATE, 1e-8f);
}

TEST_F(UnisonOscillatorTest, DriveClipsAtUnity) {
  struct Case { float drive, sample, expected; };
  // The factor is 1 + 32 x drive: 0.25 gives 9, so 0.1 becomes 0.9 and stays below the clip.
  const Case cases[] = {{0.0f, 0.8f, 0.8f}, {1.0f, 0.8f, 1.0f}, {1.0f, -0.8f, -1.0f},
                        {0.25f, 0.1f, 0.9f}};
  holdGains(0.1f);
  for (const Case& c : cases) {
    params[OSC_DRIVE] = c.drive;
    setWave(c.sample);
    render();
    EXPECT_FLOAT_EQ(left[0], c.expected * 0.1f) << c.drive << " " << c.sample;
    EXPECT_FLOAT_EQ(right[N - 1], c.expected * 0.1f) << c.drive << " " << c.sample;
  }
}

TEST_F(UnisonOscillatorTest, SilentVoiceReturnsEarlyAndKeepsItsState) {
  // The level is four times the parameter, so 0.0002 gives 0.0008.
  const float levels[] = {0.0f, 0.0002f};   // L0 = 0, and L0 > 0 but L below 0.001
  for (float level : levels) {
    params[OSC_LEVEL] = level;
    gen().unisonPhases[0][0] = 0.3f;
    gen().phaseSteps[0] = 0.25f;
    // The start gain must be zero too; a voice still sounding has to ramp down first.
    holdGains(0.0f);
    render();
    EXPECT_EQ(gen().unisonPhases[0][0], 0.3f) << level;
    EXPECT_EQ(gen().phaseSteps[0], 0.25f) << level;
    EXPECT_EQ(voice->channelGain[0], 0.0f) << level;
    for (uint32_t j = 0; j < N; ++j) ASSERT_EQ(left[j], 0.0f) << level;
  }
}

TEST_F(UnisonOscillatorTest, PhaseOneReadsLastEntryAndWrapsOnlyAboveOne) {
  // Each entry holds its own index over 1000, so the output tells which entry was read.
  for (uint32_t i = 0; i < WAVE_SIZE; ++i) gen().wave[i] = {i / 1000.0f, 0.0f};
  voice->frequency = 0.0f;   // phases stand still
  gen().unisonPhases[0][0] = 1.0f;
  gen().unisonPhases[0][1] = 1.05f;   // a right start phase above 1
  holdGains(0.1f);
  render(1.0f, 4);
  EXPECT_FLOAT_EQ(left[0], 0.511f * 0.1f);
  EXPECT_FLOAT_EQ(left[3], 0.511f * 0.1f);
  EXPECT_EQ(gen().unisonPhases[0][0], 1.0f);
  EXPECT_FLOAT_EQ(right[0], 0.511f * 0.1f);   // read before its first wrap
  EXPECT_FLOAT_EQ(right[1], 0.026f * 0.1f);   // 0.05 x 511 = 25.55 -> entry 26
  EXPECT_NEAR(gen().unisonPhases[0][1], 0.05f, 1e-6f);
}

TEST_F(UnisonOscillatorTest, StepsOfSeveralCyclesWrapByWholeCycles) {
  voice->frequency = 3.25f * RATE;
  gen().unisonPhases[0][0] = 0.5f;
  render();
  // The whole cycles drop out of 3.25, and 512 x 0.25 = 128 cycles bring the phase back to its
  // start.
  EXPECT_EQ(gen().unisonPhases[0][0], 0.5f);   // 512 x 0.25 extra cycles

  // A step far beyond any pitch (2^24 cycles per frame and more) still wraps.
  voice->frequency = 1e12f;
  render();
  EXPECT_GE(gen().unisonPhases[0][0], 0.0f);
  EXPECT_LE(gen().unisonPhases[0][0], 1.0f);
}

// Copies run side by side in vector lanes and are summed per frame in copy order; the
// result must be the copy-by-copy loop's to the bit, for every copy count, block length
// and pitch (steps above half a cycle and above a whole one), on a noisy start.
TEST_F(UnisonOscillatorTest, MatchesTheCopyByCopyDefinition) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> sample(-1.2f, 1.2f), phase(0.0f, 1.0f);
  for (Complex& c : gen().wave) c = {sample(rng), 0.0f};
  // A drive factor of about 1.64 pushes part of the random wave past the clip.
  params[OSC_DRIVE] = 0.02f;
  params[UNISON_SPREAD] = 0.6f;
  // Drive, spread and step are worked out in float here, because a last-bit difference would fail
  // the comparisons below.
  const float drive = modValue(voice->modMatrix, TARGET_OSC_DRIVE) * params[OSC_DRIVE] * 32.0f + 1.0f;
  const float spread =
      mathPow(modValue(voice->modMatrix, TARGET_UNISON_SPREAD) * params[UNISON_SPREAD], 4.0f) /
      RATE * 10.0f;
  for (uint32_t copies : {1u, 4u, 5u, 10u}) {
    // Inverts the count rule: 5 copies need 4/9.
    params[UNISON_COUNT] = static_cast<float>(copies - 1) / 9.0f;
    for (uint32_t frames : {512u, 130u, 3u}) {
      for (float hz : {441.0f, 30000.0f, 3.25f * RATE}) {
        voice->frequency = hz;
        for (auto& p : gen().unisonPhases) p[0] = phase(rng), p[1] = phase(rng);
        gen().unisonPhases[copies - 1][1] = 1.07f;   // a start phase above 1
        // Unequal start gains give the two channels different ramps, so mixing them up would show.
        voice->channelGain[0] = 0.02f;
        voice->channelGain[1] = 0.05f;
        const float step = hz * modValue(voice->modMatrix, TARGET_OSC_PITCH) / RATE;
        const ReferenceBlock block{drive, spread, step, step, 0.1f, 0.1f};
        // Copied before the render, so both loops start from the same phases.
        WavetableGenerator expected = gen();
        float expectedGains[2] = {0.02f, 0.05f};
        std::vector<float> refLeft(frames), refRight(frames);
        for (uint32_t j = 0; j < frames; ++j) refLeft[j] = refRight[j] = 0.01f * j;
        referenceRender(expected, block, copies, expectedGains, refLeft.data(),
                        refRight.data(), frames);

        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        for (uint32_t j = 0; j < frames; ++j) left[j] = right[j] = 0.01f * j;
        oscillate({left.data(), right.data()}, frames, 1.0f);
        const auto where = ::testing::Message()
                           << copies << " copies, " << frames << " frames, " << hz << " Hz";
        EXPECT_EQ(0, std::memcmp(left.data(), refLeft.data(), frames * sizeof(float))) << where;
        EXPECT_EQ(0, std::memcmp(right.data(), refRight.data(), frames * sizeof(float))) << where;
        // Compares the whole array, so copies beyond the count must keep their phases.
        EXPECT_EQ(0, std::memcmp(gen().unisonPhases, expected.unisonPhases,
                                 sizeof(expected.unisonPhases)))
            << where;
        EXPECT_EQ(0, std::memcmp(gen().phaseSteps, expected.phaseSteps,
                                 sizeof(expected.phaseSteps)))
            << where;
        EXPECT_EQ(voice->channelGain[0], expectedGains[0]) << where;
        EXPECT_EQ(voice->channelGain[1], expectedGains[1]) << where;
      }
    }
  }
}

}  // namespace
