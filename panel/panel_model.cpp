/*
 * Answers a drawing's questions about one control from its index and byte: its section, its
 * reading, its choices, and the byte that a step or typed text leads to. No state is kept between
 * calls. formatQuantity turns a byte into text and compileParamValue turns text into a byte;
 * sourceValue and stepControl run both and compare, so that what the panel writes reads back as
 * what it showed. Readings take bytes up to PANEL_BYTE_MAX, while sourceValue clamps to
 * STORED_BYTE_MAX first.
 */
#include "panel/panel_model.h"

#include "effects/effect_chain.h"
#include "synth/params.h"
#include "tools/songtool/param_values.h"

namespace {

// Indexed by PanelSection's value, so the order must match the enum; a section added there without
// a title here would leave a null pointer at the end.
const char* const SECTION_TITLES[PANEL_SECTION_COUNT] = {
    "Spectrum and oscillator", "Unison", "Noise", "Low-pass", "High-pass", "Band-pass",
    "Notch", "Envelope 1", "Envelope 2", "LFO 1", "LFO 2", "Modulation", "Output", "Effects",
};

bool between(int index, int first, int last) { return index >= first && index <= last; }

// Units that stepControl moves through by value, because neighbouring bytes can show the same text
// and a one-byte step could then change nothing visible.
bool discrete(ParamUnit unit) {
  return unit == ParamUnit::CHOICE || unit == ParamUnit::SWITCH || unit == ParamUnit::COUNT ||
         unit == ParamUnit::SEMITONES;
}

int clampByte(int byte) { return byte < 0 ? 0 : byte > STORED_BYTE_MAX ? STORED_BYTE_MAX : byte; }

}  // namespace

const char* sectionTitle(PanelSection section) {
  const int at = static_cast<int>(section);
  return at < PANEL_SECTION_COUNT ? SECTION_TITLES[at] : "";
}

PanelSection controlSection(int index) {
  using S = PanelSection;
  switch (index) {
    case UNISON_COUNT:
    case UNISON_SPREAD:
      return S::UNISON;
    case NOISE_LEVEL:
    case NOISE_FREQ:
    case NOISE_WIDTH:
      return S::NOISE;
    case OUT_GAIN:
      return S::OUTPUT;
    default:
      break;
  }
  // The ranges lean on the order of the parameter numbers: a parameter inserted between two ends
  // joins that section without a change here.
  if (between(index, SPEC_WIDTH, SPEC_STRETCH)) return S::OSCILLATOR;
  if (between(index, LOWPASS_ON, LOWPASS_RESO)) return S::LOWPASS;
  if (between(index, HIGHPASS_ON, HIGHPASS_RESO)) return S::HIGHPASS;
  if (between(index, BANDPASS_ON, BANDPASS_Q)) return S::BANDPASS;
  if (between(index, NOTCH_ON, NOTCH_Q)) return S::NOTCH;
  if (between(index, ENV1_ATTACK, ENV1_SLOPE)) return S::ENV1;
  if (between(index, ENV2_ATTACK, ENV2_SLOPE)) return S::ENV2;
  if (between(index, LFO1_RATE, LFO1_RETRIGGER)) return S::LFO1;
  if (between(index, LFO2_RATE, LFO2_RETRIGGER)) return S::LFO2;
  if (between(index, MOD1_SOURCE, MOD8_TARGET)) return S::MODULATION;
  if (between(index, FX1_TYPE, EQ_HIGH)) return S::EFFECTS;
  return S::NONE;
}

std::vector<int> sectionControls(PanelSection section) {
  std::vector<int> controls;
  for (int index = 0; index < PARAM_COUNT; ++index)
    if (controlSection(index) == section) controls.push_back(index);
  return controls;
}

