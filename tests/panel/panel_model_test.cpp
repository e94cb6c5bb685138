// The panel's model against the parameter table (every control's section, quantity and
// label for every byte, its steps and typed values), and its pictures against the
// engine's own stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effect_chain.h"
#include "panel/effect_chain_picture.h"
#include "panel/envelope_picture.h"
#include "panel/filter_response.h"
#include "panel/lfo_picture.h"
#include "panel/panel_model.h"
#include "panel/wave_picture.h"
#include "synth/envelope.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/songtool/param_values.h"

namespace {

bool unused(int index) {
  return std::find(std::begin(UNUSED_PARAMS), std::end(UNUSED_PARAMS), index) != std::end(UNUSED_PARAMS);
}

bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(PanelModel, EveryUsedParameterIsInOneSectionInTheOrderTheSoundFlows) {
  int shown = 0;
  for (int s = 0; s < PANEL_SECTION_COUNT; ++s) {
    const PanelSection section = static_cast<PanelSection>(s);
    EXPECT_STRNE(sectionTitle(section), "");
    for (int index : sectionControls(section)) {
      EXPECT_FALSE(unused(index)) << PARAM_NAMES[index];
      ++shown;
    }
  }
  EXPECT_EQ(shown, PARAM_COUNT - static_cast<int>(std::size(UNUSED_PARAMS)));
  for (int index : UNUSED_PARAMS) EXPECT_EQ(controlSection(index), PanelSection::NONE);
  // A filter's switch leads its section; every effect setting belongs to one kind.
  EXPECT_EQ(sectionControls(PanelSection::NOTCH).front(), NOTCH_ON);
  EXPECT_EQ(sectionControls(PanelSection::LOWPASS).front(), LOWPASS_ON);
  for (int index : sectionControls(PanelSection::EFFECTS))
    EXPECT_EQ(controlEffectKind(index) == 0, index >= FX1_TYPE && index <= FX10_TYPE) << PARAM_NAMES[index];
}

// Which quantity and label each control shows for every byte 0..255 is the table's: the
// quantity its meaning gives, a choice's name as the engine decodes it, and bytes above
// 100 (which only a song file holds) marked.
TEST(PanelModel, EveryControlShowsTheTablesQuantityForEveryByteAndMarksThoseAbove100) {
  for (int index = 0; index < PARAM_COUNT; ++index) {
    const ParamMeaning& meaning = paramMeaning(index);
    const ParamChoices* choices = paramChoices(index);
    for (int byte = 0; byte <= PANEL_BYTE_MAX; ++byte) {
      const ControlReading reading = readControl(index, byte);
      const float value = storedValue(byte);
      ASSERT_TRUE(sameFloat(reading.quantity, meaning.quantity(value))) << PARAM_NAMES[index] << " " << byte;
      EXPECT_EQ(reading.beyond, byte > STORED_BYTE_MAX);
      ASSERT_FALSE(reading.text.empty());
      if (meaning.unit == ParamUnit::CHOICE) {
        const int32_t choice = decodeChoice(value, choices->steps);
        if (choice < choices->count) {
          EXPECT_EQ(reading.text, choices->names[choice]) << byte;
        } else {
          EXPECT_NE(reading.text.find("none"), std::string::npos) << reading.text;
        }
      }
      if (meaning.unit == ParamUnit::SWITCH) {
        EXPECT_EQ(reading.text, reading.quantity != 0.0f ? "ON" : "OFF");
      }
    }
  }
  // The cutoff's label at 100 and above it: the limited cutoff's corner, 20,030 Hz.
  EXPECT_EQ(readControl(LOWPASS_CUTOFF, 100).text, "20030 Hz");
  EXPECT_EQ(readControl(LOWPASS_CUTOFF, 255).text, "20030 Hz");
  EXPECT_TRUE(readControl(LOWPASS_CUTOFF, 255).beyond);
  EXPECT_EQ(readControl(FX1_TYPE, 200).text, "(none: 20)");
  EXPECT_EQ(controlUnit(LOWPASS_CUTOFF), "Hz");
  EXPECT_EQ(controlUnit(ENV1_RELEASE), "ms");
  EXPECT_EQ(controlUnit(VOICE_COUNT), "voices");
  EXPECT_EQ(controlUnit(FX1_TYPE), "");
}

// A label typed back is the byte that shows it: the panel's text is a value the source
// (and the panel's type-in) takes.
TEST(PanelModel, EveryLabelTypedBackGivesAByteShowingTheSameLabel) {
  for (int index = 0; index < PARAM_COUNT; ++index) {
    if (unused(index)) continue;
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      const std::string text = readControl(index, byte).text;
      uint8_t typed = 0;
      std::string problem, note;
      const ParamUnit unit = paramMeaning(index).unit;
      // A plain number is a byte to the source: the panel types those as bytes.
      // So is a choice past the named ones, which has no symbol.
      const bool asByte = unit == ParamUnit::PLAIN || text.compare(0, 5, "(none") == 0;
      const std::string asTyped = asByte ? std::to_string(byte) : text;
      ASSERT_TRUE(typeControl(index, asTyped, typed, problem, note))
          << PARAM_NAMES[index] << " " << byte << " '" << asTyped << "': " << problem;
      EXPECT_EQ(readControl(index, typed).text, text) << PARAM_NAMES[index] << " " << byte;
    }
  }
  // What the panel writes into a patch compiles back to the knob's own byte.
  for (int index = 0; index < PARAM_COUNT; ++index) {
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      uint8_t typed = 0;
      std::string problem, note;
      ASSERT_TRUE(typeControl(index, sourceValue(index, byte), typed, problem, note)) << problem;
      EXPECT_EQ(typed, byte) << PARAM_NAMES[index] << " '" << sourceValue(index, byte) << "'";
    }
  }
  EXPECT_EQ(sourceValue(LOWPASS_CUTOFF, 50), readControl(LOWPASS_CUTOFF, 50).text);
  EXPECT_EQ(sourceValue(NOISE_LEVEL, 30), "30");
  uint8_t byte = 0;
  std::string problem, note;
  EXPECT_FALSE(typeControl(LOWPASS_CUTOFF, "101", byte, problem, note));
  EXPECT_NE(problem.find("outside 0..100"), std::string::npos);
  EXPECT_FALSE(typeControl(LOWPASS_CUTOFF, "loud", byte, problem, note));
  EXPECT_NE(problem.find("not a value of LOWPASS_CUTOFF"), std::string::npos);
  ASSERT_TRUE(typeControl(LOWPASS_CUTOFF, "1.2 kHz", byte, problem, note));
  EXPECT_NEAR(readControl(LOWPASS_CUTOFF, byte).quantity, 1200.0f, 60.0f);
}

