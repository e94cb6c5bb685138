// Patches saved from the LV2 instrument: a preset file of brsynth.lv2 (the host's saved
// presets, or the bundle's own presets.ttl) read back as named patches of 112 bytes.
#pragma once
#include <string>
#include <vector>

#include "tools/songtool/midi_song.h"

// Every preset of the text (Turtle, as LV2 hosts write presets): its label and the
// values of its parameter ports, rounded to bytes 0..100; ports it leaves out stay 0.
// False, with the reason, when the text holds no preset.
bool readLv2Presets(const std::string& text, std::vector<NamedPatch>& patches,
                    std::string& problem);