int32_t controlEffectKind(int index) {
  switch (index) {
    case DIST_AMOUNT:
      return EFFECT_DISTORTION;
    case DELAY_LEFT:
    case DELAY_RIGHT:
    case DELAY_FEEDBACK:
      return EFFECT_DELAY;
    case CHORUS_RATE:
    case CHORUS_DEPTH:
    case CHORUS_GAIN:
      return EFFECT_CHORUS;
    case FORMANT_VOWEL:
    case FORMANT_WET:
      return EFFECT_FORMANT;
    default:
      break;
  }
  if (between(index, REVERB_SIZE, REVERB_WIDTH)) return EFFECT_REVERB;
  if (between(index, FLANGER_SPEED, FLANGER_FEEDBACK)) return EFFECT_FLANGER;
  if (between(index, EQ_LOW, EQ_HIGH)) return EFFECT_EQUALIZER;
  return 0;
}

ControlReading readControl(int index, int byte) {
  if (byte < 0) byte = 0;
  if (byte > PANEL_BYTE_MAX) byte = PANEL_BYTE_MAX;
  return {paramQuantity(index, byte), formatQuantity(index, byte), byte > STORED_BYTE_MAX};
}

std::string controlUnit(int index) {
  const ParamUnit unit = paramMeaning(index).unit;
  return unit == ParamUnit::PAN ? "" : unitHint(index);
}

std::vector<NamedByte> controlChoices(int index) {
  std::vector<NamedByte> choices;
  const ParamChoices* named = paramChoices(index);
  if (!named) return choices;
  // Zero steps marks a switch, whose two names and bytes are given here instead of being looked
  // up.
  if (named->steps == 0.0f) return {{"OFF", SWITCH_OFF_BYTE}, {"ON", SWITCH_ON_BYTE}};
  for (int32_t choice = 0; choice < named->count; ++choice) {
    uint8_t byte;
    if (symbolicParamByte(index, named->names[choice], byte)) choices.push_back({named->names[choice], byte});
  }
  return choices;
}

std::string sourceValue(int index, int byte) {
  byte = clampByte(byte);
  const std::string text = formatQuantity(index, byte);
  CompiledValue value;
  std::string problem;
  // If bytes 40 and 41 showed the same text and it compiled to 40, byte 40 would be written as
  // that text and byte 41 as "41", so neither changes when read back.
  if (paramMeaning(index).unit != ParamUnit::PLAIN && compileParamValue(index, text, value, problem) &&
      value.byte == byte)
    return text;
  return std::to_string(byte);
}

int stepControl(int index, int byte, int direction, bool fine) {
  if (byte > STORED_BYTE_MAX) return direction < 0 ? STORED_BYTE_MAX : byte;
  byte = clampByte(byte);
  const int way = direction < 0 ? -1 : 1;
  // Near an end a coarse step is cut short: 98 going up gives 103, which is clamped to 100.
  if (!discrete(paramMeaning(index).unit)) return clampByte(byte + way * (fine ? 1 : COARSE_STEP));
  const std::string shown = formatQuantity(index, byte);
  // Lands on the byte its value compiles to, so that the panel writes it in units.
  for (int next = byte + way; next >= 0 && next <= STORED_BYTE_MAX; next += way) {
    const std::string text = formatQuantity(index, next);
    if (text == shown) continue;
    CompiledValue value;
    std::string problem;
    const bool writable = compileParamValue(index, text, value, problem) &&
                          formatQuantity(index, value.byte) == text;
    // If bytes 20 to 39 shared one text that compiles to 30, a step up from 19 would land on 30,
    // and the next would scan past 39 to the following value.
    return writable ? value.byte : next;
  }
  return byte;
}

bool typeControl(int index, const std::string& text, uint8_t& byte, std::string& problem,
                 std::string& note) {
  // The panel's own labels put a space between a quantity and its unit, as the source
  // also takes it; the source's symbols and bytes come as they are.
  CompiledValue value;
  // On failure byte and note keep what the caller had in them.
  if (!compileParamValue(index, text, value, problem)) return false;
  byte = value.byte;
  note = value.warning;
  return true;
}
