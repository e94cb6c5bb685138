/*
 * Checks the modulation matrix, which turns slot parameters and running generators into one factor
 * per target. A test sets routings with route(), runs one block with update(), then reads modValue
 * or the matrix fields. An update decodes the slots in order, advances the envelopes and LFOs they
 * name and stores source value * amount * slot scale in each slot; modValue multiplies the slots
 * aimed at a target. The matrix keeps its state between updates, so many tests depend on the exact
 * number of update() calls and on which slot comes first.
 */
#include "synth/mod_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>
#include <cstring>
#include <memory>

#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t FRAMES = 512;
constexpr float RATE_ONE_STEP = 0.58049887f;
constexpr float HALF_ATTACK_FIRST = 0.2380703f;   // ENV attack 0.5, first block
constexpr float AMOUNT_ONE = 0.5f;                 // stored amount giving 1
constexpr float AMOUNT_TEN = 1.0f;

// Inverse of the slot decoding, which multiplies by 14 for sources and by 39 for targets and then
// rounds; the small error of the division disappears in that rounding.
float sourceParam(int source) { return static_cast<float>(source) / 14.0f; }
float targetParam(int target) { return static_cast<float>(target) / 39.0f; }

class ModMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables = std::make_unique<SynthTables>();
    tables->sampleRate = 44100u;
    instrument = std::make_unique<Instrument>();
    // LFOs: still, full depth, sine (0.5 at phase 0). Envelopes: the half-speed attack.
    InstrumentParams& p = instrument->params;
    p[LFO1_DEPTH] = 1.0f;
    p[LFO2_DEPTH] = 1.0f;
    p[ENV1_ATTACK] = 0.5f;
    p[ENV2_ATTACK] = 0.5f;
    // The reset must write every field it is responsible for. Filling the record with a non-zero
    // pattern first makes a forgotten field show up instead of passing as a lucky zero.
    std::memset(static_cast<void*>(&matrix), 0xAB, sizeof matrix);
    initModMatrix(matrix);
  }

  // Writes parameters only. The slot in the matrix changes at the next update(), and initModMatrix
  // does not undo a routing, since it resets the matrix and not the instrument.
  void route(int slot, int source, float amount, int target) {
    InstrumentParams& p = instrument->params;
    p[modSource(slot)] = sourceParam(source);
    p[modAmount(slot)] = amount;
    p[modTarget(slot)] = targetParam(target);
  }

  bool update() { return updateModulation(*tables, *instrument, matrix, FRAMES); }

  std::unique_ptr<SynthTables> tables;
  std::unique_ptr<Instrument> instrument;
  ModMatrix matrix;
};

TEST_F(ModMatrixTest, InitialisedMatrixIsNeutral) {
  // A freshly reset slot has target 0 and value 1, so even target 0, which all slots match, gives
  // a product of 1.
  for (int target = 0; target < 40; ++target) EXPECT_EQ(modValue(matrix, target), 1.0f);
  for (const ModSlot& slot : matrix.slots) {
    EXPECT_EQ(slot.source, 0);
    EXPECT_EQ(slot.target, 0);
    EXPECT_EQ(slot.amount, 0.0f);
    EXPECT_EQ(slot.value, 1.0f);
  }
  for (float scale : matrix.slotScale) EXPECT_EQ(scale, 1.0f);
  for (float value : matrix.sourceValue) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(matrix.env1.stage, ENV_ATTACK);
  EXPECT_EQ(matrix.env2.level, 0.0f);
  EXPECT_EQ(matrix.lfo1.phase, 0.0f);
  EXPECT_EQ(matrix.lfo2.phase, 0.0f);
}

TEST_F(ModMatrixTest, ModValueIsTheProductOverMatchingSlots) {
  // Slots are filled by hand, in the order source, target, amount, value, so that modValue is
  // tested without an update. Only target and value matter to it: 0.5 * 0.25 * 1 is 0.125, and a
  // single matching 0 silences the target.
  matrix.slots[0] = {MOD_SOURCE_LFO1, TARGET_OSC_LEVEL, 1.0f, 0.5f};
  matrix.slots[1] = {MOD_SOURCE_LFO1, TARGET_OSC_PITCH, 1.0f, 3.0f};
  matrix.slots[3] = {MOD_SOURCE_LFO1, TARGET_OSC_LEVEL, 1.0f, 0.25f};
  matrix.slots[7] = {MOD_SOURCE_LFO1, TARGET_OSC_LEVEL, 1.0f, 0.0f};
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 0.0f);
  matrix.slots[7].value = 1.0f;
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 0.125f);
  EXPECT_EQ(modValue(matrix, TARGET_OSC_PITCH), 3.0f);
  EXPECT_EQ(modValue(matrix, TARGET_OSC_PAN), 1.0f);
}

