// Voice life cycle and allocation: which voice a note takes, how notes are released,
// and what construction and destruction do with the heap.
#include "synth/instrument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/heap_counter.h"
#include "synth/params.h"
#include "synth/random.h"

namespace {

// Each test gets a freshly reset instrument with all parameters at 0.5, which allows 8 voices. The
// random source is the machine's counter, so a drawn value such as the jitter can differ from run
// to run and is only checked against a range.
struct InstrumentTest : ::testing::Test {
  void SetUp() override {
    instrument = createInstrument(random);
    // A fatal failure here skips the test body but not TearDown, which then passes a null pointer
    // to destroyInstrument; that call leaves it null.
    ASSERT_NE(instrument, nullptr);
    resetInstrument(*instrument);
    for (float& p : instrument->params.values) p = 0.5f;
  }
  void TearDown() override { destroyInstrument(instrument); }

  Instrument* instrument = nullptr;
  RandomSource random = MACHINE_COUNTER;
};

struct PolyphonyCase {
  float parameter;
  int32_t voices;
};

TEST_F(InstrumentTest, PolyphonyRoundsToEvenAndStaysWithinTheVoices) {
  // The expected counts follow 1 + 15 times the parameter, rounded and then held to 16: 0.13 gives
  // 2.95 and so 3, while 1.07 gives 17.05 and is cut to 16.
  const PolyphonyCase cases[] = {
      {0.0f, 1},  {0.1f, 2},   // 2.5 rounds to even, not up
      {0.5f, 8},               // 8.5 likewise
      {0.13f, 3}, {1.0f, 16},
      {1.07f, 16}, {2.55f, 16},   // stored bytes above 100 ask for more than exist
  };
  for (const PolyphonyCase& c : cases) {
    instrument->params[VOICE_COUNT] = c.parameter;
    EXPECT_EQ(polyphony(*instrument), c.voices) << c.parameter;
  }
}

struct VoiceState {
  bool active;
  bool sounding;
  uint32_t age;
};

struct ChoiceCase {
  const char* name;
  float voiceCount;
  std::vector<VoiceState> voices;   // from voice 0; the rest stay idle
  int32_t expected;
};

TEST_F(InstrumentTest, ChooseVoiceTakesTheFirstFreeVoiceElseTheOldest) {
  // Ages run from 100 at voice 0 to 115 at voice 15, so the oldest voice is the last one and a
  // search that stopped early would miss it.
  std::vector<VoiceState> allBusy;
  for (int i = 0; i < 16; ++i) allBusy.push_back({true, false, 100u + uint32_t(i)});
  // Voice counts of 0.0, 0.13 and 1.0 allow 1, 3 and 16 voices. A voice is free only when it is
  // neither active nor sounding. In the unsigned case a signed comparison would read the ages as
  // the lowest integer, 5 and -1, and pick voice 1 instead of 2.
  const ChoiceCase cases[] = {
      {"all idle", 1.0f, {}, 0},
      {"held voice skipped", 1.0f, {{true, false, 3}}, 1},
      {"releasing voice is not free", 1.0f, {{false, true, 3}}, 1},
      {"single voice is stolen", 0.0f, {{true, true, 7}}, 0},
      {"equal ages keep the lower index", 0.13f, {{true, true, 10}, {true, true, 25}, {true, true, 25}}, 1},
      {"idle voice beyond the polyphony is not taken", 0.13f,
       {{true, false, 10}, {true, false, 25}, {true, false, 25}, {false, false, 0}}, 1},
      {"oldest may be a releasing voice", 0.13f,
       {{true, true, 10}, {false, true, 40}, {true, true, 25}}, 1},
      {"unsigned age comparison", 0.13f,
       {{true, true, 0x80000000u}, {true, true, 5}, {true, true, 0xFFFFFFFFu}}, 2},
      {"parameter above 1 steals among the 16", 2.55f, allBusy, 15},
  };
  for (const ChoiceCase& c : cases) {
    // A case fills only the first few voices, so any left busy by an earlier case must be cleared
    // or they would not count as idle.
    resetInstrument(*instrument);
    instrument->params[VOICE_COUNT] = c.voiceCount;
    for (size_t i = 0; i < c.voices.size(); ++i) {
      Voice& v = instrument->voices[i];
      v.active = c.voices[i].active;
      v.sounding = c.voices[i].sounding;
      v.age = c.voices[i].age;
    }
    EXPECT_EQ(chooseVoice(*instrument), c.expected) << c.name;
  }
}

TEST_F(InstrumentTest, StartVoiceSetsTheNoteAndKeepsWhatAStolenVoiceHad) {
  instrument->params[VOICE_COUNT] = 0.0f;
  instrument->params[LFO1_RETRIGGER] = 0.49f;   // start from the running phase
  instrument->params[LFO2_RETRIGGER] = 0.5f;    // start at 0
  instrument->lfo1Phase = 1.25f;
  instrument->lfo2Phase = 2.5f;
  Voice& v = instrument->voices[0];
  // Sounding without being active is a voice in its release. With a polyphony of 1 no other voice
  // may be used, so the note has to steal this one.
  v.sounding = true;
  v.frequency = 123.0f;
  v.age = 40;
  // Non-zero gains make it visible that the start clears them, while the frequency set above has
  // to survive.
  v.channelGain[0] = v.channelGain[1] = 0.3f;

  noteOn(*instrument, 197, 255);
  EXPECT_EQ(v.note, 197);   // stored unchanged; only the pitch lookup masks it
  EXPECT_EQ(v.velocity, 255);
  EXPECT_TRUE(v.active);
  EXPECT_TRUE(v.sounding);
  EXPECT_EQ(v.frequency, 123.0f);
  EXPECT_EQ(v.age, 0u);
  EXPECT_EQ(v.channelGain[0], 0.0f);
  EXPECT_EQ(v.channelGain[1], 0.0f);
  EXPECT_GE(v.jitter, -1.0f);
  EXPECT_LE(v.jitter, 1.0f);
  // 0.49 is just below the retrigger threshold, so the first LFO takes over the instrument's phase
  // of 1.25; 0.5 reaches it, so the second ignores the 2.5 and starts at 0.
  EXPECT_EQ(v.modMatrix.lfo1.phase, 1.25f);
  EXPECT_EQ(v.modMatrix.lfo2.phase, 0.0f);
  EXPECT_EQ(v.modMatrix.env1.stage, ENV_ATTACK);
  EXPECT_EQ(v.modMatrix.env1.level, 0.0f);
}

TEST_F(InstrumentTest, NoteOffReleasesEveryHeldVoiceOfTheNote) {
  noteOn(*instrument, 60, 100);
  noteOn(*instrument, 60, 100);
  noteOn(*instrument, 64, 100);
  // Idle voices are taken from the lowest index up, so the three notes sit in voices 0 to 2; the
  // later checks rely on that.
  ASSERT_TRUE(instrument->voices[0].active && instrument->voices[1].active &&
              instrument->voices[2].active);
  // A level set by hand shows that release starts from wherever the envelope stands and does not
  // jump.
  instrument->voices[0].modMatrix.env1.level = 0.7f;

  EXPECT_TRUE(noteOff(*instrument, 60));
  EXPECT_FALSE(instrument->voices[0].active);
  EXPECT_FALSE(instrument->voices[1].active);
  EXPECT_TRUE(instrument->voices[2].active);
  EXPECT_EQ(instrument->voices[0].modMatrix.env1.stage, ENV_RELEASE);
  EXPECT_EQ(instrument->voices[0].modMatrix.env2.stage, ENV_RELEASE);
  EXPECT_EQ(instrument->voices[0].modMatrix.env1.level, 0.7f);
  EXPECT_FALSE(noteOff(*instrument, 60));   // nothing held any more
  EXPECT_FALSE(noteOff(*instrument, 61));

  allNotesOff(*instrument);
  for (const Voice& v : instrument->voices) EXPECT_FALSE(v.active);
}

TEST_F(InstrumentTest, NoteOffReachesHeldVoicesBeyondThePolyphony) {
  noteOn(*instrument, 60, 100);
  noteOn(*instrument, 60, 100);
  // Voice 1 still holds its note although the polyphony is now 1. A note-off that searched only
  // the allowed voices would leave it held for good.
  instrument->params[VOICE_COUNT] = 0.0f;   // now only voice 0 may start notes
  EXPECT_TRUE(noteOff(*instrument, 60));
  EXPECT_FALSE(instrument->voices[1].active);
}

TEST_F(InstrumentTest, ResetMakesEveryVoiceIdle) {
  for (int i = 0; i < 5; ++i) noteOn(*instrument, 60 + i, 100);
  // This voice sounds without being held, so a reset that cleared only active voices would miss
  // it.
  instrument->voices[7].sounding = true;
  instrument->lfo1Phase = 1.0f;
  resetInstrument(*instrument);
  for (const Voice& v : instrument->voices) {
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.sounding);
  }
  EXPECT_EQ(instrument->lfo1Phase, 0.0f);
  EXPECT_EQ(chooseVoice(*instrument), 0);
}

