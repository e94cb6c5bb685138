/*
 * Decodes a patch's stored bytes with the synth's own functions and looks for modulation that
 * makes the sound vanish or throws its pitch far off. The bytes become parameter values, then a
 * list of the routes in effect, each with the smallest and largest factor it gives. Routes on one
 * filter cutoff or on the oscillator level are multiplied at their smallest and held against the
 * header's limits, while pitch routes are judged singly. The findings come back as text, which the
 * last function appends as warnings on the patch's line. Nothing is kept between calls.
 */
#include "tools/songtool/sound_traps.h"

#include <cmath>
#include <cstdio>

#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/mod_matrix.h"
#include "synth/param_meanings.h"
#include "synth/params.h"

namespace {

constexpr uint32_t ANY_RATE = 44100;   // the depth's decoding reads no rate
constexpr uint32_t ANY_FRAMES = 1;
constexpr float TWO_PI = 6.28318531f;

// Reads PARAM_COUNT bytes without a check, so the caller must pass a block at least that long.
InstrumentParams valuesOf(const uint8_t* params) {
  InstrumentParams values;
  for (int i = 0; i < PARAM_COUNT; ++i) values[i] = storedValue(params[i]);
  return values;
}

// The LFO's swing as a factor: w x mix + 1 - mix, w from 0 to 1 for every shape but the
// ones past the named, which hold 1.
constexpr int32_t LAST_SHAPE = 4;
void lfoSwing(const InstrumentParams& values, int base, float& low, float& high) {
  const LfoSettings s = setLfo(ANY_RATE, values, 1.0f, base, ANY_FRAMES);
  high = 1.0f;
  // A mix of 0.25 swings the factor between 0.75 and 1; a shape outside 0 to LAST_SHAPE stays at 1
  // whatever its mix.
  low = s.shape >= 0 && s.shape <= LAST_SHAPE ? 1.0f - s.mix : 1.0f;
}

const char* sourceName(int32_t source) {
  const ParamChoices* sources = paramChoices(MOD1_SOURCE);
  return source >= 0 && source < sources->count ? sources->names[source] : "?";
}

// The target's name goes to %s unchecked: modRoutes has already dropped the targets without one.
// Slots count from 0 in the code and from 1 in the text.
std::string slotText(const ModRoute& route) {
  char text[96];
  std::snprintf(text, sizeof text, "modulation slot %d (%s x%.3g on %s)", route.slot + 1,
                sourceName(route.source), route.amount, modTargetName(route.target));
  return text;
}

// The first route on `target` that brings its product to the smallest one: the slot
// the warning names.
const ModRoute* lowestRoute(const std::vector<ModRoute>& routes, int32_t target) {
  // The result points into `routes`, so it holds only while that vector lives unchanged. The
  // strict comparison keeps the earlier slot on a tie; null means no route has this target.
  const ModRoute* lowest = nullptr;
  for (const ModRoute& route : routes)
    if (route.target == target && (!lowest || route.low < lowest->low)) lowest = &route;
  return lowest;
}

// `on` and `cutoff` index the parameter values and `target` is the route target that moves that
// cutoff, so a row must keep all of them on the same filter.
struct FilterCheck {
  int on;
  int cutoff;
  int32_t target;
  FilterMode mode;
  const char* name;
};
// The filters that a closed corner silences: a low-pass and a band-pass pass nothing at
// their floor; a high-pass and a notch pass all the more.
constexpr FilterCheck CLOSING_FILTERS[] = {
    {LOWPASS_ON, LOWPASS_CUTOFF, TARGET_LOWPASS_CUTOFF, FILTER_LOWPASS, "low-pass"},
    {BANDPASS_ON, BANDPASS_CUTOFF, TARGET_BANDPASS_CUTOFF, FILTER_BANDPASS, "band-pass"},
};

float cornerHz(FilterMode mode, float cutoff) {
  const float limited = filterCutoff(cutoff);
  // Both branches must end in Hz, as the result is compared with CLOSED_CORNER_HZ; the biquad's
  // corner comes in radians and is divided down.
  return mode == FILTER_LOWPASS ? ladderCornerHz(limited)
                                : biquadCornerRadians(mode, limited) / TWO_PI;
}

}  // namespace

