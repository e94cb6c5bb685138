// Whether a song needs what this build of the library left out (an intro's build keeps
// only the effect kinds its own song uses): such a song is refused at open, not played
// without its effects.
#pragma once

struct Player;

// Null when the build has every kind the loaded song's instruments name, else why not.
const char* missingFeature(const Player& player);
