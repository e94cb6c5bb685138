// The embedded song, compiled into the program.
#pragma once
#include <cstdint>

extern const uint8_t LUMENTIDE_SONG[];
extern const uint32_t LUMENTIDE_SONG_SIZE;