TEST(PanelModel, StepsMoveOneByteFineFiveCoarseAndAChoiceAtATime) {
  uint8_t delay = 0, lfo2 = 0, saw = 0;
  ASSERT_TRUE(symbolicParamByte(FX1_TYPE, "DELAY", delay));
  ASSERT_TRUE(symbolicParamByte(MOD2_SOURCE, "LFO2", lfo2));
  ASSERT_TRUE(symbolicParamByte(LFO1_SHAPE, "SAW_UP", saw));
  struct Case {
    int index, byte, direction;
    bool fine;
    int expected;
  };
  const Case cases[] = {
      {LOWPASS_CUTOFF, 50, +1, true, 51},   {LOWPASS_CUTOFF, 50, -1, false, 45},
      {LOWPASS_CUTOFF, 98, +1, false, 100}, {LOWPASS_CUTOFF, 2, -1, false, 0},
      {LOWPASS_CUTOFF, 200, -1, true, 100}, {LOWPASS_CUTOFF, 200, +1, true, 200},
      {FX1_TYPE, 15, +1, true, delay},      {MOD2_SOURCE, 7, +1, false, lfo2},
      {LFO1_SHAPE, 0, +1, true, saw},       {LOWPASS_ON, 0, +1, true, SWITCH_ON_BYTE},
      {LOWPASS_ON, 100, +1, true, 100},     {FX1_TYPE, 100, +1, true, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stepControl(c.index, c.byte, c.direction, c.fine), c.expected)
        << PARAM_NAMES[c.index] << " " << c.byte;
  // A stepped choice, count or octave is written in units (not as a byte), whichever way;
  // a choice past the named ones has no symbol and stays a byte.
  for (int index : {VOICE_COUNT, UNISON_COUNT, OSC_OCTAVE, SPEC_PARTIALS, FX1_TYPE, MOD1_TARGET}) {
    for (int byte = 0; byte <= STORED_BYTE_MAX; ++byte) {
      for (int direction : {-1, 1}) {
        const int next = stepControl(index, byte, direction, true);
        if (next == byte) continue;
        const std::string text = readControl(index, next).text;
        EXPECT_NE(text, readControl(index, byte).text);
        if (text.compare(0, 5, "(none") == 0) continue;
        EXPECT_EQ(sourceValue(index, next), text)
            << PARAM_NAMES[index] << " " << byte << " " << direction;
      }
    }
  }
  // The unison count goes one copy at a time.
  EXPECT_EQ(readControl(UNISON_COUNT, stepControl(UNISON_COUNT, 0, +1, false)).text, "2 copies");
  // A choice lists every named choice with its written byte; a switch ON and OFF.
  const std::vector<NamedByte> kinds = controlChoices(FX1_TYPE);
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_EQ(kinds[2].name, "DELAY");
  EXPECT_EQ(kinds[2].byte, delay);
  EXPECT_EQ(controlChoices(NOTCH_ON).size(), 2u);
  EXPECT_TRUE(controlChoices(LOWPASS_CUTOFF).empty());
}

std::vector<uint8_t> neutralPatch() {
  std::vector<uint8_t> params(PARAM_COUNT);
  for (int i = 0; i < PARAM_COUNT; ++i) params[i] = paramMeaning(i).neutralByte;
  return params;
}

TEST(PanelPictures, EnvelopeStagesLandWhereTheTableSaysAtTheEnginesLevels) {
  std::vector<uint8_t> params = neutralPatch();
  params[ENV1_ATTACK] = 40;
  params[ENV1_DECAY] = 60;
  params[ENV1_SUSTAIN] = 50;
  params[ENV1_RELEASE] = 50;
  params[ENV1_SLOPE] = 0;   // straight: the release falls by the same step every block
  const EnvelopePicture picture = envelopePicture(params.data(), 0, 200.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(picture.attackEnd) * picture.blockMs, paramQuantity(ENV1_ATTACK, 40));
  EXPECT_EQ(picture.levels[picture.attackEnd - 1], 1.0f);
  EXPECT_EQ(picture.levels[picture.sustainStart], sustainLevel(0.5f));
  EXPECT_GE(static_cast<float>(picture.releaseStart) * picture.blockMs, 200.0f);
  EXPECT_EQ(picture.levels.back(), 0.0f);
  // A straight release of the sustain level takes its share of a full fall's time.
  const float releaseMs = static_cast<float>(picture.levels.size() - picture.releaseStart) * picture.blockMs;
  EXPECT_NEAR(releaseMs, 0.5f * paramQuantity(ENV1_RELEASE, 50), 2.0f * picture.blockMs);
  for (size_t i = 1; i < picture.attackEnd; ++i) EXPECT_GT(picture.levels[i], picture.levels[i - 1]);
}

TEST(PanelPictures, LfoSwingsBetweenOneMinusDepthSquaredAndOneOverItsPeriod) {
  std::vector<uint8_t> params = neutralPatch();
  params[LFO2_RATE] = 30;
  for (int depth : {100, 50}) {
    params[LFO2_DEPTH] = static_cast<uint8_t>(depth);
    const LfoPicture picture = lfoPicture(params.data(), 1, 64);
    const float mix = storedValue(depth) * storedValue(depth);
    EXPECT_NEAR(*std::min_element(picture.factors.begin(), picture.factors.end()), 1.0f - mix, 1e-6f);
    EXPECT_NEAR(*std::max_element(picture.factors.begin(), picture.factors.end()), 1.0f, 1e-6f);
    EXPECT_NEAR(picture.factors[0], 1.0f - mix / 2.0f, 1e-6f);   // the sine's middle at phase 0
    EXPECT_NEAR(picture.periodMs, 1000.0f / paramQuantity(LFO2_RATE, 30), picture.periodMs * 1e-4f);
  }
  params[LFO2_SHAPE] = 75;   // SQUARE: 1 for the first half, then 1 - mix
  const LfoPicture square = lfoPicture(params.data(), 1, 8);
  EXPECT_EQ(square.factors[3], 1.0f);
  EXPECT_NEAR(square.factors[4], 0.75f, 1e-6f);
}

TEST(PanelPictures, FilterResponsesPassAndStopAroundTheTablesCorner) {
  std::vector<uint8_t> params = neutralPatch();
  params[LOWPASS_CUTOFF] = 22;    // about 1 kHz
  params[HIGHPASS_CUTOFF] = 31;   // about 1 kHz
  params[NOTCH_CUTOFF] = 22;
  params[NOTCH_Q] = 95;
  const float lowCorner = paramQuantity(LOWPASS_CUTOFF, 22);
  const float highCorner = paramQuantity(HIGHPASS_CUTOFF, 31);
  const float notch = paramQuantity(NOTCH_CUTOFF, 22);
  ASSERT_GT(lowCorner, 800.0f);
  ASSERT_LT(lowCorner, 1200.0f);
  const auto low = filterResponseAt(params.data(), FILTER_LOWPASS, {lowCorner / 10, lowCorner * 8});
  EXPECT_NEAR(low[0].db, 0.0f, 1.0f);
  EXPECT_LT(low[1].db, -40.0f);   // four poles: 24 dB an octave
  const auto high = filterResponseAt(params.data(), FILTER_HIGHPASS, {highCorner / 8, highCorner * 10});
  EXPECT_LT(high[0].db, -25.0f);  // two poles
  EXPECT_NEAR(high[1].db, 0.0f, 1.0f);
  // The engine's notch is deepest at its frequency, passes the top of the range and
  // takes the lows down with its gain (7 dB at this radius): the curve shows it so.
  const auto dip = filterResponse(params.data(), FILTER_NOTCH, 61);
  const auto deepest = std::min_element(dip.begin(), dip.end(), [](auto a, auto b) { return a.db < b.db; });
  EXPECT_NEAR(std::log2(deepest->hz / notch), 0.0, 1.0 / 6.0);
  EXPECT_NEAR(dip.back().db, 0.0f, 0.5f);
  EXPECT_LT(dip.front().db, -6.0f);
  const auto curve = filterResponse(params.data(), FILTER_LOWPASS, 40);
  ASSERT_EQ(curve.size(), 40u);
  EXPECT_FLOAT_EQ(curve.front().hz, RESPONSE_LOW_HZ);
  EXPECT_NEAR(curve.back().hz, RESPONSE_HIGH_HZ, 0.1f);
}

// The harmonic k's share of a period, by a direct transform in double.
double harmonic(const std::vector<float>& period, int k) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < period.size(); ++i) {
    const double angle = 6.283185307179586 * k * static_cast<double>(i) / period.size();
    re += period[i] * std::cos(angle);
    im += period[i] * std::sin(angle);
  }
  return std::hypot(re, im);
}

