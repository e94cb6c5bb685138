// One instrument rendered block by block: pitch and glide, the regeneration cadence,
// filter switching and how a released voice falls silent.
#include "synth/voice_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/synth_fixture.h"
#include "synth/filter.h"
#include "synth/instrument.h"
#include "synth/params.h"
#include "synth/synth_tables.h"

namespace {

constexpr uint32_t FRAMES = 512;
constexpr float NOTE_69_HZ = 440.00146f;

struct VoicePipelineTest : SynthFixture {
  void SetUp() override {
    fillShared();
    instrument = createInstrument(random);
    ASSERT_NE(instrument, nullptr);
    resetInstrument(*instrument);
    // A plain patch: one oscillator voice, no noise, no effects, no modulation.
    InstrumentParams& p = instrument->params;
    for (float& value : p.values) value = 0.5f;
    for (int k = 0; k < 8; ++k) p[modSource(k)] = 0.0f;
    for (int k = 0; k < 10; ++k) p[fxType(k)] = 0.0f;
    p[PITCH_JITTER] = 0.0f;
    p[GLIDE_TIME] = 0.0f;
    p[OSC_FIXED_FREQ] = 0.0f;
    p[OSC_DETUNE] = 0.0f;
    p[OSC_DRIVE] = 0.0f;
    p[UNISON_COUNT] = 0.0f;
    p[NOISE_LEVEL] = 0.0f;
    left.assign(FRAMES, 0.0f);
    right.assign(FRAMES, 0.0f);
  }
  void TearDown() override { destroyInstrument(instrument); }

  InstrumentParams& params() { return instrument->params; }
  Voice& voice(int i = 0) { return instrument->voices[i]; }

  void render() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    renderInstrument(*tables, *instrument, {left.data(), right.data()}, FRAMES);
  }

  float peak(uint32_t from, uint32_t to) const {
    float m = 0.0f;
    for (uint32_t j = from; j < to; ++j) m = std::max({m, std::fabs(left[j]), std::fabs(right[j])});
    return m;
  }

  Instrument* instrument = nullptr;
  std::vector<float> left, right;
};

TEST_F(VoicePipelineTest, NoteOnAndOffInOneBlockRendersNothing) {
  noteOn(*instrument, 60, 100);
  noteOff(*instrument, 60);
  render();
  EXPECT_EQ(peak(0, FRAMES), 0.0f);
  EXPECT_EQ(voice().age, 0u);   // never rendered
}

struct PitchCase {
  int32_t note;
  float jitterParam;
};

TEST_F(VoicePipelineTest, PitchIsTheMaskedNoteFrequencyPlusTheJitterOffset) {
  const PitchCase cases[] = {{69, 0.0f}, {197, 0.0f}, {69, 1.0f}, {197, 1.0f}, {69, 0.5f}};
  for (const PitchCase& c : cases) {
    resetInstrument(*instrument);
    params()[PITCH_JITTER] = c.jitterParam;
    noteOn(*instrument, c.note, 100);
    render();
    const float offset = voice().jitter * c.jitterParam * c.jitterParam * c.jitterParam * 8.0f;
    if (c.jitterParam == 0.0f) {
      EXPECT_EQ(voice().frequency, NOTE_69_HZ) << c.note;
    } else {
      EXPECT_NEAR(voice().frequency, NOTE_69_HZ + offset, 1e-3f) << c.note << " " << c.jitterParam;
    }
    voice().frequency = 0.0f;   // the next case starts without glide
  }
}

struct GlideCase {
  float glideParam;
  float remaining;   // share of the distance left after each block
};

TEST_F(VoicePipelineTest, GlideClosesAFixedShareOfTheDistancePerBlock) {
  const GlideCase cases[] = {{0.0f, 0.0f}, {1.0f, 10.0f / 11.0f}, {0.5f, 5.0f / 6.0f}};
  params()[VOICE_COUNT] = 0.0f;   // the second note steals the voice and glides from its pitch
  for (const GlideCase& c : cases) {
    resetInstrument(*instrument);
    voice().frequency = 0.0f;
    params()[GLIDE_TIME] = c.glideParam;
    noteOn(*instrument, 57, 100);
    render();
    const float from = tables->noteFrequency[57];
    EXPECT_EQ(voice().frequency, from) << "a voice at 0 Hz jumps to its pitch";
    noteOn(*instrument, 69, 100);
    float distance = NOTE_69_HZ - from;
    for (int block = 0; block < 4; ++block) {
      render();
      const float left = NOTE_69_HZ - voice().frequency;
      EXPECT_NEAR(left, distance * c.remaining, 1e-3f) << c.glideParam << " block " << block;
      distance = left;
    }
  }
}

