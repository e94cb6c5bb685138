#include "param_values.h"

#include <cmath>
#include <cstdlib>

#include "synth/params.h"

namespace {

// A choice decoded as round-half-up of (byte × 0.01) × scale, in single precision as the
// engine does it.
int decodeChoice(int byte, float scale) {
  float value = static_cast<float>(byte) * 0.01f;
  float scaled = value * scale;
  float sum = scaled + 0.5f;
  return static_cast<int>(std::floor(sum));
}

// The byte nearest to the middle of the range that decodes to `choice`; -1 when none.
int byteForChoice(int choice, float scale) {
  int best = -1;
  float ideal = static_cast<float>(choice) * 100.0f / scale;
  for (int byte = 0; byte <= 100; ++byte) {
    if (decodeChoice(byte, scale) != choice) continue;
    if (best < 0 || std::fabs(byte - ideal) < std::fabs(best - ideal)) best = byte;
  }
  return best;
}

const char* const SOURCE_NAMES[] = {"NONE", "LFO1", "LFO2", "ENV1", "ENV2", "INPUT"};

// Modulation targets by what they scale; index = target number.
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

struct ChoiceKind {
  const char* const* names;
  int count;
  float scale;  // 0: a switch (OFF 0, ON 100)
};

bool endsWith(const std::string& text, const char* suffix) {
  std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool choiceKind(int index, ChoiceKind& kind) {
  std::string name = PARAM_NAMES[index];
  if (endsWith(name, "_SOURCE")) {
    kind = {SOURCE_NAMES, 6, 14.0f};
  } else if (endsWith(name, "_TARGET")) {
    kind = {TARGET_NAMES, 32, 39.0f};
  } else if (index >= FX1_TYPE && index <= FX10_TYPE) {
    kind = {EFFECT_NAMES, 8, 10.0f};
  } else if (endsWith(name, "_SHAPE")) {
    kind = {SHAPE_NAMES, 5, 4.0f};
  } else if (endsWith(name, "_ON") || endsWith(name, "_RETRIGGER")) {
    kind = {nullptr, 0, 0.0f};
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool symbolicParamByte(int index, const std::string& symbol, uint8_t& byte) {
  ChoiceKind kind;
  if (!choiceKind(index, kind)) return false;
  if (kind.scale == 0.0f) {
    if (symbol == "ON")
      byte = 100;
    else if (symbol == "OFF")
      byte = 0;
    else
      return false;
    return true;
  }
  for (int choice = 0; choice < kind.count; ++choice) {
    if (symbol != kind.names[choice]) continue;
    int found = byteForChoice(choice, kind.scale);
    if (found < 0) return false;
    byte = static_cast<uint8_t>(found);
    return true;
  }
  return false;
}

std::string paramSymbols(int index) {
  ChoiceKind kind;
  if (!choiceKind(index, kind)) return "";
  if (kind.scale == 0.0f) return "ON, OFF";
  std::string list;
  for (int choice = 0; choice < kind.count; ++choice) {
    if (choice) list += ", ";
    list += kind.names[choice];
  }
  return list;
}
