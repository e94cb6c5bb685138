#include "effects/effect_chain.h"

#include <gtest/gtest.h>

#include "synth/random.h"

#include <cmath>
#include <memory>

#include "effect_test_support.h"
#include "effects/delay.h"
#include "effects/equalizer.h"
#include "effects/flanger.h"
#include "effects/reverb.h"
#include "support/heap_counter.h"

namespace {

using namespace effect_test;
using heap_counter::Window;

TEST(EffectChain, DecodesTheSlotParameter) {
  struct Case {
    float parameter;
    int32_t type;
  };
  const Case cases[] = {{0.0f, 0},  {0.04f, 0},  {0.05f, 1},  {0.2f, 2},  {0.5f, 5},
                        {0.7f, 7},  {0.8f, 8},   {1.0f, 10},  {1.05f, 0}, {1.1f, 0},
                        {2.55f, 0}, {-0.3f, 0},  {-0.04f, 0}, {NAN, 0},   {1e30f, 0}};
  for (const Case& c : cases) EXPECT_EQ(decodeEffectType(c.parameter), c.type) << c.parameter;
  for (int t : {0, 8, 9, 10}) {
    EXPECT_EQ(effectCreate[t], nullptr) << t;
    EXPECT_EQ(effectDestroy[t], nullptr) << t;
    EXPECT_EQ(effectProcess[t], nullptr) << t;
  }
  for (int t = 1; t <= 7; ++t) {
    EXPECT_NE(effectCreate[t], nullptr) << t;
    EXPECT_EQ(effectDestroy[t], &destroyEffect) << t;
    EXPECT_NE(effectProcess[t], nullptr) << t;
  }
}

class ChainTest : public ::testing::Test {
 protected:
  Params params;
  EffectChain chain{};
  RandomSource random = MACHINE_COUNTER;

  void TearDown() override { releaseEffectStates(chain); }

  void setSlot(int slot, float value) { params[fxType(slot)] = value; }
  float runBlock(Signal& s) { return runEffectChain(chain, params, RATE, s.at(0), BLOCK, random); }
  void expectSlot(int slot, int32_t type, bool hasState) {
    EXPECT_EQ(chain.types[slot], type) << "slot " << slot;
    EXPECT_EQ(chain.states[slot] != nullptr, hasState) << "slot " << slot;
  }
};

// Type 0, the empty entries 8..10 and everything outside the tables: no state, no change.
TEST_F(ChainTest, EmptySlotsAllocateNothingAndPassTheBuffer) {
  const float emptyValues[EFFECT_SLOT_COUNT] = {0.8f, 0.9f, 1.0f,  1.05f, 1.1f,
                                                2.55f, -0.3f, 0.04f, NAN,   0.0f};
  for (bool allZero : {true, false}) {
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot)
      setSlot(slot, allZero ? 0.0f : emptyValues[slot]);
    const Signal input = noise(BLOCK, 0.5f);
    Signal s = input;
    Window window;
    for (int block = 0; block < 3; ++block) runBlock(s);
    window.close();
    EXPECT_EQ(window.allocations(), 0);
    EXPECT_EQ(s.left, input.left);
    EXPECT_EQ(s.right, input.right);
    for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) expectSlot(slot, 0, false);
  }
}

// Slots run in order on the same buffer; two slots of one kind hold independent states.
TEST_F(ChainTest, ActiveSlotsRunInOrderWithTheirOwnStates) {
  setSlot(1, 0.2f);
  setSlot(4, 0.2f);
  setSlot(6, 0.7f);
  params[DELAY_LEFT] = 0.01f;
  params[DELAY_RIGHT] = 0.02f;
  params[DELAY_FEEDBACK] = 0.5f;
  params[EQ_LOW] = 0.75f;
  params[EQ_MID] = 0.5f;
  params[EQ_HIGH] = 0.25f;

  auto first = create<Delay>(createDelay);
  auto second = create<Delay>(createDelay);
  auto eq = create<Equalizer>(createEqualizer);
  ASSERT_TRUE(first && second && eq);
  for (int block = 0; block < 4; ++block) {
    const Signal input = noise(BLOCK, 0.4f, block);
    Signal chain = input;
    Signal reference = input;
    Window window;
    runBlock(chain);
    window.close();
    EXPECT_EQ(window.allocations(), block == 0 ? 3 : 0) << block;
    processDelay(first.get(), RATE, params, reference.at(0), BLOCK);
    processDelay(second.get(), RATE, params, reference.at(0), BLOCK);
    processEqualizer(eq.get(), RATE, params, reference.at(0), BLOCK);
    ASSERT_EQ(chain.left, reference.left) << block;
    ASSERT_EQ(chain.right, reference.right) << block;
  }
  expectSlot(1, EFFECT_DELAY, true);
  expectSlot(4, EFFECT_DELAY, true);
  expectSlot(6, EFFECT_EQUALIZER, true);
  EXPECT_NE(chain.states[1], chain.states[4]);
}

