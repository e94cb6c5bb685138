// The song of a test-only seeded renderer (tests/windows/seeded_render.cpp): each build
// of it links one of the files that define this.
#pragma once
#include <cstdint>

struct Player;

// The player of the renderer's song, every random detail drawn from seed; null when the
// heap cannot hold it.
Player* createSeededSongPlayer(uint64_t seed);
