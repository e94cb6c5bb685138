// What a stored parameter value means where it is more than an amount: the choices
// (modulation sources and targets, effect kinds, LFO shapes), the stepped counts (octave,
// unison copies, voices) and the switches. The engine decodes with these, the song tools
// encode with them and the tests check against them, so a change here reaches all three.
#pragma once
#include <cstdint>

// A stored byte b is the value b x 0.01.
constexpr float STORED_BYTE_SCALE = 0.01f;
constexpr int STORED_BYTE_MAX = 100;
inline float storedValue(int byte) { return static_cast<float>(byte) * STORED_BYTE_SCALE; }
// The byte a control (a plugin's port) asks for: the nearest whole byte of the documented
// grid 0..100, rounding half up; a value that is not a number keeps last. Stored bytes
// above 100 are the engine's too, but only a song or a saved state brings them.
uint8_t controlByte(float value, uint8_t last);

// A choice is mathRound(value x steps): round half up, in single precision.
constexpr float MOD_SOURCE_STEPS = 14.0f;   // 0..14; sources 6..14 are silent
constexpr float MOD_TARGET_STEPS = 39.0f;   // 0..39; targets 32..39 scale nothing
constexpr float EFFECT_TYPE_STEPS = 10.0f;  // 0..10; kinds 8..10 are empty
constexpr float LFO_SHAPE_STEPS = 4.0f;     // 0..4
int32_t decodeChoice(float value, float steps);

// Octave factor {16, 8, .., 0.0625} at mathRound(value x 8): 0.5 plays at pitch.
constexpr int32_t OSC_OCTAVE_STEPS = 8;
float octaveFactor(float value);

// Counts decoded where they are used: unison copies mathRound(value x 9) + 1, voices
// value x 15 + 1 rounded to nearest.
constexpr float UNISON_COUNT_STEPS = 9.0f;
constexpr float POLYPHONY_SPAN = 15.0f;

// A switch (the filters) is on strictly above 0.5, so a stored 50 leaves it off.
constexpr float SWITCH_LEVEL = 0.5f;
inline bool switchOn(float value) { return value > SWITCH_LEVEL; }
// The LFO retrigger is on from 0.5 up; a value that is not a number retriggers.
constexpr float RETRIGGER_LEVEL = 0.5f;
inline bool retriggerOn(float value) { return !(value < RETRIGGER_LEVEL); }
// What the song tools store for a switch or retrigger written ON and OFF.
constexpr int SWITCH_ON_BYTE = 100;
constexpr int SWITCH_OFF_BYTE = 0;

// The named choices of a parameter, indexed by the decoded choice, for the song tools.
struct ParamChoices {
  const char* const* names;
  int32_t count;
  float steps;   // 0 for a switch or retrigger: ON and OFF
};
// Null for a parameter without named choices.
const ParamChoices* paramChoices(int index);

// What every parameter means to a musician: the quantity the engine derives from its
// stored value, in the unit it is heard in. The song tools print these (docs, --explain)
// and compile values written in these units back to bytes, so each quantity follows the
// engine's own arithmetic for that parameter.
enum class ParamUnit : uint8_t {
  PLAIN,         // a number without a unit: a share, a gain, an exponent
  HERTZ,
  MILLISECONDS,
  SEMITONES,
  DECIBELS,      // a gain as 20 log10(gain); silence is minus infinity
  FACTOR,        // a gain or amount as a multiple, written x2.5
  COUNT,         // a whole number of things (voices, copies, partials)
  CHOICE,        // one of the named choices of paramChoices
  SWITCH,        // ON or OFF
  PAN,           // -100 (left) .. 0 (centre) .. 100 (right)
};

struct ParamMeaning {
  const char* controls;      // one line: what the parameter controls
  ParamUnit unit;
  const char* counted;       // COUNT: what is counted ("voices"); else null
  float (*quantity)(float value);  // the quantity of a stored value, in the unit
  // The byte of the neutral patch: centred pan, unity output gain, the oscillator at
  // pitch, the filters open and off, the effects empty, and ENV1 on the oscillator level
  // through slot 1, so that its notes end.
  uint8_t neutralByte;
};

// The meaning of parameter `index` (0..PARAM_COUNT-1).
const ParamMeaning& paramMeaning(int index);
// The quantity of a stored byte of parameter `index`.
float paramQuantity(int index, int byte);
// The modulation target number that scales the parameter, or 0 when none does.
int32_t paramTarget(int index);
// The name of modulation target `target`, or null past the named ones.
const char* modTargetName(int32_t target);
