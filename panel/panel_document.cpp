/*
 * Writes an instrument's parameters as one JSON text: the controls by panel section, then the
 * pictures drawn from the same bytes, then the warnings. controlDocument writes a small one for a
 * single control. The helpers append to one shared Json in call order, each picture helper adding
 * a key and its value, so they must run inside an open object. The writer keeps no stack of
 * brackets: callers pair each open with the right close.
 */
#include "panel/panel_document.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "effects/effect_chain.h"
#include "panel/effect_chain_picture.h"
#include "panel/envelope_picture.h"
#include "panel/filter_response.h"
#include "panel/lfo_picture.h"
#include "panel/panel_model.h"
#include "panel/wave_picture.h"
#include "synth/param_meanings.h"
#include "synth/params.h"
#include "tools/songtool/sound_traps.h"

namespace {

constexpr uint32_t LFO_POINTS = 128;
constexpr uint32_t RESPONSE_POINTS = 64;
constexpr float ENVELOPE_HOLD_MS = 400.0f;   // the least

// A JSON writer of just what the document needs: objects, arrays, strings, numbers.
struct Json {
  std::string out;
  // True when the next item needs no comma: after an opening bracket or a key. An object with two
  // fields goes {, "a":, 1, then the comma comes with the second key.
  bool first = true;

  void comma() {
    if (!first) out += ',';
    first = false;
  }
  void key(const char* name) {
    comma();
    quoted(name);
    out += ':';
    // The value's own comma() call then adds nothing after the colon.
    first = true;
  }
  void open(char bracket) {
    comma();
    out += bracket;
    first = true;
  }
  void close(char bracket) {
    out += bracket;
    // A closed object or array counts as an item of its parent, even when empty, so what follows
    // it gets a comma.
    first = false;
  }
  void string(const std::string& text) {
    comma();
    quoted(text);
  }
  void quoted(const std::string& text) {
    out += '"';
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
        continue;
      }
      out += c;
    }
    out += '"';
  }
  // Not-a-number and the infinities are null: JSON has none of them.
  void number(double value) {
    comma();
    if (!std::isfinite(value)) {
      out += "null";
      return;
    }
    char text[32];
    // Six significant digits: whole numbers are exact up to 999999, while 1234567 would come out
    // as 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", value);
    out += text;
  }
  void boolean(bool value) {
    comma();
    out += value ? "true" : "false";
  }
  void numbers(const std::vector<float>& values) {
    open('[');
    for (float v : values) number(v);
    close(']');
  }
};

// Integers come here too, by conversion. So would a bool, written as 1 or 0, which is why true and
// false go through key() and boolean() instead.
void field(Json& json, const char* name, double value) {
  json.key(name);
  json.number(value);
}
void field(Json& json, const char* name, const std::string& value) {
  json.key(name);
  json.string(value);
}

// Indexed by effect kind, 0 to 7. The empty title keeps the numbering; effectChainPicture leaves
// kind 0 out.
const char* const EFFECT_TITLES[] = {"", "Distortion", "Delay", "Chorus", "Flanger",
                                     "Reverb", "Formant", "Equalizer"};

void control(Json& json, int index, int byte) {
  const ControlReading reading = readControl(index, byte);
  json.open('{');
  field(json, "index", index);
  field(json, "name", PARAM_NAMES[index]);
  field(json, "byte", byte);
  field(json, "text", reading.text);
  json.key("beyond");
  json.boolean(reading.beyond);
  field(json, "unit", controlUnit(index));
  field(json, "kind", controlEffectKind(index));
  field(json, "controls", paramMeaning(index).controls);
  const std::vector<NamedByte> choices = controlChoices(index);
  // The key is left out for a control without named choices, so a reader must allow for its
  // absence. Each choice is a pair of name and byte.
  if (!choices.empty()) {
    json.key("choices");
    json.open('[');
    for (const NamedByte& choice : choices) {
      json.open('[');
      json.string(choice.name);
      json.number(choice.byte);
      json.close(']');
    }
    json.close(']');
  }
  json.close('}');
}

void envelopes(Json& json, const uint8_t* params) {
  json.key("envelopes");
  json.open('[');
  for (int e = 0; e < 2; ++e) {
    // Held for half the release's full fall at least, so the sustain shows beside it.
    const int release = e == 0 ? ENV1_RELEASE : ENV2_RELEASE;
    const float hold = std::fmax(ENVELOPE_HOLD_MS, 0.5f * paramQuantity(release, params[release]));
    // Capped at 4000 ms, half the picture's limit: a release of 3000 ms asks for 1500 and gets it,
    // one of 12000 asks for 6000 and gets 4000.
    const EnvelopePicture picture = envelopePicture(params, e, std::fmin(hold, ENVELOPE_PICTURE_LIMIT_MS / 2));
    json.open('{');
    field(json, "blockMs", picture.blockMs);
    field(json, "attackEnd", picture.attackEnd);
    field(json, "sustainStart", picture.sustainStart);
    field(json, "releaseStart", picture.releaseStart);
    json.key("levels");
    json.numbers(picture.levels);
    json.close('}');
  }
  json.close(']');
}

