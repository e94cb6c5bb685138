// The level meter of every face: one instrument's block as it adds into the mix.
#pragma once
#include <cstdint>
#include "player/player.h"

struct InstrumentLevel {
  float peak;         // the greatest magnitude over both channels
  double meanSquare;  // over both channels' samples
};

// The slot's output of the block just rendered, each sample times scale first (1: the
// player's mix units; fullScaleOf: 1.0 is 16-bit full scale). Silence for an empty slot.
InstrumentLevel measureInstrument(const Player& player, uint32_t slot, float scale);

// The scale from an instrument's output to 16-bit full scale (32,767) in the player's
// PCM, through the mix's gain, the master volume and the song's own gain.
inline float fullScaleOf(const Player& player) {
  constexpr float PCM_FULL_SCALE = 32767.0f;
  return mixGain(INSTRUMENT_MIX_PARAMETER) * player.masterVolume * PCM_GAIN_FACTOR *
         player.songGain / PCM_FULL_SCALE;
}
