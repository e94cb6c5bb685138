// The Player set up for the program's one way of playing a song: 44,100 Hz at master
// volume 0.4. Shared by the entry's flows and the command-line renderer.
#pragma once
#include <cstdint>

struct Player;
struct RandomSource;

constexpr uint32_t OUTPUT_SAMPLE_RATE = 44100;
constexpr float OUTPUT_MASTER_VOLUME = 0.4f;

// Builds the Player in storage from the process heap that is never given back (the
// process end reclaims it) with its random source, loads the song and sets the volume;
// null when the heap cannot hold it. loadedWhole, when given, tells whether all of the
// song fitted. The loader is the first version's unless a face that plays both versions
// passes loadVersionedSong.
using SongLoad = bool (*)(Player& player, const void* data, uint32_t size, float timeOffset);
Player* createSongPlayer(const void* song, uint32_t songSize, const RandomSource& random,
                         bool* loadedWhole = nullptr, SongLoad load = nullptr);
// The same for the embedded song, unpacked for loading; null when the heap cannot hold it.
Player* createEmbeddedSongPlayer(const RandomSource& random);