void lfos(Json& json, const uint8_t* params) {
  json.key("lfos");
  json.open('[');
  for (int l = 0; l < 2; ++l) {
    const LfoPicture picture = lfoPicture(params, l, LFO_POINTS);
    json.open('{');
    // A rate of 0 has an infinite period, which number() writes as null.
    field(json, "periodMs", picture.periodMs);
    json.key("factors");
    json.numbers(picture.factors);
    json.close('}');
  }
  json.close(']');
}

void filters(Json& json, const uint8_t* params) {
  // Indexed by FilterMode, so the order here must follow that enum.
  constexpr int SWITCHES[] = {LOWPASS_ON, HIGHPASS_ON, BANDPASS_ON, NOTCH_ON};
  json.key("filters");
  json.open('[');
  for (int mode = FILTER_LOWPASS; mode <= FILTER_NOTCH; ++mode) {
    json.open('{');
    json.key("on");
    json.boolean(switchOn(storedValue(params[SWITCHES[mode]])));
    std::vector<float> hz, db;
    // Each filter is measured whether it is on or not. That costs 64 points of 8192 frames, 524288
    // frames a filter, so raising RESPONSE_POINTS slows every document.
    for (const ResponsePoint& point : filterResponse(params, static_cast<FilterMode>(mode), RESPONSE_POINTS)) {
      hz.push_back(point.hz);
      db.push_back(point.db);
    }
    json.key("hz");
    json.numbers(hz);
    json.key("db");
    json.numbers(db);
    json.close('}');
  }
  json.close(']');
}

void wave(Json& json, const uint8_t* params) {
  const WavePicture picture = wavePicture(params);
  json.key("wave");
  json.open('{');
  json.key("spectrum");
  json.numbers(picture.spectrum);
  json.key("period");
  json.numbers(picture.period);
  json.close('}');
}

void routes(Json& json, const uint8_t* params) {
  // The first route's source names serve for the routes of every slot.
  const ParamChoices* sources = paramChoices(MOD1_SOURCE);
  json.key("routes");
  json.open('[');
  for (const ModRoute& route : modRoutes(params)) {
    json.open('{');
    field(json, "slot", route.slot);
    field(json, "source", sources->names[route.source]);
    field(json, "target", modTargetName(route.target));
    field(json, "amount", route.amount);
    field(json, "low", route.low);
    field(json, "high", route.high);
    json.close('}');
  }
  json.close(']');
}

void chain(Json& json, const uint8_t* params) {
  json.key("chain");
  json.open('[');
  for (const ChainLink& link : effectChainPicture(params)) {
    json.open('{');
    // The slot is written out because empty ones are skipped: effects in slots 0 and 3 make two
    // neighbouring entries.
    field(json, "slot", link.slot);
    field(json, "kind", link.kind);
    field(json, "title", EFFECT_TITLES[link.kind]);
    json.close('}');
  }
  json.close(']');
}

}  // namespace

std::string panelDocument(const uint8_t* params, const std::string& name) {
  Json json;
  json.open('{');
  field(json, "name", name);
  json.key("sections");
  json.open('[');
  for (int s = 0; s < PANEL_SECTION_COUNT; ++s) {
    const PanelSection section = static_cast<PanelSection>(s);
    json.open('{');
    field(json, "title", sectionTitle(section));
    json.key("controls");
    json.open('[');
    for (int index : sectionControls(section)) control(json, index, params[index]);
    json.close(']');
    json.close('}');
  }
  json.close(']');
  json.key("pictures");
  json.open('{');
  envelopes(json, params);
  lfos(json, params);
  filters(json, params);
  wave(json, params);
  routes(json, params);
  chain(json, params);
  json.close('}');
  json.key("warnings");
  json.open('[');
  // With no traps the key stays, holding an empty array.
  for (const std::string& trap : soundTraps(params)) json.string(trap);
  json.close(']');
  json.close('}');
  return json.out;
}

// Needs no patch, just the one byte, and reads it with the same readControl as control(), so both
// documents give the same text for it.
std::string controlDocument(int index, int byte) {
  const ControlReading reading = readControl(index, byte);
  Json json;
  json.open('{');
  field(json, "text", reading.text);
  json.key("beyond");
  json.boolean(reading.beyond);
  // Above STORED_BYTE_MAX the byte's own number stands in for a source value; either way the field
  // is a string.
  field(json, "source", byte <= STORED_BYTE_MAX ? sourceValue(index, byte) : std::to_string(byte));
  json.close('}');
  return json.out;
}