std::vector<ModRoute> modRoutes(const uint8_t* params) {
  const InstrumentParams values = valuesOf(params);
  std::vector<ModRoute> routes;
  for (int k = 0; k < MOD_SLOT_COUNT; ++k) {
    ModRoute route;
    route.slot = k;
    route.source = decodeChoice(values[modSource(k)], MOD_SOURCE_STEPS);
    route.target = decodeChoice(values[modTarget(k)], MOD_TARGET_STEPS);
    route.amount = modAmountCurve(values[modAmount(k)]);
    // The range test relies on the order of the source enumerators: those meant to count must lie
    // between LFO1 and INPUT.
    if (route.source < MOD_SOURCE_LFO1 || route.source > MOD_SOURCE_INPUT) continue;
    if (route.target <= TARGET_NONE || !modTargetName(route.target)) continue;
    // Sources other than the two LFOs keep this 1, so an envelope's low and high both equal its
    // amount. An LFO with amount 0.8 and mix 0.5 gives 0.4 and 0.8.
    float low = 1.0f, high = 1.0f;
    if (route.source == MOD_SOURCE_LFO1) lfoSwing(values, LFO1_RATE, low, high);
    if (route.source == MOD_SOURCE_LFO2) lfoSwing(values, LFO2_RATE, low, high);
    const bool scales = route.source != MOD_SOURCE_INPUT;
    route.low = scales ? route.amount * low : 1.0f;
    route.high = scales ? route.amount * high : 1.0f;
    routes.push_back(route);
  }
  return routes;
}

// Takes every route at its lowest at the same moment, the worst case: lows of 0.5 and 0.1 give
// 0.05.
float smallestProduct(const std::vector<ModRoute>& routes, int32_t target) {
  float product = 1.0f;
  for (const ModRoute& route : routes)
    if (route.target == target) product = product * route.low;
  return product;
}

std::vector<std::string> soundTraps(const uint8_t* params) {
  const InstrumentParams values = valuesOf(params);
  const std::vector<ModRoute> routes = modRoutes(params);
  std::vector<std::string> traps;
  char text[160];
  for (const FilterCheck& filter : CLOSING_FILTERS) {
    if (!switchOn(values[filter.on])) continue;
    const ModRoute* route = lowestRoute(routes, filter.target);
    // A filter with no route on its cutoff is passed over, however low the patch itself sets it.
    if (!route) continue;
    // The product scales the cutoff value before it is turned into Hz, so the corner need not fall
    // by the same factor.
    const float corner = cornerHz(filter.mode, values[filter.cutoff] * smallestProduct(routes, filter.target));
    if (!(corner < CLOSED_CORNER_HZ)) continue;
    std::snprintf(text, sizeof text, ": the %s closes to %.0f Hz at its smallest, where nothing is heard",
                  filter.name, corner);
    traps.push_back(slotText(*route) + text);
  }
  if (const ModRoute* route = lowestRoute(routes, TARGET_OSC_LEVEL)) {
    const float level = smallestProduct(routes, TARGET_OSC_LEVEL);
    // An oscillator the patch already sets to level 0 is not reported, since no route silences it.
    if (values[OSC_LEVEL] > 0.0f && level < SILENT_LEVEL_FACTOR) {
      std::snprintf(text, sizeof text, ": the oscillator falls to x%.3g of its level, silent", level);
      traps.push_back(slotText(*route) + text);
    }
  }
  for (const ModRoute& route : routes) {
    if (route.target != TARGET_OSC_PITCH || route.source == MOD_SOURCE_INPUT) continue;
    // An envelope that starts a note octaves up and falls is a drum's sweep; one that
    // never lets the pitch reach half of the note's hides it.
    const bool sweeps = route.source == MOD_SOURCE_ENV1 || route.source == MOD_SOURCE_ENV2;
    // An amount of 4 passes from an envelope but is reported from an LFO; 0.25 is reported from
    // either.
    if (route.amount >= PITCH_FACTOR_LOW && (sweeps || route.amount <= PITCH_FACTOR_HIGH)) continue;
    // Twelve semitones to each doubling: a factor of 0.25 is log2 -2, so -24 semitones.
    const double semitones = 12.0 * std::log2(static_cast<double>(route.amount));
    std::snprintf(text, sizeof text, ": the pitch is x%.3g at full depth (%+.0f semitones), outside x%.1f..x%.0f",
                  route.amount, semitones, PITCH_FACTOR_LOW, PITCH_FACTOR_HIGH);
    traps.push_back(slotText(route) + text);
  }
  return traps;
}

void addSoundTraps(const SongSource& source, std::vector<SongError>& warnings) {
  for (const Patch& patch : source.patches) {
    if (!patch.defined) continue;
    for (const std::string& trap : soundTraps(patch.params))
      warnings.push_back({patch.line, "patch " + patch.name + ": " + trap});
  }
}
