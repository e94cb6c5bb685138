// The patch panel's model, one for every drawing of it (the plugin's window, the page):
// the controls in sections as the sound flows, each byte 0..255 as the quantity the
// engine plays in the parameter's unit, the choices by name, steps and typed values.
// All of it comes from the parameter-meaning table and songtool's own value writer, so
// the panel shows what the song source reads and writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "synth/param_meanings.h"

enum class PanelSection : uint8_t {
  OSCILLATOR,   // spectrum, oscillator, pitch and voices
  UNISON,
  NOISE,
  LOWPASS,
  HIGHPASS,
  BANDPASS,
  NOTCH,
  ENV1,
  ENV2,
  LFO1,
  LFO2,
  MODULATION,
  OUTPUT,       // the voice's gain into the instrument, before the effects
  EFFECTS,      // the ten slots and every kind's settings
  NONE,         // the unused positions: shown nowhere
};
constexpr int PANEL_SECTION_COUNT = static_cast<int>(PanelSection::NONE);

const char* sectionTitle(PanelSection section);
PanelSection controlSection(int index);
// The parameters of a section in the panel's order (the switch first in a filter).
std::vector<int> sectionControls(PanelSection section);
// The effect kind (EffectType number, 1..7) whose settings parameter `index` holds, or
// 0 for the rest.
int32_t controlEffectKind(int index);

// What a control shows for a byte.
struct ControlReading {
  float quantity;     // in the unit, as paramQuantity gives it
  std::string text;   // as the source writes it: "1230 Hz", "LFO1", "ON"
  // Above 100 no source can write the byte (a song file can hold it): the text is what
  // the engine plays there, and the panel marks it.
  bool beyond;
};
constexpr int PANEL_BYTE_MAX = 255;
ControlReading readControl(int index, int byte);
// The unit's short name as a panel labels its scale ("Hz", "ms", "dB", "st", "x",
// "voices"); "" for a plain number, a choice or a switch.
std::string controlUnit(int index);

struct NamedByte {
  std::string name;
  uint8_t byte;   // the byte the source writes for it
};
// Every choice of a choice control or switch by name; empty for the others.
std::vector<NamedByte> controlChoices(int index);

// The value the panel writes into the patch's line for a byte of 0..100: its text in
// units where that compiles back to the very byte, else the byte (a plain number, a
// choice past the named ones, a quantity two bytes share).
std::string sourceValue(int index, int byte);

// One step of a control from `byte` in `direction` (+1 or -1), always to a byte of
// 0..100: a fine step is one byte, a coarse one five; a choice, switch, count or octave
// steps to the next value, at the byte that value's text compiles to. From above 100 a step
// down lands on 100 and a step up stays.
constexpr int COARSE_STEP = 5;
int stepControl(int index, int byte, int direction, bool fine);

// A value typed in units (as the source takes it: "1.2 kHz", "-6 dB", "ENV1", "40") to a
// byte; false with a one-line reason. `note` says where the nearest byte misses.
bool typeControl(int index, const std::string& text, uint8_t& byte, std::string& problem,
                 std::string& note);