TEST_F(ModMatrixTest, AmountCurveIsLinearThenQuadratic) {
  // Up to 0.5 the result is twice the stored value; above it is 1 + 9 * (2x - 1)^2. For 0.75 that
  // is 1 + 9 * 0.25 = 3.25, and 0.51 shows that the two parts join without a jump.
  const float cases[][2] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f},
                            {0.75f, 3.25f}, {1.0f, 10.0f}, {0.51f, 1.0036f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(modAmountCurve(c[0]), c[1]) << "stored " << c[0];
}

TEST_F(ModMatrixTest, SlotsDecodeTheirParameters) {
  route(2, MOD_SOURCE_ENV2, 0.75f, 17);
  instrument->params[modSource(5)] = 0.25f;   // 3.5 rounds up to ENV2
  instrument->params[modTarget(5)] = 1.0f;
  update();
  EXPECT_EQ(matrix.slots[2].source, MOD_SOURCE_ENV2);
  EXPECT_EQ(matrix.slots[2].target, 17);
  EXPECT_FLOAT_EQ(matrix.slots[2].amount, 3.25f);
  EXPECT_EQ(matrix.slots[5].source, MOD_SOURCE_ENV2);
  EXPECT_EQ(matrix.slots[5].target, 39);
  EXPECT_EQ(matrix.slots[0].source, MOD_SOURCE_NONE);
}

TEST_F(ModMatrixTest, TwoSourcesOnOneTargetMultiply) {
  instrument->params[LFO1_DEPTH] = 0.5f;   // 0.875 at phase 0
  route(0, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  route(1, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  update();
  EXPECT_FLOAT_EQ(matrix.sourceValue[MOD_SOURCE_ENV1], HALF_ATTACK_FIRST);
  EXPECT_EQ(matrix.sourceValue[MOD_SOURCE_ENV1], matrix.env1.level);
  EXPECT_FLOAT_EQ(matrix.sourceValue[MOD_SOURCE_LFO1], 0.875f);
  // Both amounts are 1, so only the source values remain in the product: 0.2380703 * 0.875 is
  // about 0.2083.
  EXPECT_FLOAT_EQ(modValue(matrix, TARGET_OSC_LEVEL), HALF_ATTACK_FIRST * 0.875f);
  EXPECT_EQ(modValue(matrix, TARGET_OSC_PITCH), 1.0f);
}

TEST_F(ModMatrixTest, SourceDecidesWhetherTheAmountActs) {
  struct Case {
    int source;
    float amount;
    float value;
  };
  // With a real source an amount of 0 gives the factor 0, which silences the target and does not
  // switch the slot off. Sources without a generator or input give 1 whatever the amount. The
  // input source reads 0 here because no test input was set, so even amount 10 leaves it at 0.
  const Case cases[] = {
      {MOD_SOURCE_LFO1, 0.0f, 0.0f}, {MOD_SOURCE_LFO2, 0.0f, 0.0f},
      {MOD_SOURCE_ENV1, 0.0f, 0.0f}, {MOD_SOURCE_ENV2, 0.0f, 0.0f},
      {MOD_SOURCE_INPUT, 0.0f, 0.0f}, {MOD_SOURCE_INPUT, AMOUNT_TEN, 0.0f},
      {MOD_SOURCE_NONE, AMOUNT_TEN, 1.0f}, {6, AMOUNT_TEN, 1.0f},
      {14, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    initModMatrix(matrix);
    route(0, c.source, c.amount, TARGET_OSC_LEVEL);
    update();
    EXPECT_EQ(matrix.slots[0].value, c.value) << "source " << c.source;
    EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), c.value) << "source " << c.source;
  }
}

TEST_F(ModMatrixTest, InputSourceReadsTheInstrumentInput) {
  instrument->modInput = 0.5f;
  route(0, MOD_SOURCE_INPUT, 0.75f, TARGET_OSC_DRIVE);
  update();
  EXPECT_EQ(matrix.sourceValue[MOD_SOURCE_INPUT], 0.5f);
  // 0.75 is the stored amount; through the curve it becomes 3.25, so the factor is 1.625.
  EXPECT_FLOAT_EQ(modValue(matrix, TARGET_OSC_DRIVE), 0.5f * 3.25f);
}

// Slot 1 (amount 0.5) aims at slot 2's scale; slot 2 sees it one block later.
TEST_F(ModMatrixTest, SlotScaleTargetsActOneBlockLater) {
  route(0, MOD_SOURCE_LFO1, 0.25f, TARGET_SLOT1_SCALE + 1);
  route(1, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  instrument->params[LFO1_DEPTH] = 0.0f;   // LFO output 1
  update();
  // Slot 2 was computed with the scale left by the reset. The new scales are worked out after the
  // slots, so 0.5 is already stored here but first used by the next update.
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 1.0f);
  EXPECT_EQ(matrix.slotScale[1], 0.5f);
  EXPECT_EQ(matrix.slotScale[0], 1.0f);
  update();
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 0.5f);
  // Removing the routing also takes a block to reach slot 2.
  route(0, MOD_SOURCE_NONE, 0.0f, TARGET_NONE);
  update();
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 0.5f);
  update();
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 1.0f);
}

