// The seeded renderer's song: a second-version song of its own, read by the loader of
// either version, which the program itself does not link.
#include "app/song_player.h"
#include "synth/random.h"
#include "player/versioned_song.h"
#include "tests/windows/moving_song.h"
#include "tests/windows/seeded_song.h"

Player* createSeededSongPlayer(uint64_t seed) {
  bool whole = false;
  Player* player = createSongPlayer(MOVING_SONG, MOVING_SONG_SIZE, seededSource(seed), &whole,
                                    loadVersionedSong);
  return whole ? player : nullptr;
}
