/*
 * Sorts the built-in programs into families by the last word of their names, and lists a family's
 * programs for the browser. Nothing is cached: presetsOfFamily classifies the programs again on
 * each call.
 */
#include "plugins/instrument/ui/preset_browser.h"

#include <cstring>

#include "plugins/instrument/presets.h"

namespace {

const char* const FAMILY_NAMES[PRESET_FAMILY_COUNT] = {"drums", "bass", "keys", "pad", "lead", "pluck", "effects"};

struct FamilyWord {
  const char* word;
  int family;
};
// The instrument words of the programs' names.
constexpr FamilyWord FAMILY_WORDS[] = {
    {"kick", DRUMS}, {"snare", DRUMS}, {"hat", DRUMS},    {"crash", DRUMS}, {"bass", BASS},
    {"keys", KEYS},  {"arp", KEYS},    {"pad", PAD},      {"strings", PAD}, {"choir", PAD},
    {"lead", LEAD},  {"flute", LEAD},  {"pluck", PLUCK}, {"riser", EFFECTS},
};

}  // namespace

const char* presetFamilyName(int family) {
  return family >= 0 && family < PRESET_FAMILY_COUNT ? FAMILY_NAMES[family] : "";
}

int presetFamily(uint32_t program) {
  if (program >= INSTRUMENT_PRESET_COUNT) return -1;
  const char* name = INSTRUMENT_PRESETS[program].name;
  // A name such as "warm bass" is judged by "bass"; one without a space is compared whole. The
  // match is exact, including case.
  const char* space = std::strrchr(name, ' ');
  const char* word = space != nullptr ? space + 1 : name;
  for (const FamilyWord& known : FAMILY_WORDS)
    if (std::strcmp(word, known.word) == 0) return known.family;
  return -1;
}

// Writes at most `most` program numbers, in ascending order, and returns how many. Family -1
// collects the programs whose last word is not in the table.
int presetsOfFamily(int family, uint32_t* programs, int most) {
  int count = 0;
  for (uint32_t p = 0; p < INSTRUMENT_PRESET_COUNT && count < most; ++p)
    if (presetFamily(p) == family) programs[count++] = p;
  return count;
}