// A change of kind releases the old state and processes a fresh one in the same block;
// coming back later starts from a fresh state too, the old tail is gone.
TEST_F(ChainTest, SwitchingKindReplacesTheStateWithinTheBlock) {
  params[REVERB_SIZE] = 0.8f;
  params[REVERB_WET] = 0.5f;
  params[DELAY_LEFT] = 0.003f;
  params[DELAY_RIGHT] = 0.004f;
  params[DELAY_FEEDBACK] = 0.6f;
  struct Step {
    float slotValue;
    int32_t type;
    void* (*create)();
    EffectProcess process;
  };
  const Step steps[] = {{0.5f, EFFECT_REVERB, createReverb, processReverb},
                        {0.2f, EFFECT_DELAY, createDelay, processDelay},
                        {0.5f, EFFECT_REVERB, createReverb, processReverb}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    setSlot(0, step.slotValue);
    const Signal input = noise(BLOCK, 0.5f, static_cast<uint32_t>(i));
    Signal chain = input;
    Window window;
    runBlock(chain);
    window.close();
    EXPECT_EQ(window.allocations(), 1) << i;
    EXPECT_EQ(window.frees(), i == 0 ? 0 : 1) << i;
    expectSlot(0, step.type, true);

    Signal reference = input;
    void* fresh = step.create();
    ASSERT_NE(fresh, nullptr);
    step.process(fresh, RATE, params, reference.at(0), BLOCK);
    destroyEffect(fresh);
    ASSERT_EQ(chain.left, reference.left) << i;
    ASSERT_EQ(chain.right, reference.right) << i;
  }
}

// A create that finds no memory leaves the type without a state; every block with the
// same type tries again, and a different type leaves through the destroy of null.
TEST_F(ChainTest, FailedCreateIsRetriedUntilItSucceeds) {
  setSlot(0, 0.5f);
  const Signal input = noise(BLOCK, 0.5f);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Signal s = input;
    Window refusing(true);
    runBlock(s);
    refusing.close();
    EXPECT_EQ(refusing.allocations(), 1) << attempt;
    expectSlot(0, EFFECT_REVERB, false);
    EXPECT_EQ(s.left, input.left);
    EXPECT_EQ(s.right, input.right);
  }

  Signal s = input;
  runBlock(s);
  expectSlot(0, EFFECT_REVERB, true);
  EXPECT_NE(s.left, input.left);

  setSlot(3, 0.2f);
  {
    Window refusing(true);
    runBlock(s);
  }
  expectSlot(3, EFFECT_DELAY, false);
  setSlot(3, 0.3f);
  {
    Window refusing(true);
    runBlock(s);
  }
  expectSlot(3, EFFECT_CHORUS, false);
  setSlot(3, 0.0f);
  runBlock(s);
  expectSlot(3, 0, false);
  expectSlot(0, EFFECT_REVERB, true);
}

// 512 / 44,100 s per silent block: just below 2.0 after 172 additions, above after 173.
// From then on the chain is frozen, states and all, until a rendered voice resets the
// count; louder blocks neither add nor reset.
TEST_F(ChainTest, SilenceGateFreezesAfter173SilentBlocksAndResumesWithTheKeptState) {
  setSlot(0, 0.4f);   // flanger at speed 0 counts every processed frame in sampleCount
  Signal silence(BLOCK);
  runBlock(silence);
  auto* flanger = static_cast<Flanger*>(chain.states[0]);
  ASSERT_NE(flanger, nullptr);
  int processed = 1;
  for (int block = 1; block < 250; ++block) {
    const int32_t before = flanger->sampleCount;
    runBlock(silence);
    if (flanger->sampleCount != before) ++processed;
  }
  EXPECT_EQ(processed, 173);
  EXPECT_EQ(flanger->sampleCount, 173 * static_cast<int32_t>(BLOCK));
  EXPECT_GE(chain.silenceTime, 2.0f);

  // Frozen: no decoding, creation or destruction either.
  setSlot(0, 0.5f);
  setSlot(5, 0.2f);
  {
    Window window;
    runBlock(silence);
    window.close();
    EXPECT_EQ(window.allocations() + window.frees(), 0);
  }
  expectSlot(0, EFFECT_FLANGER, true);
  expectSlot(5, 0, false);
  setSlot(0, 0.4f);
  setSlot(5, 0.0f);

  chain.silenceTime = 0.0f;   // a new note
  runBlock(silence);
  EXPECT_EQ(chain.states[0], flanger);
  EXPECT_EQ(flanger->sampleCount, 174 * static_cast<int32_t>(BLOCK));

  // A loud block returns its level and leaves the count; a NaN count freezes the chain.
  Signal loud(BLOCK);
  for (size_t i = 0; i < BLOCK; ++i) {
    loud.left[i] = 0.5f;
    loud.right[i] = -0.25f;
  }
  chain.silenceTime = 1.0f;
  EXPECT_FLOAT_EQ(runBlock(loud), 0.375f);
  EXPECT_EQ(chain.silenceTime, 1.0f);
  chain.silenceTime = NAN;
  const int32_t before = flanger->sampleCount;
  runBlock(silence);
  EXPECT_EQ(flanger->sampleCount, before);
}

TEST_F(ChainTest, ReleasingTheInstrumentsStatesFreesEverySlot) {
  setSlot(0, 0.1f);
  setSlot(2, 0.6f);
  setSlot(9, 0.7f);
  Signal s = noise(BLOCK, 0.5f);
  runBlock(s);
  Window window;
  releaseEffectStates(chain);
  window.close();
  EXPECT_EQ(window.frees(), 3);
  for (int slot = 0; slot < EFFECT_SLOT_COUNT; ++slot) expectSlot(slot, 0, false);
}

}  // namespace
