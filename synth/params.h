// The instrument parameter index: 112 normalised values per instrument, each a stored
// byte times 0.01. Every sound-shaping decision reads these afresh in every block.
#pragma once
#include <cstdint>

// Sizes the value array, the name list and the meaning table together, so a new position needs an
// entry in each of them.
constexpr int PARAM_COUNT = 112;

// These numbers are array positions as well as row numbers of the meaning table, so renumbering
// one gives existing stored values another meaning. They are not modulation target numbers:
// SPEC_PARTIALS is position 2 but target 3, and paramTarget converts by name.
constexpr int OUT_GAIN = 0;
constexpr int SPEC_WIDTH = 1;
constexpr int SPEC_PARTIALS = 2;
constexpr int SPEC_ROLLOFF = 3;
constexpr int SPEC_PHASE_DRIFT = 4;
constexpr int OSC_LEVEL = 5;
constexpr int OSC_PAN = 6;
constexpr int PITCH_JITTER = 7;
constexpr int OSC_OCTAVE = 8;
constexpr int GLIDE_TIME = 9;
constexpr int OSC_DETUNE = 10;
constexpr int OSC_FIXED_FREQ = 11;
constexpr int VOICE_COUNT = 12;
constexpr int OSC_DRIVE = 13;
constexpr int UNISON_COUNT = 14;
constexpr int UNISON_SPREAD = 15;
constexpr int SPEC_STRETCH = 16;
constexpr int NOISE_LEVEL = 17;
constexpr int NOISE_FREQ = 18;
constexpr int NOISE_WIDTH = 19;
constexpr int LOWPASS_ON = 20;
constexpr int LOWPASS_CUTOFF = 21;
constexpr int LOWPASS_RESO = 22;
constexpr int HIGHPASS_ON = 23;
constexpr int HIGHPASS_CUTOFF = 24;
constexpr int HIGHPASS_RESO = 25;
// Both envelopes keep the same five fields in the same order, which the shared ENVELOPE rows of
// the meaning table depend on.
constexpr int ENV1_ATTACK = 26;
constexpr int ENV1_DECAY = 27;
constexpr int ENV1_SUSTAIN = 28;
constexpr int ENV1_RELEASE = 29;
constexpr int ENV1_SLOPE = 30;
constexpr int ENV2_ATTACK = 31;
constexpr int ENV2_DECAY = 32;
constexpr int ENV2_SUSTAIN = 33;
constexpr int ENV2_RELEASE = 34;
constexpr int ENV2_SLOPE = 35;
constexpr int LFO1_RATE = 36;
constexpr int LFO1_DEPTH = 37;
constexpr int LFO1_SHAPE = 38;
constexpr int LFO1_RETRIGGER = 39;
constexpr int LFO2_RATE = 40;
constexpr int LFO2_DEPTH = 41;
constexpr int LFO2_SHAPE = 42;
constexpr int LFO2_RETRIGGER = 43;
// The eight slots must stay contiguous, with source, amount and target in this order: the slot
// helpers below and paramChoices work out positions from a stride of 3.
constexpr int MOD1_SOURCE = 44;
constexpr int MOD1_AMOUNT = 45;
constexpr int MOD1_TARGET = 46;
constexpr int MOD2_SOURCE = 47;
constexpr int MOD2_AMOUNT = 48;
constexpr int MOD2_TARGET = 49;
constexpr int MOD3_SOURCE = 50;
constexpr int MOD3_AMOUNT = 51;
constexpr int MOD3_TARGET = 52;
constexpr int MOD4_SOURCE = 53;
constexpr int MOD4_AMOUNT = 54;
constexpr int MOD4_TARGET = 55;
constexpr int MOD5_SOURCE = 56;
constexpr int MOD5_AMOUNT = 57;
constexpr int MOD5_TARGET = 58;
constexpr int MOD6_SOURCE = 59;
constexpr int MOD6_AMOUNT = 60;
constexpr int MOD6_TARGET = 61;
constexpr int MOD7_SOURCE = 62;
constexpr int MOD7_AMOUNT = 63;
constexpr int MOD7_TARGET = 64;
constexpr int MOD8_SOURCE = 65;
constexpr int MOD8_AMOUNT = 66;
constexpr int MOD8_TARGET = 67;
// The ten kinds must stay contiguous for fxType and for the range test in paramChoices.
constexpr int FX1_TYPE = 74;
constexpr int FX2_TYPE = 75;
constexpr int FX3_TYPE = 76;
constexpr int FX4_TYPE = 77;
constexpr int FX5_TYPE = 78;
constexpr int FX6_TYPE = 79;
constexpr int FX7_TYPE = 80;
constexpr int FX8_TYPE = 81;
constexpr int FX9_TYPE = 82;
constexpr int FX10_TYPE = 83;
constexpr int DIST_AMOUNT = 84;
constexpr int CHORUS_RATE = 85;
constexpr int CHORUS_DEPTH = 86;
constexpr int DELAY_LEFT = 87;
constexpr int DELAY_RIGHT = 88;
constexpr int DELAY_FEEDBACK = 89;
constexpr int REVERB_SIZE = 90;
constexpr int REVERB_DAMP = 91;
constexpr int REVERB_WET = 92;
constexpr int REVERB_WIDTH = 93;
constexpr int FLANGER_SPEED = 94;
constexpr int FLANGER_SWEEP = 95;
constexpr int FLANGER_DEPTH = 96;
constexpr int FLANGER_FEEDBACK = 97;
constexpr int CHORUS_GAIN = 98;
constexpr int FORMANT_VOWEL = 99;
constexpr int FORMANT_WET = 100;
constexpr int EQ_LOW = 101;
constexpr int EQ_MID = 102;
constexpr int EQ_HIGH = 103;
constexpr int BANDPASS_ON = 106;
constexpr int BANDPASS_CUTOFF = 107;
constexpr int BANDPASS_Q = 108;
constexpr int NOTCH_ON = 109;
constexpr int NOTCH_CUTOFF = 110;
constexpr int NOTCH_Q = 111;

// Positions without an audible use; stored like all others.
constexpr int UNUSED_PARAMS[] = {68, 69, 70, 71, 72, 73, 104, 105};

// Slot k (0..7) of the modulation matrix and effect slot k (0..9).
constexpr int modSource(int k) { return MOD1_SOURCE + 3 * k; }
// Slot 2 gives 45 + 6 = 51, MOD3_AMOUNT. k is not checked, and 8 would land on 69, an unused
// position.
constexpr int modAmount(int k) { return MOD1_AMOUNT + 3 * k; }
constexpr int modTarget(int k) { return MOD1_TARGET + 3 * k; }
// k = 9 gives 83, the last kind; 10 would already name DIST_AMOUNT.
constexpr int fxType(int k) { return FX1_TYPE + k; }

// A plain aggregate without default values: a local declared without an initialiser holds
// indeterminate floats, so fill it before reading. Copying it copies all 112 values.
struct InstrumentParams {
  float values[PARAM_COUNT];
  // Takes the position constants above and returns the normalised value, not the stored byte. The
  // index is not checked, so it must lie in 0..PARAM_COUNT-1.
  float operator[](int index) const { return values[index]; }
  float& operator[](int index) { return values[index]; }
};

// Upper-case names of the positions (UNUSED_n for the unused ones), for song tools.
extern const char* const PARAM_NAMES[PARAM_COUNT];
// Index of a name, or -1.
int paramIndex(const char* name);