// One instrument block, and per voice the noise generator's two filters and the four
// voice filters; destruction gives every one of them back.
TEST(InstrumentHeap, DestructionFreesEverythingConstructionAllocated) {
  // With 16 voices of six filters each this comes to 1 + 16 * 6 = 97 blocks.
  constexpr long BLOCKS = 1 + VOICE_COUNT_MAX * (2 + VOICE_FILTER_COUNT);
  RandomSource random = MACHINE_COUNTER;
  // The window counts from here until close(), which comes before the assertions so that their own
  // allocations stay out of the count.
  heap_counter::Window made;
  Instrument* instrument = createInstrument(random);
  made.close();
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(made.allocations(), BLOCKS);
  for (const Voice& v : instrument->voices) {
    for (const Filter* f : v.filters) EXPECT_NE(f, nullptr);
    EXPECT_EQ(v.frequency, 0.0f);
    EXPECT_EQ(v.oscillator.cachedPartialCount, 0u);
  }
  // No effect state exists yet after construction, which is why the block count has no term for
  // effects.
  for (int k = 0; k < EFFECT_SLOT_COUNT; ++k) EXPECT_EQ(instrument->effects.states[k], nullptr);
  EXPECT_EQ(instrument->effects.silenceTime, 0.0f);

  heap_counter::Window destroyed;
  destroyInstrument(instrument);
  destroyed.close();
  EXPECT_EQ(instrument, nullptr);
  EXPECT_EQ(destroyed.frees(), BLOCKS);

  destroyInstrument(instrument);   // an empty slot stays empty
  EXPECT_EQ(instrument, nullptr);
}

TEST(InstrumentHeap, CreationWithoutMemoryGivesNull) {
  RandomSource random = MACHINE_COUNTER;
  // A window opened with true makes allocations fail. It is closed before the check so that the
  // test framework can allocate again.
  heap_counter::Window refused(true);
  Instrument* instrument = createInstrument(random);
  refused.close();
  EXPECT_EQ(instrument, nullptr);
}

}  // namespace
