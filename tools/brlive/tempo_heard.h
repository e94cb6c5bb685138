// The tempo the screen shows: that of the place heard, through a moving song's tempo map
// (a ramp's tempo moves with the ticks), or a first-version song's one tempo.
#pragma once
#include <cstdint>

struct Player;

// Whole beats per minute, the hundredths dropped as the song's first tempo's are.
uint32_t tempoHeard(const Player& player, double seconds);
