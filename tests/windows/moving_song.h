// The second-version song (song/examples/moving.song) that the Windows build's moving
// renderer embeds, as songtool writes it (tests/windows/moving_song_data.cpp):
//   binary/songtool song/examples/moving.song -o tests/windows/moving_song_data.cpp
//       --symbol MOVING_SONG --header tests/windows/moving_song.h
#pragma once
#include <cstdint>

extern const uint8_t MOVING_SONG[];
extern const uint32_t MOVING_SONG_SIZE;
extern const uint8_t MOVING_SONG_PACKED[];
extern const uint32_t MOVING_SONG_PACKED_SIZE;