TEST_F(ModMatrixTest, SlotAimedAtItsOwnScaleFeedsBack) {
  route(0, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_SLOT1_SCALE);
  update();
  float first = matrix.env1.level;
  EXPECT_EQ(matrix.slots[0].value, first);   // scale still 1 from the reset
  update();
  float second = matrix.env1.level;
  // The second value is this block's level times the scale stored by the block before, which was
  // the first level. The product then becomes the scale for the third block.
  EXPECT_FLOAT_EQ(matrix.slots[0].value, second * first);
  EXPECT_FLOAT_EQ(matrix.slotScale[0], second * first);

  // A new note keeps the scale; only resetSlotScales brings it back to 1.
  startModulation(matrix, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(matrix.slotScale[0], second * first);
  resetSlotScales(matrix);
  for (float scale : matrix.slotScale) EXPECT_EQ(scale, 1.0f);
}

// Depth queries made inside the loop see earlier slots of this update, the slot itself
// at 1, and later slots as the previous update left them.
TEST_F(ModMatrixTest, QueriesInsideTheLoopSeeSlotsInOrder) {
  const float depth = HALF_ATTACK_FIRST;
  // The LFO depth is 1 times the envelope level, squared: 0.2381 squared is about 0.0567, so the
  // sine's 0.5 is blended to about 0.9717.
  const float afterFirstEnvelope = 0.5f * depth * depth + 1.0f - depth * depth;

  // The envelope slot comes first: the LFO already sees this update's level.
  route(0, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_LFO1_DEPTH);
  route(1, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  update();
  EXPECT_FLOAT_EQ(modValue(matrix, TARGET_OSC_LEVEL), afterFirstEnvelope);

  // The envelope slot comes after: the LFO sees it only in the next update.
  initModMatrix(matrix);
  route(0, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  route(1, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_LFO1_DEPTH);
  update();
  // While slot 1 of the table was computed, the envelope slot behind it still had its reset value
  // 1, so the LFO ran at full depth.
  EXPECT_EQ(modValue(matrix, TARGET_OSC_LEVEL), 0.5f);
  matrix.env1.level = 0.0f;   // replay the same first level
  matrix.env1.stage = ENV_ATTACK;
  update();
  EXPECT_FLOAT_EQ(modValue(matrix, TARGET_OSC_LEVEL), afterFirstEnvelope);

  // An LFO slot aimed at its own depth never sees its own value.
  initModMatrix(matrix);
  // The two routings above are still in the parameters after the matrix reset and would be decoded
  // again, so they have to be cleared by hand.
  route(0, MOD_SOURCE_NONE, 0.0f, TARGET_NONE);
  route(1, MOD_SOURCE_NONE, 0.0f, TARGET_NONE);
  route(2, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_LFO1_DEPTH);
  for (int i = 0; i < 3; ++i) {
    update();
    // During its own turn the slot counts as 1. If its previous value of 0.5 were used as depth
    // scale, the second update would give 0.875.
    EXPECT_EQ(matrix.slots[2].value, 0.5f) << "update " << i;
  }
}

TEST_F(ModMatrixTest, DecayTargetScalesTheEnvelopeDecay) {
  InstrumentParams& p = instrument->params;
  p[ENV1_ATTACK] = 0.0f;
  p[ENV1_DECAY] = 1.0f;
  p[LFO1_DEPTH] = 0.0f;
  route(0, MOD_SOURCE_LFO1, 0.0f, TARGET_ENV1_DECAY);   // value 0: fastest decay
  route(1, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  update();
  // With attack 0 the first block goes straight to the top; the decay starts only with the second
  // block, so two updates are needed to see its speed.
  EXPECT_EQ(matrix.env1.level, 1.0f);
  update();
  EXPECT_NEAR(matrix.env1.level, 1.0f - 0.57772f, 2e-6f);

  // ENV2 answers to target 21 only.
  initModMatrix(matrix);
  p[ENV2_ATTACK] = 0.0f;
  p[ENV2_DECAY] = 1.0f;
  route(1, MOD_SOURCE_ENV2, AMOUNT_ONE, TARGET_OSC_LEVEL);
  update();
  update();
  // Slot 0 still aims at the decay of ENV1, and ENV2 ignores it: with decay 1 it falls by only
  // 0.0017198 in this block.
  EXPECT_NEAR(matrix.env2.level, 1.0f - 0.0017198f, 2e-6f);
  route(0, MOD_SOURCE_LFO1, 0.0f, TARGET_ENV2_DECAY);
  update();
  // Slot 0 comes before the envelope slot, so the new routing acts within the same update and
  // takes off the fast step of 0.57772.
  EXPECT_NEAR(matrix.env2.level, 1.0f - 0.0017198f - 0.57772f, 2e-6f);
}

TEST_F(ModMatrixTest, GeneratorsAdvanceOncePerUpdateAndOnlyWhenNamed) {
  instrument->params[LFO1_RATE] = 1.0f;
  instrument->params[LFO2_RATE] = 1.0f;
  route(0, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  route(1, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_PAN);
  route(2, MOD_SOURCE_LFO1, AMOUNT_TEN, TARGET_OSC_PITCH);
  route(3, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_DRIVE);
  matrix.lfo2.phase = 1.0f;
  update();
  // Two slots name LFO1, yet its phase has moved by one step only. A second advance would also
  // give slot 2 a different source value, and the exact factor of 10 below would fail.
  EXPECT_EQ(matrix.lfo1.phase, RATE_ONE_STEP);
  EXPECT_FLOAT_EQ(matrix.env1.level, HALF_ATTACK_FIRST);
  EXPECT_EQ(matrix.slots[2].value, 10.0f * matrix.slots[0].value);
  EXPECT_EQ(matrix.slots[3].value, matrix.slots[1].value);
  // LFO2 has rate 1 as well, but no slot names it, so its phase stays where it was.
  EXPECT_EQ(matrix.lfo2.phase, 1.0f);
  EXPECT_EQ(matrix.env2.stage, ENV_ATTACK);
  EXPECT_EQ(matrix.env2.level, 0.0f);
}

TEST_F(ModMatrixTest, RunningReportsEnvelopesThatWereStillGoing) {
  route(0, MOD_SOURCE_LFO1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  route(1, MOD_SOURCE_INPUT, AMOUNT_ONE, TARGET_OSC_PAN);
  // LFOs and the input never end by themselves and do not count as running.
  EXPECT_FALSE(update());   // no envelope slot

  route(2, MOD_SOURCE_ENV2, AMOUNT_ONE, TARGET_OSC_DRIVE);
  EXPECT_TRUE(update());

  // Released with a release that ends in one block: this update still counts.
  instrument->params[ENV2_RELEASE] = 0.0f;
  releaseModulation(matrix);
  // The release reaches both envelopes, including ENV1, which no slot names yet. It then waits in
  // that stage until a slot uses it.
  EXPECT_EQ(matrix.env1.stage, ENV_RELEASE);
  // The result tells whether an envelope was unfinished when the update began. The block in which
  // it ends therefore still reports true, and false comes one update later.
  EXPECT_TRUE(update());
  EXPECT_TRUE(envelopeFinished(matrix.env2));
  EXPECT_FALSE(update());

  // One envelope still going is enough.
  route(3, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_PITCH);
  instrument->params[ENV1_RELEASE] = 1.0f;
  // ENV1 was never advanced and would be at level 0; it needs some level so that the slow release
  // has something to run down.
  matrix.env1.level = 0.5f;
  EXPECT_TRUE(update());
  EXPECT_FALSE(envelopeFinished(matrix.env1));
  instrument->params[ENV1_RELEASE] = 0.0f;
  EXPECT_TRUE(update());
  EXPECT_TRUE(envelopeFinished(matrix.env1));
  EXPECT_FALSE(update());
}

TEST_F(ModMatrixTest, StartModulationRestartsGeneratorsOnly) {
  route(0, MOD_SOURCE_ENV1, AMOUNT_ONE, TARGET_OSC_LEVEL);
  update();
  float value = matrix.slots[0].value;
  startModulation(matrix, 1.5f, 2.5f);
  EXPECT_EQ(matrix.env1.level, 0.0f);
  EXPECT_EQ(matrix.env1.stage, ENV_ATTACK);
  EXPECT_EQ(matrix.env2.stage, ENV_ATTACK);
  EXPECT_EQ(matrix.lfo1.phase, 1.5f);
  EXPECT_EQ(matrix.lfo2.phase, 2.5f);
  // Slot values and source values stay as the last update left them, so modValue gives old factors
  // until the next update.
  EXPECT_EQ(matrix.slots[0].value, value);
  EXPECT_EQ(matrix.sourceValue[MOD_SOURCE_ENV1], value);
}

}  // namespace

namespace {

// Routings that act on the matrix itself and feed back from block to block: over a long
// held note every value stays finite, the sources stay factors in 0 .. 1 and the slot
// scales stop at the largest amount, 10.
TEST_F(ModMatrixTest, SelfFeedingRoutingsStayFiniteOverALongNote) {
  struct Route { int slot, source; float amount; int target; };
  struct Case { const char* name; std::vector<Route> routes; };
  // Routes are slot, source, stored amount and target as plain indices: 22 and 23 are the scales
  // of the first two slots, 30 and 31 the depths of the two LFOs, 20 the decay of ENV1.
  const Case cases[] = {
      {"slot on its own scale", {{0, 3, AMOUNT_TEN, 22}}},
      {"two slots on each other's scales", {{0, 1, AMOUNT_TEN, 23}, {1, 3, AMOUNT_TEN, 22}}},
      {"LFO on its own depth", {{0, 1, AMOUNT_TEN, 2}, {1, 1, AMOUNT_TEN, 30}}},
      {"two LFOs on each other's depths", {{1, 2, AMOUNT_TEN, 30}, {2, 1, AMOUNT_TEN, 31}}},
      {"envelope on its own decay speed", {{0, 3, AMOUNT_TEN, 5}, {1, 3, AMOUNT_TEN, 20}}},
  };
  for (const Case& c : cases) {
    // Each case needs a new instrument and a reset matrix, otherwise routings and feedback of the
    // case before would carry over.
    SetUp();
    InstrumentParams& p = instrument->params;
    p[ENV1_ATTACK] = 0.0f;   // at the top in the first block, then a slow decay
    p[ENV1_DECAY] = 0.6f;
    p[ENV1_SUSTAIN] = 0.2f;
    p[ENV1_SLOPE] = 1.0f;
    p[LFO1_RATE] = 0.3f;
    p[LFO2_RATE] = 0.7f;
    for (const Route& r : c.routes) route(r.slot, r.source, r.amount, r.target);
    // 4000 blocks of 512 frames are about 46 seconds at 44100 Hz, long enough for a growing
    // feedback loop to show.
    for (int block = 0; block < 4000; ++block) {
      update();
      for (int source = 1; source <= 4; ++source) {
        // Amount 10 on an LFO depth is the hard case: used without a limit, a depth of 10 would
        // turn the sine's low point into 100 * 0 + 1 - 100 = -99.
        ASSERT_GE(matrix.sourceValue[source], 0.0f) << c.name << " block " << block;
        ASSERT_LE(matrix.sourceValue[source], 1.0f) << c.name << " block " << block;
      }
      for (int k = 0; k < MOD_SLOT_COUNT; ++k) {
        ASSERT_TRUE(std::isfinite(matrix.slots[k].value)) << c.name << " block " << block;
        ASSERT_LE(matrix.slotScale[k], 10.0f) << c.name << " block " << block;
      }
    }
  }
  // A slot on its own scale settles at the limit: amount 10 x level x scale 10.
  EXPECT_EQ(matrix.slotScale[0], 1.0f);   // the last case routes no scale
  SetUp();
  instrument->params[ENV1_ATTACK] = 0.0f;
  instrument->params[ENV1_SUSTAIN] = 1.0f;
  route(0, 3, AMOUNT_TEN, 22);
  // Sustain 1 holds the level at 1. The first block gives 10 * 1 * 1 = 10 and sets the scale to
  // 10; from the second block on the slot value is 100, while the scale stays at 10.
  for (int block = 0; block < 20; ++block) update();
  EXPECT_EQ(matrix.slotScale[0], 10.0f);
  EXPECT_EQ(matrix.slots[0].value, 10.0f * matrix.sourceValue[3] * 10.0f);
}

}  // namespace
