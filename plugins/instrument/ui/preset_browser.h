// The panel's preset browser: the programs (Lumentide's patches and the patch library's)
// by family, found by the last word of each program's name, so a program added to the
// table lands in its family without a list kept by hand.
#pragma once
#include <cstdint>

enum PresetFamily : int { DRUMS, BASS, KEYS, PAD, LEAD, PLUCK, EFFECTS, PRESET_FAMILY_COUNT };

const char* presetFamilyName(int family);
// The family of program `program`; -1 when no family knows its name's last word.
int presetFamily(uint32_t program);
// The programs of `family` in table order, at most `most` of them; their count.
int presetsOfFamily(int family, uint32_t* programs, int most);
