/*
 * Turns stored parameter values into choice numbers, octave factors and control bytes, and pairs
 * parameters with the names of their choices. A choice number is the value times a step count,
 * rounded, and the same number indexes the names, so their order is part of the song format's
 * meaning. The step counts can reach past the names, so a reader has to check a number against
 * count first.
 */
#include "synth/param_meanings.h"

#include "runtime/numeric.h"
#include "synth/params.h"

namespace {

constexpr float OCTAVE_FACTOR[OSC_OCTAVE_STEPS + 1] = {16.0f, 8.0f,  4.0f,   2.0f,   1.0f,
                                                       0.5f,  0.25f, 0.125f, 0.0625f};

// Index = the number each decodes to: ModSource, ModTarget, EffectType, LFO shape.
// VELOCITY and KEY sound in a second-version song only (in a first-version one they are
// silent, as every source past INPUT).
const char* const SOURCE_NAMES[] = {"NONE", "LFO1", "LFO2", "ENV1", "ENV2", "INPUT", "VELOCITY", "KEY"};
const char* const TARGET_NAMES[] = {
    "NONE",          "SPEC_WIDTH",      "SPEC_ROLLOFF",   "SPEC_PARTIALS", "SPEC_STRETCH",
    "OSC_LEVEL",     "PITCH",           "OSC_PAN",        "OSC_DETUNE",    "UNISON_SPREAD",
    "OSC_DRIVE",     "NOISE_LEVEL",     "LOWPASS_CUTOFF", "LOWPASS_RESO",  "HIGHPASS_CUTOFF",
    "HIGHPASS_RESO", "BANDPASS_CUTOFF", "BANDPASS_Q",     "NOTCH_CUTOFF",  "NOTCH_Q",
    "ENV1_DECAY",    "ENV2_DECAY",      "MOD1_AMOUNT",    "MOD2_AMOUNT",   "MOD3_AMOUNT",
    "MOD4_AMOUNT",   "MOD5_AMOUNT",     "MOD6_AMOUNT",    "MOD7_AMOUNT",   "MOD8_AMOUNT",
    "LFO1_DEPTH",    "LFO2_DEPTH",
};
const char* const EFFECT_NAMES[] = {"NONE",    "DISTORTION", "DELAY",   "CHORUS",
                                    "FLANGER", "REVERB",     "FORMANT", "EQUALIZER"};
const char* const SHAPE_NAMES[] = {"SINE", "SAW_UP", "SAW_DOWN", "SQUARE", "SAMPLE_HOLD"};

template <int N>
constexpr int32_t countOf(const char* const (&)[N]) { return N; }

constexpr ParamChoices SOURCE_CHOICES = {SOURCE_NAMES, countOf(SOURCE_NAMES), MOD_SOURCE_STEPS};
constexpr ParamChoices TARGET_CHOICES = {TARGET_NAMES, countOf(TARGET_NAMES), MOD_TARGET_STEPS};
constexpr ParamChoices EFFECT_CHOICES = {EFFECT_NAMES, countOf(EFFECT_NAMES), EFFECT_TYPE_STEPS};
constexpr ParamChoices SHAPE_CHOICES = {SHAPE_NAMES, countOf(SHAPE_NAMES), LFO_SHAPE_STEPS};
constexpr ParamChoices SWITCH_CHOICES = {nullptr, 0, 0.0f};

}  // namespace

// Nothing is clamped: a value of 1.2 with 10 steps gives 12.
int32_t decodeChoice(float value, float steps) { return roundToInt(mathRound(value * steps)); }

float octaveFactor(float value) {
  int32_t index = decodeChoice(value, static_cast<float>(OSC_OCTAVE_STEPS));
  // Stored bytes above 100 reach past the table: 1.2 x 8 is 9.6, rounded to 10 and held at 8.
  if (index < 0) index = 0;
  if (index > OSC_OCTAVE_STEPS) index = OSC_OCTAVE_STEPS;
  return OCTAVE_FACTOR[index];
}

const ParamChoices* paramChoices(int index) {
  if (index >= MOD1_SOURCE && index <= MOD8_TARGET) {
    // The slots repeat the same run of parameters, so the remainder tells the field whatever the
    // slot. An amount matches neither test and has no names.
    const int field = (index - MOD1_SOURCE) % (MOD2_SOURCE - MOD1_SOURCE);
    if (field == MOD1_SOURCE - MOD1_SOURCE) return &SOURCE_CHOICES;
    if (field == MOD1_TARGET - MOD1_SOURCE) return &TARGET_CHOICES;
    return nullptr;
  }
  if (index >= FX1_TYPE && index <= FX10_TYPE) return &EFFECT_CHOICES;
  switch (index) {
    case LFO1_SHAPE:
    case LFO2_SHAPE:
      return &SHAPE_CHOICES;
    case LOWPASS_ON:
    case HIGHPASS_ON:
    case BANDPASS_ON:
    case NOTCH_ON:
    case LFO1_RETRIGGER:
    case LFO2_RETRIGGER:
      return &SWITCH_CHOICES;
    default:
      return nullptr;
  }
}

uint8_t controlByte(float value, uint8_t last) {
  // Only a value that is not a number differs from itself. This test comes first because such a
  // value would fail both range tests below and reach the conversion.
  if (!(value == value)) return last;
  if (value <= 0.0f) return 0;
  if (value >= static_cast<float>(STORED_BYTE_MAX)) return STORED_BYTE_MAX;
  return static_cast<uint8_t>(roundToInt(mathRound(value)));
}
