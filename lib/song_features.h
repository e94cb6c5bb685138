// Whether a song needs what this build of the library left out (an intro's build keeps
// only the effect and filter kinds its own song uses): such a song is refused at open,
// not played without them.
#pragma once

struct Player;

// Null when the build has every effect kind the loaded song's instruments name and every
// filter kind they switch on, else why not.
const char* missingFeature(const Player& player);
