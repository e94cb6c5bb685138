/*
 * Sends a song's bytes to the checker or loader of its version; both calls choose by the same
 * isMovingSong test, so a checked song is loaded as the version it was checked as.
 */
#include "player/versioned_song.h"

#include "player/moving_song.h"
#include "player/moving_song_check.h"
#include "player/moving_song_layout.h"
#include "player/player.h"
#include "player/song_check.h"

bool checkVersionedSong(const void* data, uint32_t size, const char** error) {
  return isMovingSong(data, size) ? checkMovingSong(data, size, error) : checkSong(data, size, error);
}

bool loadVersionedSong(Player& player, const void* data, uint32_t size, float timeOffset) {
  return isMovingSong(data, size) ? loadMovingSong(player, data, size, timeOffset)
                                  : loadSong(player, data, size, timeOffset);
}
