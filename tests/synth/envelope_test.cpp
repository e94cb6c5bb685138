/*
 * Checks the envelope stage by stage: attack to 1, decay to the sustain level, sustain, release to
 * 0, finished. Tests set the five curve parameters, advance the envelope one block at a time
 * through update, and compare the level and stage it leaves. Two linear steps recur in the
 * expected figures: 0.0017198 per 512 frames at 44,100 Hz for a decay or release of 1, and 0.57772
 * for a decay of 0. Tests of later stages call reachDecay or write level and stage directly.
 */
#include "synth/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "support/synth_fixture.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t FRAMES = 512;

class EnvelopeTest : public SynthFixture {
 protected:
  void SetUp() override {
    instrument = std::make_unique<Instrument>();
    // Linear curves unless a test asks otherwise: each step is then exactly the rate.
    set(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    resetEnvelope(envelope);
  }

  void set(float attack, float decay, float sustain, float release, float slope) {
    InstrumentParams& p = instrument->params;
    p[ENV1_ATTACK] = attack;
    p[ENV1_DECAY] = decay;
    p[ENV1_SUSTAIN] = sustain;
    p[ENV1_RELEASE] = release;
    p[ENV1_SLOPE] = slope;
  }

  // Advances the envelope by one block and returns its new level. ENV1_ATTACK goes in as a
  // parameter index, not as the attack value.
  float update(float decayScale = 1.0f, uint32_t frames = FRAMES) {
    return updateEnvelope(*tables, instrument->params, envelope, decayScale, ENV1_ATTACK, frames);
  }

  // Runs the attack to the top with the fastest attack, leaving the envelope in Decay.
  void reachDecay() {
    // Needs an envelope still in its attack, so loops over cases reset it first. It leaves the
    // level at 1, and the caller's attack value is put back afterwards.
    float attack = instrument->params[ENV1_ATTACK];
    instrument->params[ENV1_ATTACK] = 0.0f;
    update();
    ASSERT_EQ(envelope.stage, ENV_DECAY);
    instrument->params[ENV1_ATTACK] = attack;
  }

  std::unique_ptr<Instrument> instrument;
  Envelope envelope;
};

TEST_F(EnvelopeTest, ResetReleaseAndFinished) {
  envelope.level = 0.5f;
  envelope.stage = ENV_SUSTAIN;
  releaseEnvelope(envelope);
  EXPECT_EQ(envelope.stage, ENV_RELEASE);
  // Release changes the stage alone; the level stays, so the fall starts where the note was.
  EXPECT_EQ(envelope.level, 0.5f);
  EXPECT_FALSE(envelopeFinished(envelope));
  envelope.stage = ENV_FINISHED;
  EXPECT_TRUE(envelopeFinished(envelope));
  releaseEnvelope(envelope);   // from Finished too
  EXPECT_EQ(envelope.stage, ENV_RELEASE);
  resetEnvelope(envelope);
  EXPECT_EQ(envelope.level, 0.0f);
  EXPECT_EQ(envelope.stage, ENV_ATTACK);
}

TEST_F(EnvelopeTest, FastestAttackTopsInTheFirstUpdate) {
  // The step is clamped at the top, hence the exact comparison. The stage moves on in the same
  // update, but decay first lowers the level in the next one.
  EXPECT_EQ(update(), 1.0f);
  EXPECT_EQ(envelope.stage, ENV_DECAY);
}

// The first update from 0 shows the attack step itself.
TEST_F(EnvelopeTest, AttackStepFollowsTheLogarithmOfTheCube) {
  struct Case {
    float attack;
    uint32_t sampleRate;
    uint32_t frames;
    float firstLevel;
    int updatesToTop;
  };
  // The update count is 1 / firstLevel rounded up: 1 / 0.00687927 = 145.4 gives 146. Half the
  // frames halve the step (291 updates), and twice the sample rate doubles it (73).
  const Case cases[] = {
      {1.0f, 44100u, 512u, 0.00687927f, 146},
      {0.5f, 44100u, 512u, 0.2380703f, 5},
      {1.0f, 44100u, 256u, 0.003439635f, 291},
      {1.0f, 88200u, 512u, 0.01375854f, 73},
  };
  for (const Case& c : cases) {
    tables->sampleRate = c.sampleRate;
    set(c.attack, 0.0f, 0.0f, 0.0f, 0.0f);
    resetEnvelope(envelope);
    EXPECT_NEAR(update(1.0f, c.frames), c.firstLevel, 2e-7f) << "attack " << c.attack;
    int updates = 1;
    // The cap lies well above the longest case, 291 updates, and ends the loop if the attack never
    // tops.
    while (envelope.stage == ENV_ATTACK && updates < 1000) {
      float before = envelope.level;
      update(1.0f, c.frames);
      ++updates;
      if (envelope.stage == ENV_ATTACK) {
        ASSERT_GT(envelope.level, before);
      }
    }
    EXPECT_EQ(updates, c.updatesToTop) << "attack " << c.attack << " frames " << c.frames;
    EXPECT_EQ(envelope.level, 1.0f);
  }
}

TEST_F(EnvelopeTest, LinearDecayStepsByTheRate) {
  struct Case {
    float decay;
    float decayScale;
    float afterOneStep;
  };
  // The scale multiplies the decay parameter: 0.5 x 2 = 1 gives the same step as a decay of 1
  // unscaled.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f - 0.0017198f},
      {0.0f, 1.0f, 1.0f - 0.57772f},
      {1.0f, 0.0f, 1.0f - 0.57772f},   // modulation closing the decay acts as D = 0
      {0.5f, 2.0f, 1.0f - 0.0017198f},
  };
  for (const Case& c : cases) {
    set(0.0f, c.decay, 0.0f, 0.0f, 0.0f);
    resetEnvelope(envelope);
    reachDecay();
    EXPECT_NEAR(update(c.decayScale), c.afterOneStep, 2e-6f) << "decay " << c.decay;
    EXPECT_EQ(envelope.stage, ENV_DECAY);
  }
  // D = 0 from the top lands on the sustain level within two updates.
  set(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  resetEnvelope(envelope);
  reachDecay();
  update();
  // The first step leaves 1 - 0.57772 = 0.42228, less than another step, so the second is clamped
  // to the sustain level.
  EXPECT_EQ(update(), 0.0f);
  EXPECT_EQ(envelope.stage, ENV_SUSTAIN);
}

TEST_F(EnvelopeTest, CurvedDecayScalesTheStepByTheDistanceToSustain) {
  set(0.0f, 1.0f, 0.5f, 0.0f, 1.0f);
  reachDecay();
  // (1 - 0.5 + 0.01) / (1 - 0.5) = 1.02 times the linear step.
  EXPECT_NEAR(update(), 1.0f - 0.0017198f * 1.02f, 2e-6f);
  // A square-root slope: the base is raised to 1/2.
  set(0.0f, 1.0f, 0.0f, 0.0f, 0.5f);
  resetEnvelope(envelope);
  reachDecay();
  // (1 - 0 + 0.01) / (1 - 0) = 1.01, whose square root is 1.0049876.
  EXPECT_NEAR(update(), 1.0f - 0.0017198f * 1.0049876f, 2e-6f);
}

TEST_F(EnvelopeTest, FullSustainSettlesAtPointNineNine) {
  set(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  reachDecay();
  // The distance to 0.99 is only 0.01, far below the step of 0.57772, so one update lands on it
  // exactly.
  EXPECT_EQ(update(), 0.99f);
  EXPECT_EQ(envelope.stage, ENV_SUSTAIN);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(update(), 0.99f);
}

TEST_F(EnvelopeTest, SustainFollowsItsParameterWithoutOvershoot) {
  set(0.0f, 1.0f, 0.5f, 0.0f, 0.0f);
  envelope.level = 0.5f;
  envelope.stage = ENV_SUSTAIN;
  instrument->params[ENV1_SUSTAIN] = 0.4f;
  EXPECT_NEAR(update(), 0.5f - 0.0017198f, 1e-6f);
  instrument->params[ENV1_SUSTAIN] = 0.6f;
  // The climb uses the decay step as well, so one step up undoes the step down before it.
  EXPECT_NEAR(update(), 0.5f, 1e-6f);
  instrument->params[ENV1_DECAY] = 0.0f;   // a step far larger than the distance
  EXPECT_EQ(update(), 0.6f);
  instrument->params[ENV1_SUSTAIN] = 0.2f;
  EXPECT_EQ(update(), 0.2f);
  EXPECT_EQ(update(), 0.2f);
  EXPECT_EQ(envelope.stage, ENV_SUSTAIN);
}

TEST_F(EnvelopeTest, DecayBelowSustainJumpsUpToIt) {
  set(0.0f, 1.0f, 0.7f, 0.0f, 0.0f);
  envelope.level = 0.3f;
  envelope.stage = ENV_DECAY;
  // Unlike the sustain stage, decay does not climb in steps; at 0.0017198 each, the 0.4 up to
  // sustain would take over 230 updates.
  EXPECT_EQ(update(), 0.7f);
  EXPECT_EQ(envelope.stage, ENV_SUSTAIN);
}

TEST_F(EnvelopeTest, ReleaseFallsToFinished) {
  set(0.0f, 1.0f, 0.5f, 1.0f, 0.0f);
  envelope.level = 0.5f;
  envelope.stage = ENV_SUSTAIN;
  releaseEnvelope(envelope);
  EXPECT_NEAR(update(), 0.5f - 0.0017198f, 1e-6f);
  instrument->params[ENV1_RELEASE] = 0.0f;
  // The remaining level of about 0.498 is smaller than the fastest release step, so it is clamped
  // to 0 and the stage ends in the same update.
  EXPECT_EQ(update(), 0.0f);
  EXPECT_EQ(envelope.stage, ENV_FINISHED);
  // Finished holds still.
  EXPECT_EQ(update(), 0.0f);
  EXPECT_EQ(envelope.stage, ENV_FINISHED);
}

TEST_F(EnvelopeTest, ProportionalReleaseScalesWithTheLevel) {
  set(0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  envelope.level = 0.5f;
  envelope.stage = ENV_RELEASE;
  EXPECT_NEAR(update(), 0.5f - 0.0017198f * 0.5f, 1e-6f);
}

TEST_F(EnvelopeTest, ReleaseFromSilenceFinishesAtOnce) {
  set(0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  // With slope 1 the step shrinks along with the level and would hardly reach 0 by itself, so a
  // level at or below 0.00001 ends the release.
  for (float start : {0.00001f, 0.000005f, 0.0f}) {
    envelope.level = start;
    envelope.stage = ENV_RELEASE;
    EXPECT_EQ(update(), 0.0f) << "start " << start;
    EXPECT_TRUE(envelopeFinished(envelope));
  }
  // A step too small to move the level still ends a release sitting on the threshold.
  set(0.0f, 0.0f, 0.0f, 1.0f, 2.0f);
  // Slope 2 scales the step by the level squared, 1e-10. The resulting 1.7e-13 is less than half
  // the spacing of floats near 0.00001, so the subtraction changes nothing.
  envelope.level = 0.00001f;
  envelope.stage = ENV_RELEASE;
  EXPECT_EQ(update(), 0.0f);
  EXPECT_TRUE(envelopeFinished(envelope));
  // Just above the threshold with the slowest release it keeps sounding.
  set(0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  envelope.level = 0.0001f;
  envelope.stage = ENV_RELEASE;
  EXPECT_GT(update(), 0.00001f);
  EXPECT_EQ(envelope.stage, ENV_RELEASE);
}

TEST_F(EnvelopeTest, NoteOffDuringAttackReleasesFromTheLevelReached) {
  set(1.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  for (int i = 0; i < 10; ++i) update();
  float reached = envelope.level;
  // Ten steps of 0.00687927 reach about 0.069, so the note off comes long before the top.
  ASSERT_LT(reached, 0.1f);
  releaseEnvelope(envelope);
  float level = update();
  EXPECT_NEAR(level, reached - 0.0017198f, 1e-6f);
  while (!envelopeFinished(envelope)) {
    float before = level;
    level = update();
    // A strict fall on each update also guarantees that the loop ends; from 0.069 it takes about
    // 40 updates.
    ASSERT_LT(level, before);
  }
  EXPECT_EQ(level, 0.0f);
}

}  // namespace
