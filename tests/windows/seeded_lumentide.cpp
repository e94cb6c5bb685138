// The seeded renderer's song: the embedded one, unpacked as the program unpacks it.
#include "app/song_player.h"
#include "synth/random.h"
#include "tests/windows/seeded_song.h"

Player* createSeededSongPlayer(uint64_t seed) { return createEmbeddedSongPlayer(seededSource(seed)); }