// The period is the spectrum's wave: its harmonics stand as the spectrum's bins do, with
// no offset; the sine patch's spectrum peaks at the fundamental, a stretched one's
// partials reach high bins.
TEST(PanelPictures, WaveIsThePeriodOfTheSpectralBuild) {
  std::vector<uint8_t> sineParams = neutralPatch();   // stretch 0: every partial on bin 1
  std::vector<uint8_t> richParams = neutralPatch();
  richParams[SPEC_PARTIALS] = 37;
  richParams[SPEC_STRETCH] = 25;
  richParams[SPEC_ROLLOFF] = 20;
  const WavePicture sine = wavePicture(sineParams.data());
  const WavePicture rich = wavePicture(richParams.data());
  for (const WavePicture* picture : {&sine, &rich}) {
    ASSERT_EQ(picture->period.size(), 512u);
    ASSERT_EQ(picture->spectrum.size(), 255u);
    const double fundamental = harmonic(picture->period, 1);
    for (int k = 2; k <= 12; ++k)
      EXPECT_NEAR(harmonic(picture->period, k) / fundamental,
                  picture->spectrum[k - 1] / picture->spectrum[0], 1e-3) << k;
    EXPECT_NEAR(harmonic(picture->period, 0), 0.0, 1e-3);
  }
  EXPECT_EQ(std::max_element(sine.spectrum.begin(), sine.spectrum.end()) - sine.spectrum.begin(), 0);
  EXPECT_LT(sine.spectrum[20], 1e-6f);
  EXPECT_GT(rich.spectrum[20], 1e-3f);
}

TEST(PanelPictures, TheChainListsTheFilledSlotsInOrderWithTheirKindsSettings) {
  std::vector<uint8_t> params = neutralPatch();
  params[fxType(0)] = 29;   // 2.9 decodes to CHORUS, not the DELAY of byte 20
  params[fxType(3)] = 50;   // REVERB
  params[fxType(5)] = 95;   // 9.5: an empty kind
  const std::vector<ChainLink> chain = effectChainPicture(params.data());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].slot, 0);
  EXPECT_EQ(chain[0].kind, EFFECT_CHORUS);
  EXPECT_EQ(chain[0].settings, (std::vector<int>{CHORUS_RATE, CHORUS_DEPTH, CHORUS_GAIN}));
  EXPECT_EQ(chain[1].slot, 3);
  EXPECT_EQ(chain[1].kind, EFFECT_REVERB);
  EXPECT_EQ(chain[1].settings.size(), 4u);
}

}  // namespace
