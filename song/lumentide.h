// The embedded song, compiled into the program.
#pragma once
#include <cstdint>

extern const uint8_t LUMENTIDE_SONG[];
extern const uint32_t LUMENTIDE_SONG_SIZE;
// The same bytes packed (player/packed_song.h): what the program itself carries.
extern const uint8_t LUMENTIDE_SONG_PACKED[];
extern const uint32_t LUMENTIDE_SONG_PACKED_SIZE;
