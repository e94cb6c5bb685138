// Positions in a loaded song of either version: the bar:beat:tick heard at a time and
// the time a bar starts, through the one tempo of a first-version song (the song clock,
// block by block) or the tempo map and metres of a moving song (its notes on their
// frames). For the faces that show where a song stands.
#pragma once
#include <cstdint>
#include "player/song_clock.h"

struct Player;

// The position heard at a time: a first-version song's last tick dispatched by the block
// that holds it (blocks searched no further than limit); a moving song's last tick whose
// frame the time has reached.
BarBeatTick positionHeard(const Player& player, double seconds, uint32_t limit);
// The time bar `bar` (from 1) starts.
float barStartTime(const Player& player, uint32_t bar);
// The bars a song of the length spans (at least one): the bars whose start it passes.
uint32_t songBarsUpTo(const Player& player, float seconds);
// Where a time stands in beats, and a beat's time: through the tempo map of a moving
// song, through the one tempo of another. A swap keeps the beat it stands on.
double beatsAt(const Player& player, float seconds);
float timeOfBeats(const Player& player, double beats);
