// Packs a song stream into the form the program unpacks (player/packed_song.h).
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> packSong(const std::vector<uint8_t>& bytes);
