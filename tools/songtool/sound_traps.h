// Where a patch hides its sound: a modulation route that closes a filter or silences the
// oscillator, a pitch route far off the note. Read from the stored bytes with the
// engine's own decoding; songtool --check prints them, the panel shows them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songtool/song_source.h"

// One slot of the modulation matrix as it plays, unmodulated itself.
struct ModRoute {
  int slot;             // 0..7
  int32_t source;       // the decoded source (ModSource)
  int32_t target;       // the decoded target (ModTarget)
  float amount;         // the slot's factor at full source
  // The smallest and largest factor the slot gives a held note: an LFO swings between
  // amount x (1 - depth^2) and amount; an envelope is taken at its peak (its fall to
  // silence is what it is for); the input and the silent sources give 1.
  float low;
  float high;
};

// The slots that do something: a sounding source aimed at a named target.
std::vector<ModRoute> modRoutes(const uint8_t* params);

// The product of the routes' smallest factors on `target` (1 when none aims at it).
float smallestProduct(const std::vector<ModRoute>& routes, int32_t target);

// Below this corner a filter passes nothing a listener hears (its floor is 30 Hz).
constexpr float CLOSED_CORNER_HZ = 40.0f;
// Below this factor of its level the oscillator is silent (-60 dB).
constexpr float SILENT_LEVEL_FACTOR = 0.001f;
// A pitch route outside these factors at full depth is no vibrato but another note
// altogether (above x2 an envelope's fall is a drum's sweep, and passes).
constexpr float PITCH_FACTOR_LOW = 0.5f;
constexpr float PITCH_FACTOR_HIGH = 2.0f;

// One line per trap of a patch (params: its 112 bytes), naming the slot and what it does.
std::vector<std::string> soundTraps(const uint8_t* params);
// Each defined patch's traps as warnings on its `patch` line, named by the patch.
void addSoundTraps(const SongSource& source, std::vector<SongError>& warnings);
