#include "synth/param_meanings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/synth_fixture.h"
#include "synth/envelope.h"
#include "synth/instrument.h"
#include "synth/params.h"

namespace {

// Every stored byte decodes within the choices or steps its parameter has, and every
// named choice is reached by some byte, so the song tools can write each one.
TEST(ParamMeanings, EveryNamedChoiceHasAByteAndNoByteLeavesTheRange) {
  for (int index = 0; index < PARAM_COUNT; ++index) {
    const ParamChoices* choices = paramChoices(index);
    if (!choices || choices->steps == 0.0f) continue;
    std::vector<bool> reached(choices->count, false);
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      const int32_t choice = decodeChoice(storedValue(byte), choices->steps);
      ASSERT_GE(choice, 0) << PARAM_NAMES[index] << " byte " << byte;
      ASSERT_LE(choice, static_cast<int32_t>(choices->steps)) << PARAM_NAMES[index];
      if (choice < choices->count) reached[choice] = true;
    }
    for (int choice = 0; choice < choices->count; ++choice)
      EXPECT_TRUE(reached[choice]) << PARAM_NAMES[index] << " " << choices->names[choice];
  }
}

TEST(ParamMeanings, ChoicesBelongToTheirParameters) {
  struct Case {
    int index;
    const char* first;   // null: no named choices
    int32_t count;
  };
  const Case cases[] = {
      {MOD1_SOURCE, "NONE", 6},   {MOD8_SOURCE, "NONE", 6},  {MOD3_TARGET, "NONE", 32},
      {MOD3_AMOUNT, nullptr, 0},  {FX1_TYPE, "NONE", 8},     {FX10_TYPE, "NONE", 8},
      {LFO2_SHAPE, "SINE", 5},    {NOTCH_ON, nullptr, 0},    {OSC_OCTAVE, nullptr, 0},
      {DIST_AMOUNT, nullptr, 0},
  };
  for (const Case& c : cases) {
    const ParamChoices* choices = paramChoices(c.index);
    if (c.index == NOTCH_ON) {
      ASSERT_NE(choices, nullptr);
      EXPECT_EQ(choices->steps, 0.0f);   // a switch
      continue;
    }
    if (!c.first) {
      EXPECT_EQ(choices, nullptr) << PARAM_NAMES[c.index];
      continue;
    }
    ASSERT_NE(choices, nullptr) << PARAM_NAMES[c.index];
    EXPECT_EQ(std::string(choices->names[0]), c.first);
    EXPECT_EQ(choices->count, c.count);
  }
}

// Switches need more than 0.5, the retrigger 0.5 or more: a stored 50 is the one byte
// where they part.
TEST(ParamMeanings, SwitchesAndRetriggerPartAtAStoredFifty) {
  EXPECT_FALSE(switchOn(storedValue(50)));
  EXPECT_TRUE(switchOn(storedValue(51)));
  EXPECT_TRUE(retriggerOn(storedValue(50)));
  EXPECT_FALSE(retriggerOn(storedValue(49)));
  EXPECT_FALSE(switchOn(NAN));
  EXPECT_TRUE(retriggerOn(NAN));
}

TEST(ParamMeanings, OctaveFactorHalvesPerStepAndClamps) {
  const struct {
    float value;
    float factor;
  } cases[] = {{0.0f, 16.0f}, {storedValue(50), 1.0f}, {1.0f, 0.0625f},
               {-3.0f, 16.0f}, {7.0f, 0.0625f}, {storedValue(63), 0.5f}};
  for (const auto& c : cases) EXPECT_EQ(octaveFactor(c.value), c.factor) << c.value;
}

// The meaning table's quantities are what the engine does with the byte: the attack's
// blocks to full level, a straight release's time over the full level, the polyphony.
class ParamQuantities : public SynthFixture {};

TEST_F(ParamQuantities, FollowTheEngine) {
  constexpr uint32_t FRAMES = 512;
  const double blockMs = FRAMES * 1000.0 / SAMPLE_RATE;
  auto instrument = std::make_unique<Instrument>();
  InstrumentParams& p = instrument->params;
  for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
    for (float& value : p.values) value = 0.0f;
    p[ENV1_ATTACK] = storedValue(byte);
    p[ENV1_SUSTAIN] = 1.0f;
    Envelope envelope;
    resetEnvelope(envelope);
    int blocks = 0;
    while (envelope.stage == ENV_ATTACK && blocks < 100000) {
      updateEnvelope(*tables, p, envelope, 1.0f, ENV1_ATTACK, FRAMES);
      ++blocks;
    }
    EXPECT_NEAR(paramQuantity(ENV1_ATTACK, byte), blocks * blockMs, 1e-3) << "attack byte " << byte;

    // A straight release from full level ends within a block of the stated time.
    p[ENV1_RELEASE] = storedValue(byte);
    envelope.level = 1.0f;
    releaseEnvelope(envelope);
    blocks = 0;
    while (!envelopeFinished(envelope) && blocks < 100000) {
      updateEnvelope(*tables, p, envelope, 1.0f, ENV1_ATTACK, FRAMES);
      ++blocks;
    }
    EXPECT_NEAR(paramQuantity(ENV1_RELEASE, byte), blocks * blockMs, blockMs) << "release byte " << byte;

    p[VOICE_COUNT] = storedValue(byte);
    EXPECT_EQ(paramQuantity(VOICE_COUNT, byte), polyphony(*instrument)) << "voices byte " << byte;
  }
}

}  // namespace
