// Songs of either version: the check and the load that tell the versions apart by the
// second version's mark. Faces that play songs from outside use these; the program that
// plays only its embedded first-version song does not.
#pragma once
#include <cstdint>

struct Player;

bool checkVersionedSong(const void* data, uint32_t size, const char** error);
// Trusts the stream (checkVersionedSong first); false when the heap could not hold it.
bool loadVersionedSong(Player& player, const void* data, uint32_t size, float timeOffset);
