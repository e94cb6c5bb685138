// Per-voice modulation: two envelopes, two LFOs and eight multiplicative slots.
// Takes the parameters, the modulation input and the block length; gives a factor per
// target (modValue).
#pragma once
#include <cstdint>
#include "synth/envelope.h"
#include "synth/lfo.h"

constexpr int MOD_SLOT_COUNT = 8;
constexpr int MOD_SOURCE_COUNT = 15;

enum ModSource : int32_t {
  MOD_SOURCE_NONE = 0,
  MOD_SOURCE_LFO1 = 1,
  MOD_SOURCE_LFO2 = 2,
  MOD_SOURCE_ENV1 = 3,
  MOD_SOURCE_ENV2 = 4,
  MOD_SOURCE_INPUT = 5,
  // In moving songs only (elsewhere silent, as every source above the input): the
  // note's velocity and key, each / 127.
  MOD_SOURCE_VELOCITY = 6,
  MOD_SOURCE_KEY = 7,
};

// Modulation target numbers; each reader multiplies its quantity by modValue(target).
enum ModTarget : int32_t {
  TARGET_NONE = 0,
  TARGET_SPEC_WIDTH = 1,
  TARGET_SPEC_ROLLOFF = 2,
  TARGET_SPEC_PARTIALS = 3,
  TARGET_SPEC_STRETCH = 4,
  TARGET_OSC_LEVEL = 5,
  TARGET_OSC_PITCH = 6,
  TARGET_OSC_PAN = 7,
  TARGET_OSC_DETUNE = 8,
  TARGET_UNISON_SPREAD = 9,
  TARGET_OSC_DRIVE = 10,
  TARGET_NOISE_LEVEL = 11,
  TARGET_LOWPASS_CUTOFF = 12,
  TARGET_LOWPASS_RESO = 13,
  TARGET_HIGHPASS_CUTOFF = 14,
  TARGET_HIGHPASS_RESO = 15,
  TARGET_BANDPASS_CUTOFF = 16,
  TARGET_BANDPASS_Q = 17,
  TARGET_NOTCH_CUTOFF = 18,
  TARGET_NOTCH_Q = 19,
  TARGET_ENV1_DECAY = 20,
  TARGET_ENV2_DECAY = 21,
  TARGET_SLOT1_SCALE = 22,   // 22..29: slots 1..8, one block later
  TARGET_LFO1_DEPTH = 30,
  TARGET_LFO2_DEPTH = 31,
};

struct ModSlot {
  int32_t source;
  int32_t target;
  float amount;
  float value;
};

struct ModMatrix {
  Envelope env1;
  Envelope env2;
  Lfo lfo1;
  Lfo lfo2;
  float sourceValue[MOD_SOURCE_COUNT];
  ModSlot slots[MOD_SLOT_COUNT];
  float slotScale[MOD_SLOT_COUNT];
};

struct SynthTables;
struct InstrumentParams;

// Gives the slots a defined start (target 0, value 1) before a voice's first update.
void initModMatrix(ModMatrix& matrix);
float modValue(const ModMatrix& matrix, int32_t target);
void startModulation(ModMatrix& matrix, float lfo1Start, float lfo2Start);
void releaseModulation(ModMatrix& matrix);
void resetSlotScales(ModMatrix& matrix);
float modAmountCurve(float stored);
// True when an envelope this update advanced was not yet finished before it.
// modInput is the instrument's input source value.
bool updateModulation(const SynthTables& tables, const InstrumentParams& params, float modInput,
                      ModMatrix& matrix, uint32_t frames);