TEST_F(VoicePipelineTest, FirstBlockHasAgeOneAndTheWaveIsRebuiltEveryFourthBlock) {
  params()[SPEC_PHASE_DRIFT] = 1.0f;   // every regeneration moves the drift phase
  noteOn(*instrument, 69, 100);
  EXPECT_EQ(voice().oscillator.cachedPartialCount, 0u);
  float drift = voice().oscillator.driftPhase;
  for (uint32_t age = 1; age <= 10; ++age) {
    render();
    ASSERT_EQ(voice().age, age);
    const bool regenerated = voice().oscillator.driftPhase != drift;
    EXPECT_EQ(regenerated, (age & 3) == 1) << "age " << age;
    drift = voice().oscillator.driftPhase;
    if (age == 1) {
      EXPECT_NE(voice().oscillator.cachedPartialCount, 0u);
      EXPECT_GT(peak(0, FRAMES), 0.0f);   // the oscillator played the new wave
    }
  }
}

// Switch k drives filter record k and no other; exactly 0.5 is off.
TEST_F(VoicePipelineTest, EachFilterSwitchRunsItsOwnRecord) {
  const int switches[VOICE_FILTER_COUNT] = {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON};
  const std::vector<uint8_t> zero(FILTER_RECORD_BYTES, 0);
  auto untouched = [&](int k) {
    return std::memcmp(voice().filters[k], zero.data(), FILTER_RECORD_BYTES) == 0;
  };
  noteOn(*instrument, 69, 100);
  render();
  for (int k = 0; k < VOICE_FILTER_COUNT; ++k) EXPECT_TRUE(untouched(k)) << k;
  for (int on = 0; on < VOICE_FILTER_COUNT; ++on) {
    for (int k = 0; k < VOICE_FILTER_COUNT; ++k) {
      std::memset(static_cast<void*>(voice().filters[k]), 0, FILTER_RECORD_BYTES);
      params()[switches[k]] = k == on ? 0.51f : 0.5f;
    }
    render();
    for (int k = 0; k < VOICE_FILTER_COUNT; ++k) EXPECT_EQ(untouched(k), k != on) << on << " " << k;
  }
}

// Without an envelope in use, the block after the note off has no noise and the
// oscillator's gain falls linearly to zero across it; the block after that is silent.
TEST_F(VoicePipelineTest, ReleasedVoiceWithoutEnvelopeFadesOverOneBlock) {
  params()[NOISE_LEVEL] = 0.5f;
  params()[NOISE_WIDTH] = 1.0f;   // unfiltered
  noteOn(*instrument, 69, 127);
  render();
  EXPECT_GT(peak(0, FRAMES), 0.3f);   // noise dominates while held
  const float gain = voice().channelGain[0];
  ASSERT_GT(gain, 0.0f);

  noteOff(*instrument, 69);
  render();
  EXPECT_EQ(voice().noiseGenerator.level, 0.0f);
  EXPECT_TRUE(voice().sounding);
  EXPECT_GT(peak(0, 32), 0.0f);
  for (uint32_t j = 0; j < FRAMES; ++j) {
    const float bound = gain * static_cast<float>(FRAMES - j) / FRAMES + 1e-6f;
    ASSERT_LE(std::fabs(left[j]), bound) << j;
    ASSERT_LE(std::fabs(right[j]), bound) << j;
  }

  render();
  EXPECT_EQ(peak(0, FRAMES), 0.0f);
  EXPECT_FALSE(voice().sounding);
  const uint32_t age = voice().age;
  render();
  EXPECT_EQ(voice().age, age);   // idle: no longer rendered
}

// A rendered voice restarts the silence timer and hands its LFO phases to the
// instrument; with two voices the later one's phases win.
TEST_F(VoicePipelineTest, InstrumentStateFollowsTheLastRenderedVoice) {
  params()[modSource(0)] = 1.0f / 14.0f;   // LFO 1 in use, aimed at no target
  params()[modTarget(0)] = 0.0f;
  params()[LFO1_RATE] = 1.0f;
  params()[LFO1_RETRIGGER] = 1.0f;
  noteOn(*instrument, 60, 100);
  render();
  noteOn(*instrument, 64, 100);
  instrument->effects.silenceTime = 1.5f;
  render();
  EXPECT_EQ(instrument->effects.silenceTime, 0.0f);
  EXPECT_NE(voice(0).modMatrix.lfo1.phase, voice(1).modMatrix.lfo1.phase);
  EXPECT_EQ(instrument->lfo1Phase, voice(1).modMatrix.lfo1.phase);
  EXPECT_EQ(instrument->lfo2Phase, voice(1).modMatrix.lfo2.phase);
}

}  // namespace
